// VokTLoad as a process against the simulated unit's UDP loader side, on
// loopback inside the test's network namespace.
#include "childprocess.h"
#include "imagebuilder.h"
#include "netns_guard.h"
#include "simloaddevice.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace
{

// Fixed source port handed to the loader through /SrcPort, so that the device can Pull towards a
// known address and PortTaken can tell when the loader has bound it.
constexpr u32 kSrcPort = 42100;

// Turns the device's captured image into a string, so that it compares directly with the module
// text written to the image file.
std::string Bytes(const std::vector<u8>& v)
{
    return std::string(v.begin(), v.end());
}

// True once someone holds the UDP port on loopback.
bool PortTaken(u32 port)
{
    // Probes by trying to bind the port itself: the zeroed sockaddr_in leaves the address at
    // INADDR_ANY, and bind fails while another socket holds that UDP port.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u16>(port));
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    // The probe socket is closed at once, so the probe never keeps the port from the loader.
    close(fd);
    return taken;
}

// Each test gets its own folder and config; tests change config (faults, password, port) before
// calling Start, because the device is built from config there.
class VokTLoad : public testing::Test
{
protected:
    TestDir dir{"tload"};
    SimLoaderConfig config;
    std::unique_ptr<SimLoadDevice> device;

    // Port 0 lets the device take any free port; Dev() reads the actual port back through Port(),
    // so tests never hard-code it unless they set config.port first.
    void SetUp() override { config.port = 0; }

    void Start()
    {
        device = std::make_unique<SimLoadDevice>(config);
        // A fatal assertion inside a helper returns only from the helper, so a failed Start still
        // lets the test body go on.
        ASSERT_TRUE(device->Start()) << device->LastError();
    }
    std::string Image(const std::string& bytes)
    {
        // The loader reports the file's base name, which is why loads record "fw.xmd" whatever the
        // folder is.
        std::string path = dir.Path() + "/fw.xmd";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Active mode: the loader addresses the device at loopback and its actual port.
    std::string Dev() const { return "/Dev:127.0.0.1:" + std::to_string(device->Port()); }
    ChildResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        return RunChild(VOKTLOAD_PATH, args, env);
    }
    // Switches are built in a fixed order (target, source port, a five-second wait, manager mode),
    // then the caller's extra switches, with the image path always last.
    ChildResult Load(const std::string& image, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {Dev(), "/SrcPort:" + std::to_string(kSrcPort), "/Wait:5",
                                         "/MgrMode"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(image);
        return Run(args);
    }
};

// Byte i is (i*131)>>3 cut to a char, e.g. i=1 gives 16 and i=2 gives 32, so a block sent out of
// order or shifted shows up in the byte comparison.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131) >> 3);
    return s;
}

// 2048 bytes make two full 1024-byte blocks and then a zero-length block that ends the load;
// progress is printed at 0% and 50%, then 100% twice.
TEST_F(VokTLoad, ModuleGoesOverByteForByteIn1024ByteBlocks)
{
    Start();
    std::string module = Pattern(2048);
    ChildResult r = Load(Image(module));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "L:  0%\r\nL: 50%\r\nL:100%\r\nL:100%\r\n");
    EXPECT_NE(r.out.find("Load success"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 Tmo"), std::string::npos) << r.out;
    std::vector<SimLoad> loads = device->Loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].name, "fw.xmd");
    EXPECT_EQ(loads[0].blockSizes, (std::vector<u32>{1024, 1024, 0}));
    EXPECT_TRUE(loads[0].complete);
    EXPECT_EQ(Bytes(loads[0].image), module);
}

// The second module is 1152 bytes, so it goes as one full block and one of 128; because the last
// block is short, no empty block follows, unlike the 2048-byte case.
TEST_F(VokTLoad, ModuleOfAnImageByIndex)
{
    Start();
    ModuleSpec first, second;
    second.size = second.bytes = 1152;
    second.fill = 0x40;
    std::string m1 = MakeModule(second);
    ChildResult r = Load(Image(MakeModule(first) + m1), {"/ModIdx:1", "/XShow"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("* External configuration area: XCfg=01:V1.0"), std::string::npos);
    ASSERT_EQ(device->Loads().size(), 1u);
    EXPECT_EQ(Bytes(device->Loads()[0].image), m1);
    // Only the module picked by /ModIdx:1 reaches the device, not the whole file.
    EXPECT_EQ(device->Loads()[0].blockSizes, (std::vector<u32>{1024, 128}));
}

// The module's header says size 0 while 256 bytes stand in the file; the size field decides,
// giving a single empty block and progress going straight from 0% to 100%.
TEST_F(VokTLoad, ModuleOfSizeZeroIsOneEmptyBlockAndAHundredPercent)
{
    Start();
    ModuleSpec empty;
    empty.size = 0;
    empty.bytes = 256;
    ChildResult r = Load(Image(MakeModule(empty)), {"/ModIdx:0"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "L:  0%\r\nL:100%\r\nL:100%\r\n");
    ASSERT_EQ(device->Loads().size(), 1u);
    EXPECT_EQ(device->Loads()[0].blockSizes, (std::vector<u32>{0}));
}

// The header claims 4096 bytes but the file holds 2048, so the run fails with exit code 2.
TEST_F(VokTLoad, ModulePastTheEndIsRefusedBeforeAnythingIsSent)
{
    Start();
    ModuleSpec m;
    m.size = 4096;
    m.bytes = 2048;
    ChildResult r = Load(Image(MakeModule(m)), {"/ModIdx:0"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "F:In-file module #0. runs past the end of the source file: start = 0., "
                     "size = 4096., file size = 2048.\r\n");
    // Heard() of zero proves the check happens before any datagram is sent.
    EXPECT_EQ(device->Heard(), 0u);
}

// With the device silent and /Wait:3, one Q line is printed per second (0, 1, 2), then the timeout
// line names the device address; no /SrcPort is given here.
TEST_F(VokTLoad, SilentDeviceGivesWaitLinesAndTheTimeOut)
{
    config.faults.silent = true;
    Start();
    ChildResult r = Run({Dev(), "/Wait:3", "/MgrMode", Image(Pattern(1024))});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Q:  0/  3\r\nQ:  1/  3\r\nQ:  2/  3\r\nF:Timeout for upgrade request from "
                     "the device 127.0.0.1:" +
                         std::to_string(device->Port()) + "\r\n");
    // The request went out once, then again after each silent second.
    EXPECT_TRUE(device->WaitFor([this] { return device->Heard() == 4; }, 2000));
    // The WaitFor above lets the device's count catch up after the child exits; this then checks
    // the exact count, so an extra request also fails.
    EXPECT_EQ(device->Heard(), 4u);
}

TEST_F(VokTLoad, ReadRequestInTheThirdSecond)
{
    config.faults.silent = true;
    Start();
    std::string image = Image(Pattern(1024));
    std::thread late([this] {
        // The loader has asked three times: its third second has begun.
        device->WaitFor([this] { return device->Heard() >= 3; }, 10000);
        // A default-built fault set clears the silence before the device starts the pull.
        SimLoaderFaults f;
        device->SetFaults(f);
        // The pull targets kSrcPort, which the loader bound through /SrcPort.
        device->Pull("127.0.0.1", kSrcPort, "fw.xmd");
    });
    ChildResult r =
        Run({Dev(), "/SrcPort:" + std::to_string(kSrcPort), "/Wait:50", "/MgrMode", image});
    // Joined before any check, so the thread never outlives the device it uses.
    late.join();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "Q:  0/ 50\r\nQ:  1/ 50\r\nL:  0%\r\nL:100%\r\nL:100%\r\n");
}

// One row of the fault table: the faults to set, the module size, the expected exit code and
// standard error, a text standard output must hold, and the expected repeat count.
struct FaultCase {
    const char* name;
    SimLoaderFaults faults;
    u32 size;
    int code;
    const char* err; // expected standard error
    const char* out; // a text standard output must hold ("" none)
    u32 repeats;     // DATA blocks the device saw again
};

// Builds a fault set through a captureless lambda, which converts to this function pointer, so
// each table row can set just the fields it needs inside an aggregate initializer.
SimLoaderFaults F(void (*set)(SimLoaderFaults&))
{
    SimLoaderFaults f;
    set(f);
    return f;
}

// For 4608 bytes (four 1024-byte blocks and one of 512), each block adds 1024/4608, about 22%,
// giving 22, 44, 66 and 88%; the duplicated ACK at block 2 causes three warnings and three
// repeated blocks.
const FaultCase kFaults[] = {
    // One duplicated ACK: every later block goes out twice.
    {"DuplicatedAck", F([](SimLoaderFaults& f) { f.duplicateAckAt = 2; }), 4608, 0,
     "L:  0%\r\nL: 22%\r\nL: 44%\r\n"
     "W:Unexpected ACK block number: expected 3., received 2.\r\nL: 66%\r\n"
     "W:Unexpected ACK block number: expected 4., received 3.\r\nL: 88%\r\n"
     "W:Unexpected ACK block number: expected 5., received 4.\r\nL:100%\r\nL:100%\r\n",
     "", 3},
    {"WrongBlockNumber", F([](SimLoaderFaults& f) { f.wrongAckAt = 2; }), 2048, 0,
     "L:  0%\r\nL: 50%\r\nW:Unexpected ACK block number: expected 2., received 1.\r\n"
     "L:100%\r\nL:100%\r\n",
     "", 1},
    {"LostBlock", F([](SimLoaderFaults& f) { f.loseBlock = 2; }), 2048, 0,
     "L:  0%\r\nL: 50%\r\nL:100%\r\nL:100%\r\n", "T  1/  2", 0},
    {"ForeignSenderIgnored", F([](SimLoaderFaults& f) { f.foreignAt = 2; }), 2048, 0,
     "L:  0%\r\nL: 50%\r\nL:100%\r\nL:100%\r\n", "", 0},
    {"ErrorFromTheDevice", F([](SimLoaderFaults& f) {
         // The CR, LF and 0x01 in the device's text come out as dots in the F line: "Disk..full.".
         f.errorAt = 2;
         f.errorText = "Disk\r\nfull\x01";
     }),
     2048, 2, "L:  0%\r\nL: 50%\r\nF:Client error #0003h -- Disk..full.\r\n", "", 0},
    {"DeviceFallsSilent", F([](SimLoaderFaults& f) { f.silentAfter = 1; }), 2048, 2,
     "L:  0%\r\nL: 50%\r\nF:Client reply was not received\r\n", "T  2/  2", 0},
};

// Reuses the fixture's helpers, with one FaultCase per instance.
class VokTLoadFaults : public VokTLoad, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(VokTLoadFaults, Case)
{
    // The faults must be in config before Start, since the device takes its config when built.
    const FaultCase& c = GetParam();
    config.faults = c.faults;
    Start();
    std::string module = Pattern(c.size);
    // Every case runs with /Retry:2, which the "T  x/  2" expectations in the table are written
    // against.
    ChildResult r = Load(Image(module), {"/Retry:2"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    // An empty out field means standard output is not checked.
    if (*c.out) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    ASSERT_EQ(device->Loads().size(), 1u);
    // The device's repeat count may still be rising after the child exits, so this waits up to 2 s
    // for it to reach the expected value.
    device->WaitFor([&] { return device->Loads()[0].repeats >= c.repeats; }, 2000);
    SimLoad load = device->Loads()[0];
    // The image is compared only for runs meant to succeed; failed runs leave a partial image.
    if (c.code == 0) {
        EXPECT_EQ(Bytes(load.image), module);
    }
    // Exact equality, so more repeats than expected also fail.
    EXPECT_EQ(load.repeats, c.repeats);
}

// Names each instance after the case's name field, e.g. Faults/VokTLoadFaults.Case/LostBlock.
INSTANTIATE_TEST_SUITE_P(Faults, VokTLoadFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(VokTLoad, PasswordFromTheEnvironmentOrTheSwitchAndNeverShown)
{
    // The device accepts only this password; the first run uses a wrong one and gets device error
    // 0002h with exit code 2.
    config.password = "s3cret";
    Start();
    std::string image = Image(Pattern(1024));
    ChildResult wrong = Load(image, {"/Psw:guess"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.err, "F:Client error #0002h -- Wrong password\r\n");

    // With no /Psw switch, the password comes from KDR_TLOAD_PASSWORD, and the device records it
    // for the load.
    ChildResult env = RunChild(VOKTLOAD_PATH, {Dev(), "/Wait:5", "/MgrMode", image},
                               {"KDR_TLOAD_PASSWORD=s3cret"});
    EXPECT_EQ(env.code, 0) << env.out << env.err;
    ASSERT_EQ(device->Loads().size(), 1u);
    EXPECT_EQ(device->Loads()[0].password, "s3cret");

    // A password of 86 characters that starts with the real one; this run fails with exit code 2.
    std::string secret = "s3cret" + std::string(80, 'x');
    ChildResult bad = Run({Dev(), "/Psw:" + secret, "/Wait:0", image});
    EXPECT_EQ(bad.code, 2);
    // The password's text must not appear anywhere in the output, and the switch is echoed masked
    // as "/Psw:***".
    EXPECT_EQ((bad.out + bad.err).find("s3cret"), std::string::npos) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("/Psw:***"), std::string::npos) << bad.err;
}

// Without /Dev, the loader waits on its source port and serves whichever sender reaches it first.
TEST_F(VokTLoad, PassiveModeTakesTheFirstSenderAsThePeer)
{
    Start();
    // 3000/128*128 = 23*128 = 2944 bytes, a whole number of 128-byte units.
    std::string module = Pattern(3000 / 128 * 128);
    std::string image = Image(module);
    std::thread pull([this] {
        // Polls up to 500 times at 10 ms (about 5 s) until the loader has bound kSrcPort, so the
        // pull is not sent before anyone listens.
        for (int i = 0; i < 500 && !PortTaken(kSrcPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        device->Pull("127.0.0.1", kSrcPort, "fw.xmd");
    });
    ChildResult r = Run({"/SrcPort:" + std::to_string(kSrcPort), "/Wait:5", image});
    pull.join();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_EQ(device->Loads().size(), 1u);
    EXPECT_EQ(Bytes(device->Loads()[0].image), module);
}

TEST_F(VokTLoad, SetupRequestAndItsDevSwitch)
{
    // A fixed port here, because /Dev is given without a port below.
    config.port = 20069; // the default port of /Dev
    Start();
    // A setup request with reboot code SmRq and password "pw"; it succeeds with nothing on
    // standard error.
    ChildResult r = Run({"/Dev:127.0.0.1", "/RbtAc:SmRq", "/Psw:pw", "/MgrMode"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The device may record the setup only after the child has exited, hence the wait of up to 2
    // s.
    ASSERT_TRUE(device->WaitFor([this] { return device->Setups().size() == 1; }, 2000));
    EXPECT_EQ(device->Setups()[0].code, "SmRq");
    EXPECT_EQ(device->Setups()[0].password, "pw");

    // /RbtAc without /Dev is refused with exit code 2.
    ChildResult noDev = Run({"/RbtAc:SmRq", "/MgrMode"});
    EXPECT_EQ(noDev.code, 2);
    EXPECT_EQ(noDev.err, "F:/Dev switch must be specified in case of the /RbtAc switch\r\n");
}

TEST_F(VokTLoad, CommandLineMistakes)
{
    // With no arguments, the usage text goes to standard output and the exit code is 1.
    ChildResult none = Run({});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.out.find("  /SrcPort:N        - Use specified source UDP port\r\n"),
              std::string::npos);
    ChildResult two = Run({"/MgrMode", "a.xmd", "b.xmd"});
    EXPECT_EQ(two.code, 2);
    EXPECT_NE(two.err.find("More than one file name specified in command line: \"a.xmd\" and "
                           "\"b.xmd\""),
              std::string::npos)
        << two.err;
    // Switch errors come before manager mode: the library's own form.
    ChildResult bad = Run({"/Wait:1000", "/MgrMode", "a.xmd"});
    // /Wait above its maximum of 999 is rejected by the command-line library itself, with the
    // usage printed as well.
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("Command syntax error -- Error in the command line \"/Wait:1000 "
                           "/MgrMode\" -- Too high numeric value \"1000\" -- max. 999. enabled"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.out.find("Usage:"), std::string::npos);
    // A 1000-byte file of 'x' is rejected as not being an X-Modem 128-byte image.
    ChildResult odd = Run({"/MgrMode", Image(std::string(1000, 'x'))});
    EXPECT_EQ(odd.code, 2);
    EXPECT_EQ(odd.err, "F:Source file is not a valid X-Modem 128-bytes image file (104)\r\n");
}

} // namespace
