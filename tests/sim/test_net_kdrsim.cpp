// The program KdrSim under floods from a manager stand-in: it stays bounded
// in memory and answers within its normal time.
#include "simkdrmain.h"
#include "simprocess.h"
#include "simxmiunit.h"
#include "udppipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace
{

typedef std::vector<u8> Bytes;

// Runs KdrSim as a separate process and talks to it over a UdpPipe through an MgrLink. A fresh
// temporary folder holds any card image.
class KdrSimUdp : public ::testing::Test
{
protected:
    std::string dir;
    std::unique_ptr<SimProcess> sim;
    UdpPipe pipe;
    std::unique_ptr<MgrLink> link;

    void SetUp() override
    {
        char d[] = "/tmp/kdr-kdrsim-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
    }
    void TearDown() override
    {
        // The link is dropped first, then the process is killed and reaped. rmdir succeeds only on
        // an empty folder, so card.img is the one file expected inside.
        link.reset();
        sim.reset();
        unlink((dir + "/card.img").c_str());
        rmdir(dir.c_str());
    }
    void Start(std::vector<std::string> args)
    {
        args.push_back("--quiet");
        sim = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim->Started());
        // The program binds its sockets once it runs: call until it answers.
        for (int i = 0; i < 50 && !(link && link->Active()); i++) {
            link = std::make_unique<MgrLink>(
                false, [this](const u8* b, u32 n) { pipe.Send(b, n); },
                [this](u8* b, u32 cap, int ms) { return pipe.Recv(b, cap, ms); });
            link->Up(200);
        }
        // Fails the test here when no attempt got an answer.
        ASSERT_TRUE(link->Active());
    }
    // n echo requests of 5000 bytes each, a few at a time, all answered.
    void Echoes(u32 n)
    {
        const Bytes data(5000, 0x5A);
        for (u32 done = 0; done < n;) {
            // At most 40 requests are in flight at once; 1000 gives 25 batches.
            u32 batch = std::min(n - done, 40u);
            for (u32 i = 0; i < batch; i++)
                link->Send(0, SIM_XFC_CTL, SIM_CTL_ECHO, done + i, data);
            // Answers enter received only inside Run, so clearing here drops the previous batch's
            // leftovers and none of this one.
            link->received.clear();
            // Counts every received packet, not only echoes, within 10 s per batch. A failure
            // reports how many were done before.
            ASSERT_TRUE(link->Run([&] { return link->received.size() >= batch; }, 10000)) << done;
            done += batch;
        }
    }
};

// The first 1000 requests warm the program up. Its resident size after 99000 more must stay under
// twice that.
TEST_F(KdrSimUdp, RequestsLeaveItsSizeBounded)
{
    Start({});
    Echoes(1000);
    const long before = sim->ResidentKb();
    // 0 would mean /proc could not be read, which would make the later comparison meaningless.
    ASSERT_GT(before, 0);
    Echoes(99000);
    const long after = sim->ResidentKb();
    EXPECT_LT(after, 2 * before) << before << " kB after 1000 requests, " << after
                                 << " kB after 100000";
}

TEST_F(KdrSimUdp, AHugeImageRequestIsServedAtTheUnitsPace)
{
    // A card of 2^21 blocks (1 GiB), sparse: it reads as zeros.
    const std::string card = dir + "/card.img";
    int fd = open(card.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the file to 2^30 bytes without writing data. At 512 bytes a block that is 2^21
    // blocks.
    ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
    close(fd);
    Start({"--image", card});
    ASSERT_EQ(
        link->Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'K', 'd', 'r', 'M', 'a', 'i', 'n'}),
        u32(SIM_HANDLE_KDRMAIN));
    // Resets KdrMain; its answer's argument is not checked.
    link->Transact(SIM_HANDLE_KDRMAIN, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    // An echo round trip before the size is read.
    EXPECT_EQ(link->Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 1), 1u);
    const long before = sim->ResidentKb();

    Bytes first;
    SimPut64(first, 0);
    // Asks for 1u << 21 = 2097152 blocks from block 0, the whole card, in one request.
    link->Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, 1u << 21, first);
    SimXmiPacket data;
    // Waits only for the first data answer. The rest may still be coming while the echoes below
    // run.
    ASSERT_TRUE(link->Await(SIM_XFC_KDRM, SIM_KD_IMAGE_DATA, data));
    EXPECT_EQ(data.argument, 0u);
    // Other requests are answered as ever meanwhile.
    for (u32 i = 2; i < 6; i++) {
        // Drops image data that piled up, so received does not grow through the loop.
        link->received.clear();
        EXPECT_EQ(link->Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, i), i);
    }
    const long after = sim->ResidentKb();
    EXPECT_LT(after, 2 * before) << before << " kB before the request, " << after << " kB after";
}

// Sets faults by options: streamed saves, a password file, an 8-byte IP reply, an IP conflict, a
// value length 2 too large, and console text kind 2.
TEST_F(KdrSimUdp, SessionFaultsFromTheCommandLine)
{
    const std::string card = dir + "/card.img", password = dir + "/password";
    auto put = [](const std::string& path, const std::string& bytes) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    put(card, std::string(3 * 512, '\x11'));
    // The password expected is the first line without its line ending.
    put(password, "from-file\r\nsecond line\n");
    Start({"--image", card, "--image-stream", "--password-file", password, "--ip-reply-length", "8",
           "--ip-conflict", "--value-length-error", "2", "--console-text", "2"});
    // Start returns only once the link is active. Removing the file now shows that the value read
    // below is the one taken in at start.
    unlink(password.c_str());

    SimXmiPacket r;
    link->Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
               VariableRecord("System_Password", SIM_VAR_TEXT, SIM_VAR_MODE_READ, U32Bytes(0)));
    ASSERT_TRUE(link->Await(SIM_XFC_SVC_REPLY, SIM_SVC_VARIABLE_VALUE, r));
    // The value's last 9 bytes are the first line alone.
    EXPECT_EQ(std::string(r.data.end() - 9, r.data.end()), "from-file");
    // The length field follows the 15-character name, its 0 byte and the type word, at offset 20.
    // It reads 9 + 2 = 11 because of --value-length-error 2.
    EXPECT_EQ(SimGet32(&r.data[20]), 11u);

    const u32 conAcp =
        link->Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'C', 'o', 'n', 'A', 'c', 'p', 0});
    // The reset's answer is not awaited; the console text is what matters.
    link->Send(conAcp, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    std::string console;
    // Keeps only console packets and drops everything else on each pass, until two newlines came
    // or 3000 ms passed.
    link->Run(
        [&] {
            for (const SimXmiPacket& p : link->received)
                if (p.handle == SIM_ID_CONA)
                    console.append(p.data.begin(), p.data.end());
            link->received.clear();
            // With no newline at all, find gives npos and npos + 1 wraps to 0. The second search
            // then also fails, and the wait goes on.
            return console.find('\n', console.find('\n') + 1) != std::string::npos;
        },
        3000);
    // Everything after the greeting's line must be the text of SIM_CONSOLE_BARE_LF, the kind
    // --console-text 2 is expected to select.
    EXPECT_EQ(console.substr(console.find('\n') + 1), SimConsoleText(SIM_CONSOLE_BARE_LF));

    link->Transact(0, SIM_XFC_SVC, SIM_SVC_IP_SETTINGS, 0, {}, &r);
    // Cut to 8 bytes by --ip-reply-length 8.
    EXPECT_EQ(r.data.size(), 8u);
    const u32 ipAcp =
        link->Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'I', 'p', 'A', 'c', 'p', 0});
    link->Send(ipAcp, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    // The conflict comes from --ip-conflict.
    EXPECT_TRUE(link->Await(SIM_XFC_IPACP, SIM_IPACP_CONFLICT, r));

    ASSERT_EQ(
        link->Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'K', 'd', 'r', 'M', 'a', 'i', 'n'}),
        u32(SIM_HANDLE_KDRMAIN));
    link->Transact(SIM_HANDLE_KDRMAIN, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    link->Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_SAVE_START, 0xFFFFFFFF);
    Bytes first;
    SimPut64(first, 0);
    link->Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, 2, first);
    // The stream runs from the requested block to the card's end, so its first packet holds all
    // three blocks although only 2 were asked for.
    ASSERT_TRUE(link->Await(SIM_XFC_IMAGE, SIM_IMAGE_STREAM, r));
    EXPECT_EQ(r.data, Bytes(3 * 512, 0x11));
}

} // namespace
