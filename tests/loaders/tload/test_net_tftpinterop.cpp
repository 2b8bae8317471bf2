// A stock TFTP client reads from VokTLoad in passive mode: the opcodes, the
// block numbering, the replies from the port the request went to and the
// end rule are those such a client expects. Its 512-byte blocks keep the
// first half of each 1024-byte block.
#include "childprocess.h"
#include "netns_guard.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <thread>

namespace
{

constexpr int kPort = 42169;

const char* Client()
{
    // The first of the two usual client paths that is executable, or null to skip.
    for (const char* path : {"/usr/bin/tftp", "/bin/tftp"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

bool PortTaken(int port)
{
    // If bind fails, another socket (the loader's) already holds the UDP port.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

TEST(TftpInterop, StockClientReadsFromPassiveLoader)
{
    const char* client = Client();
    if (!client)
        GTEST_SKIP() << "no tftp client (Debian package tftp-hpa)";
    TestDir dir("tftpinterop");
    // 3328 bytes; the i / 1024 term makes each 1024-byte block differ from the others.
    std::string module(3 * 1024 + 256, '\0');
    for (size_t i = 0; i < module.size(); ++i)
        module[i] = static_cast<char>(i * 7 + i / 1024);
    std::string image = dir.Path() + "/fw.xmd";
    std::ofstream(image, std::ios::binary) << module;

    ChildResult loader;
    // RunChild blocks until the loader ends, so the loader runs on its own thread while the client
    // runs here.
    std::thread run([&] {
        loader = RunChild(VOKTLOAD_PATH, {"/SrcPort:" + std::to_string(kPort), "/Wait:10", image});
    });
    // Waits up to 500 × 10 ms = 5 s for the loader to bind the port.
    for (int i = 0; i < 500 && !PortTaken(kPort); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got = dir.Path() + "/got.bin";
    ChildResult tftp = RunChild(client, {"127.0.0.1", std::to_string(kPort)}, {},
                                "binary\ntrace\nget fw.xmd " + got + "\nquit\n", 30000);
    run.join();

    EXPECT_EQ(loader.code, 0) << loader.out << loader.err;
    std::string trace = tftp.out + tftp.err;
    // Block 4 carries only 256 bytes; being shorter than 512, it ends the transfer.
    for (const char* line :
         {"sent RRQ <file=fw.xmd, mode=octet>", "received DATA <block=1, 512 bytes>",
          "sent ACK <block=1>", "received DATA <block=3, 512 bytes>", "sent ACK <block=3>",
          "received DATA <block=4, 256 bytes>"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    std::ifstream in(got, std::ios::binary);
    std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    // The first 512 bytes of each 1024-byte block: 3 × 512 + 256 = 1792 bytes.
    for (size_t at = 0; at < module.size(); at += 1024)
        expected += module.substr(at, std::min<size_t>(512, module.size() - at));
    EXPECT_EQ(received.size(), expected.size());
    // Compared as a bool, so a mismatch does not print the binary contents.
    EXPECT_TRUE(received == expected);
}

} // namespace
