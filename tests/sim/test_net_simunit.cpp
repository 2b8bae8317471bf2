// The simulated unit over UDP on loopback, against a manager stand-in with
// its own link engine.
#include "mgrlink.h"
#include "udppipe.h"
#include "simkdrmain.h"
#include "simunit.h"
#include "simxmiunit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

typedef std::vector<u8> Bytes;

class SimUdp : public ::testing::Test
{
protected:
    SimUnitConfig config;
    std::unique_ptr<SimUnit> unit;
    std::string dir;

    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX in place, so d holds the created directory's name
        // afterwards.
        char d[] = "/tmp/kdr-sim-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        config.operationSteps = 2;
        config.stepTicks = 2;
    }
    void TearDown() override
    {
        // The unit is destroyed before its files go, and card.img before the directory, since
        // rmdir removes only an empty directory; where no card file was made, the remove just
        // fails.
        unit.reset();
        std::remove((dir + "/card.img").c_str());
        rmdir(dir.c_str());
    }
    void Start()
    {
        unit = std::make_unique<SimUnit>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
    }
    u32 ConnectMain(MgrLink& m)
    {
        // Opens the main task by its seven-byte name, with no terminating zero, then resets it on
        // the handle it got; the reset's answer argument is returned, and the tests expect 1.
        EXPECT_EQ(
            m.Transact(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'K', 'd', 'r', 'M', 'a', 'i', 'n'}),
            u32(SIM_HANDLE_KDRMAIN));
        return m.Transact(SIM_HANDLE_KDRMAIN, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    }
};

TEST_F(SimUdp, SessionFromLinkToSettings)
{
    Start();
    UdpPipe pipe;
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    // Up covers only the manager's side, so the unit's view of the link is polled for up to 2000
    // ms, and the peer port it recorded must be the pipe's own.
    EXPECT_TRUE(unit->WaitFor([&] { return unit->LinkActive(SIM_LINK_UDP); }, 2000));
    EXPECT_EQ(unit->UdpPeerPort(), pipe.localPort);
    EXPECT_EQ(m.lz.remoteS, config.serialNumber);

    EXPECT_EQ(m.Transact(0, SIM_XFC_CTL, SIM_CTL_RESET, 0), 1u);
    EXPECT_EQ(m.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0x5AA5C33Cu), 0x5AA5C33Cu);
    SimXmiPacket hw;
    m.Transact(0, SIM_XFC_SVC, SIM_SVC_HW_VERSION, 0, {}, &hw);
    EXPECT_EQ(std::string(hw.data.begin(), hw.data.end()), config.hwVersion);

    // Identification: the main task's reset is its number 1, Kd_Id number 2.
    EXPECT_EQ(ConnectMain(m), 1u);
    // Send rather than Transact, because the answer is an identification message of its own class
    // and function, picked out by Await.
    m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_SESSION_START, 0);
    SimXmiPacket id;
    ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_ID, id));
    EXPECT_EQ(id.seq, 2);
    // The word at byte 8 of the identification holds the slave count.
    EXPECT_EQ(SimGet32(&id.data[8]), config.numSlaves);

    // A setting written and reported back; the password read answers the
    // read's own number.
    m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 2,
           VariableRecord("KDR_Fill_Pattern", SIM_VAR_U32, SIM_VAR_MODE_WRITE, U32Bytes(0xBEEF)));
    // Variable writes get no reply, so both go out without waiting; the password is eight
    // characters and a terminating zero.
    m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
           VariableRecord("System_Password", SIM_VAR_TEXT, SIM_VAR_MODE_WRITE6,
                          {'o', 'p', 'e', 'n', '-', 's', 'e', 's', 0}));
    m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_LOAD_SETTINGS, 0);
    SimXmiPacket cfg;
    ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_CONFIG, cfg));
    // Word 6 of the configuration block, byte 24, holds the fill pattern written above.
    EXPECT_EQ(SimGet32(&cfg.data[6 * 4]), 0xBEEFu);
    // Next reserves the number the read will carry, so the reply's replyTo can be checked against
    // it.
    u8 readSeq = m.Next(0);
    m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
           VariableRecord("System_Password", SIM_VAR_TEXT, SIM_VAR_MODE_READ, U32Bytes(0)),
           readSeq);
    SimXmiPacket pw;
    ASSERT_TRUE(m.Await(SIM_XFC_SVC_REPLY, SIM_SVC_VARIABLE_VALUE, pw));
    EXPECT_EQ(pw.replyTo, readSeq);
    // The reply ends with the password's eight characters, without the zero that was written.
    EXPECT_EQ(std::string(pw.data.end() - 8, pw.data.end()), "open-ses");

    // Writes are kept in arrival order with the argument each was sent with, 2 for the fill
    // pattern.
    auto writes = unit->VariableWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].record.name, "KDR_Fill_Pattern");
    EXPECT_EQ(writes[0].argument, 2u);
    EXPECT_EQ(unit->Variables().GetText("System_Password"), "open-ses");
    for (const std::string& l : unit->Log())
        EXPECT_EQ(l.find("open-ses"), std::string::npos) << l;
    // Every manager number so far arrived in order, including the one given explicitly to the
    // read.
    EXPECT_EQ(unit->ManagerNumberErrors(), 0u);

    // An operation to its finished state.
    m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_OPERATION, 1);
    SimXmiPacket st;
    // Each state report must arrive within Await's wait; the loop ends at the first finished
    // state.
    do
        ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_UNIT_STATE, st));
    while (st.argument != SIM_UNIT_FINISHED);
}

TEST_F(SimUdp, ImageBlocksFromTheCardFile)
{
    config.cardImage = dir + "/card.img";
    Bytes image(5 * 512 + 100); // a last partial block reads padded
    for (size_t i = 0; i < image.size(); i++)
        image[i] = u8(i ^ (i >> 9));
    FILE* f = fopen(config.cardImage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    Start();

    UdpPipe pipe;
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    ConnectMain(m);
    // The card answer gives its block count as 64 bits, 6 since 2660 bytes round up to six
    // 512-byte blocks, and its state at byte 8.
    m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_SAVE_START, 0xFFFFFFFF);
    SimXmiPacket card;
    ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_MASTER_CARD, card));
    EXPECT_EQ(SimGet64(card.data.data()), 6u);
    EXPECT_EQ(SimGet32(&card.data[8]), SIM_CARD_READY);

    Bytes got;
    // Three requests of two blocks each, at blocks 0, 2 and 4, all sent before any answer is read.
    for (u64 first = 0; first < 6; first += 2) {
        Bytes at;
        SimPut64(at, first);
        m.Send(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, 2, at);
    }
    // Answers come in request order: the first block as 64 bits, a 32-bit word, then the block
    // bytes from offset 12.
    for (int i = 0; i < 3; i++) {
        SimXmiPacket d;
        ASSERT_TRUE(m.Await(SIM_XFC_KDRM, SIM_KD_IMAGE_DATA, d));
        ASSERT_EQ(d.argument, 0u);
        EXPECT_EQ(SimGet64(d.data.data()), u64(2 * i));
        got.insert(got.end(), d.data.begin() + 12, d.data.end());
    }
    // Zeros up to 3072 bytes match the padded last block.
    image.resize(6 * 512, 0);
    EXPECT_EQ(got, image);

    // The unit's own stream of the whole card, then its end marker.
    unit->StartImageStream();
    Bytes streamed;
    for (;;) {
        SimXmiPacket s;
        ASSERT_TRUE(m.Await(SIM_XFC_IMAGE, SIM_IMAGE_STREAM, s));
        // A packet whose argument is under 512 is the end marker; each one before it carries as
        // many bytes as its argument says.
        if (s.argument < 512)
            break;
        EXPECT_EQ(s.argument, s.data.size());
        streamed.insert(streamed.end(), s.data.begin(), s.data.end());
    }
    EXPECT_EQ(streamed, image);
}

TEST_F(SimUdp, RearmsAndKeepsTheLinkForItsCaller)
{
    Start();
    {
        UdpPipe first;
        MgrLink a = first.Link();
        ASSERT_TRUE(a.Up());

        // Another manager's call is ignored while the link is held.
        UdpPipe other;
        // The second manager starts a set-up without waiting, and its link must not become active
        // within 300 ms.
        MgrLink b = other.Link(10);
        b.Connect();
        EXPECT_FALSE(b.Run([&] { return b.Active(); }, 300));
        EXPECT_EQ(a.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 7), 7u);
        // The first link still answers and is still the unit's recorded peer.
        EXPECT_EQ(unit->UdpPeerPort(), first.localPort);

        LapZuDisconnect(&a.lz);
        ASSERT_TRUE(a.Run([&] { return a.Ended(); }, 3000));
    }
    // The next manager, from another port, gets the unit at once.
    UdpPipe second;
    MgrLink c = second.Link();
    ASSERT_TRUE(c.Up(3000));
    EXPECT_EQ(c.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 8), 8u);
    // LinksUp counts set-ups over the unit's life: the first link and this one, not the refused
    // one.
    EXPECT_EQ(unit->LinksUp(SIM_LINK_UDP), 2u);
    EXPECT_EQ(unit->UdpPeerPort(), second.localPort);

    // A manager that starts over on the same port takes the link again.
    MgrLink d = second.Link();
    ASSERT_TRUE(d.Up(3000));
    EXPECT_EQ(d.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 9), 9u);
}

TEST_F(SimUdp, SilenceSetupModeAndALossyWire)
{
    config.faults.silentLink = true;
    Start();
    UdpPipe pipe;
    MgrLink quiet = pipe.Link(10);
    quiet.Connect();
    ASSERT_TRUE(quiet.Run([&] { return quiet.Ended(); }, 5000));
    // Silent from the start, the set-up gets no reply and ends with the XID reply timeout error.
    EXPECT_EQ(quiet.lz.error, u32(LAPZU_ERR_XID_REPLY_TIMEOUT));

    // Faults are read, changed and set back on the running unit; each later link is a fresh one on
    // the same pipe.
    SimFaults f = unit->Faults();
    f.silentLink = false;
    f.setupMode = true;
    unit->SetFaults(f);
    MgrLink setup = pipe.Link();
    ASSERT_TRUE(setup.Up());
    EXPECT_EQ(setup.lz.remoteF & 1, 1u);
    LapZuDisconnect(&setup.lz);
    setup.Run([&] { return setup.Ended(); }, 3000);

    f.setupMode = false;
    unit->SetFaults(f);
    MgrLink lossy = pipe.Link(20);
    ASSERT_TRUE(lossy.Up());
    EXPECT_EQ(lossy.lz.remoteF & 1, 0u);
    // Damage from here on: a set-up whose last UA is lost ends at the
    // manager's first poll, which is the link's own way and not the unit's.
    f.lossPpm = 100000;
    f.duplicatePpm = 50000;
    f.reorderPpm = 50000;
    f.seed = 42;
    unit->SetFaults(f);
    // All twenty echoes go out before any answer is awaited, with up to 30 s for each.
    for (u32 i = 0; i < 20; i++)
        lossy.Send(0, SIM_XFC_CTL, SIM_CTL_ECHO, 1000 + i);
    for (u32 i = 0; i < 20; i++) {
        SimXmiPacket e;
        ASSERT_TRUE(lossy.Await(SIM_XFC_CTL_REPLY, SIM_CTL_ECHO, e, 30000)) << i;
        EXPECT_EQ(e.argument, 1000 + i);
    }
    // Exactly twenty echo requests reached the unit, so duplicated datagrams did not arrive as
    // extra requests.
    EXPECT_EQ(unit->CountRequests(SIM_XFC_CTL, SIM_CTL_ECHO), 20u);
}

TEST_F(SimUdp, RebootDropsTheLinkAndComesBack)
{
    config.rebootTicks = 50;
    Start();
    UdpPipe pipe;
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    m.Send(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 2,
           VariableRecord("KDR_Verify_Count", SIM_VAR_U32, SIM_VAR_MODE_WRITE, U32Bytes(4)));
    m.Send(0, SIM_XFC_SVC, SIM_SVC_REBOOT, 0);
    // The reboot ends the manager's link, within 10 s.
    ASSERT_TRUE(m.Run([&] { return m.Ended(); }, 10000));
    EXPECT_EQ(unit->Reboots(), 1u);

    MgrLink again = pipe.Link();
    ASSERT_TRUE(again.Up());
    // A fresh start: the interface numbers from 1, the settings are kept.
    SimXmiPacket echo;
    again.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 3, {}, &echo);
    EXPECT_EQ(echo.seq, 1);
    EXPECT_EQ(unit->Variables().GetU32("KDR_Verify_Count"), 4u);
}

TEST_F(SimUdp, DiscoveryAnswersTheBroadcast)
{
    Start();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in me = Address("0.0.0.0", 0);
    bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
    // Sends the 16-character request plus its terminating zero, 17 bytes, to the broadcast address
    // on port 20069, waits up to 2000 ms and reads one reply of at most 511 bytes with its
    // sender's address.
    auto ask = [&](std::string& reply, std::string& from) {
        sockaddr_in to = Address("255.255.255.255", 20069);
        sendto(s, "VOK_ENUM_REQUEST", 17, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return false;
        char b[512];
        sockaddr_in src{};
        socklen_t n = sizeof src;
        ssize_t r = recvfrom(s, b, sizeof b - 1, 0, reinterpret_cast<sockaddr*>(&src), &n);
        // A failed read leaves the reply empty instead of using a negative length.
        reply.assign(b, r > 0 ? size_t(r) : 0);
        char t[INET_ADDRSTRLEN];
        from = inet_ntop(AF_INET, &src.sin_addr, t, sizeof t);
        return r > 0;
    };
    std::string reply, from;
    ASSERT_TRUE(ask(reply, from));
    EXPECT_EQ(from, "127.0.0.2");
    // 127.0.0.1 as the manager keeps it: first octet in the lowest byte.
    EXPECT_EQ(reply, "VOK_ENUM_REPLY=16777343,KDR-SIM,SIM0010001,USB:0,UDP:20070:0:0");

    UdpPipe pipe;
    MgrLink m = pipe.Link();
    ASSERT_TRUE(m.Up());
    ASSERT_TRUE(ask(reply, from));
    // With a manager linked the UDP part names it: 16777343 is 0x0100007F, 1 × 2^24 + 127, then
    // the pipe's port; with no link both were 0.
    EXPECT_EQ(reply, "VOK_ENUM_REPLY=16777343,KDR-SIM,SIM0010001,USB:0,UDP:20070:16777343:" +
                         std::to_string(pipe.localPort));
    close(s);
}

// The unit's clock stands still until the test moves it.
struct FrozenClock {
    // Static, so one tick count is shared by every FrozenClock and kept between tests.
    static inline std::atomic<u32> ms{100000};
    FrozenClock()
    {
        // The unit reads this value as its ticks until the destructor passes nullptr.
        ZuSetTickSource([] { return ms.load(); });
    }
    ~FrozenClock() { ZuSetTickSource(nullptr); }
    void Advance(u32 by) { ms += by; }
};

TEST_F(SimUdp, FloodsAreLoggedAsCounts)
{
    FrozenClock clock;
    Start();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me = Address("127.0.0.1", 0);
    bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
    const u32 n = 2000;
    // Sends 2000 datagrams to one port, then every 200 ms sums discovery replies and log lines,
    // returning once a sum repeats; SIZE_MAX keeps the first sample from matching.
    auto flood = [&](u16 port, const void* datagram, size_t size) {
        const sockaddr_in to = Address("127.0.0.2", port);
        for (u32 i = 0; i < n; i++)
            sendto(s, datagram, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // Until the unit has taken what reached it.
        size_t seen = SIZE_MAX;
        for (;;) {
            usleep(200000);
            size_t now = unit->DiscoveryReplies() + unit->Log().size();
            if (now == seen)
                return;
            seen = now;
        }
    };
    auto lines = [&](const std::string& what) {
        u32 count = 0;
        for (const std::string& l : unit->Log())
            count += l.find(what) != std::string::npos;
        return count;
    };
    // Parses the number just before the text in the first line holding it: in "x 1999. more ..."
    // the text starts at 6, the space before is at 1, and stoul reads 1999 from 2, stopping at the
    // dot.
    auto count = [&](const std::string& what) {
        for (const std::string& l : unit->Log()) {
            size_t at = l.find(what);
            if (at != std::string::npos)
                return static_cast<u32>(std::stoul(l.substr(l.rfind(' ', at - 1) + 1)));
        }
        return 0u;
    };

    // With the clock standing still, two thousand requests leave one log line about discovery
    // answers.
    flood(20069, "VOK_ENUM_REQUEST", 17);
    EXPECT_EQ(lines("discovery answered to 127.0.0.1"), 1u);
    // Junk on the link port: far from a line per datagram.
    const u8 junk[24] = {0x01, 0x02, 0x03};
    flood(20070, junk, sizeof junk);
    close(s);
    // Fewer than 500 log lines for all four thousand datagrams.
    EXPECT_LT(unit->Log().size(), n / 4);
    const u32 replies = unit->DiscoveryReplies();
    // More than one answer went out though one was logged, so a count is owed.
    ASSERT_GT(replies, 1u);

    // The period over, the counts come.
    clock.Advance(2000);
    EXPECT_TRUE(unit->WaitFor([&] { return lines(". more discovery answers within") > 0; }, 3000));
    EXPECT_EQ(count(". more discovery answers within 1.00 s"), replies - 1);
    EXPECT_GT(count(". more log lines within 1.00 s"), 0u);
}

} // namespace
