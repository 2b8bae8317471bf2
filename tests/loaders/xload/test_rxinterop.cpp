// VokXLoad in the ARM boot block's form against lrzsz's rx as the receiver,
// over a socat pseudo-terminal pair: rx asks with 'C', takes the CRC-16
// blocks and acknowledges the end of transfer; the file it writes is the
// module from byte 128 on.
#include "socatpair.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Attempt {
    int loader = -1;
    int rx = -1;
    std::string out;
    std::string received;
};

Attempt RunOnce(const std::string& dir, const std::string& image, const std::string& rx)
{
    Attempt a;
    SocatPair pair(dir);
    if (!pair.Ok())
        return a;
    std::string file = dir + "/received.bin";
    unlink(file.c_str());
    Spawned loader = SpawnProgram(VOKXLOAD_PATH, {"/Com:1", "/Arm", "/NoAck:0", image}, -1, -2, -1,
                                  {"KDR_COM1=" + pair.A()});
    if (!ReadUntil(loader.out, a.out, "Waiting for internal device loader request", 20000)) {
        a.loader = WaitProgram(loader.pid, 1000);
        close(loader.out);
        return a;
    }
    // rx's first 'C' must come after the loader has emptied its input.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // rx talks through a second socat to its end of the pair: rx empties
    // its terminal's queues right after its ACKs and at its exit, which on a
    // pseudo-terminal also drops what the far side has not read yet (a block
    // that came quickly, the last ACK). On a socket pair that is harmless.
    // rx refuses absolute names in its restricted mode: a name in its folder.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Spawned receiver =
        SpawnProgram(FindProgram("socat"),
                     {"FILE:" + pair.B() + ",raw,echo=0", "EXEC:" + rx + " -c -b received.bin"},
                     null, null, null, {}, dir);
    close(null);
    a.rx = WaitProgram(receiver.pid, 60000);
    ReadUntil(loader.out, a.out, "\x04never", 15000);
    a.loader = WaitProgram(loader.pid, 5000);
    close(loader.out);
    a.received = ReadAll(file);
    return a;
}

TEST(RxInterop, ArmFormToLrzszReceiver)
{
    std::string rx = FindProgram("rx");
    if (rx.empty() || FindProgram("socat").empty())
        GTEST_SKIP() << "lrzsz's rx and socat are needed (scripts/setup.sh installs them)";
    TestDir dir("rxinterop");
    std::string module(128 * 64, '\0');
    for (size_t i = 0; i < module.size(); ++i)
        module[i] = static_cast<char>((i * 31 + i / 97) & 0xFF);
    std::string image = dir.Path() + "/fw.xmd";
    std::ofstream(image, std::ios::binary) << module;

    Attempt a = RunOnce(dir.Path(), image, rx);
    ASSERT_EQ(a.rx, 0) << a.out;
    ASSERT_EQ(a.loader, 0) << a.out;
    EXPECT_EQ(a.received, module.substr(128));
    EXPECT_NE(a.out.find("Load success. NAK:TMO:RES:CPS counts are"), std::string::npos) << a.out;
}

} // namespace
