// One engine against a scripted peer: set-up, its time-outs and refusals,
// and the active states frame by frame (datagram form, so every frame the
// engine sends can be read back directly).
#include "lapzuharness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lapzutest;

namespace
{

typedef std::vector<u8> Bytes;

// One frame the engine sent, as Sent() splits it: the header's code and argument, and in info
// every byte after the four-byte header.
struct Frame {
    u32 code, arg;
    Bytes info;
};

// Builds the 14-byte main parameter: 'M', length 12, a zero byte, the version, the j flag, a zero
// byte, then rb, tb, rw and tw as 16-bit values with the low byte first; 5120 becomes 0x00, 0x14.
Bytes Xid(u32 rb, u32 tb, u32 rw, u32 tw, u32 j = 0, u32 version = 1)
{
    return {'M',         12,     0,           u8(version), u8(j),       0,      u8(rb),
            u8(rb >> 8), u8(tb), u8(tb >> 8), u8(rw),      u8(rw >> 8), u8(tw), u8(tw >> 8)};
}

// The harness keeps a single LapZuEnd whose sent frames are stored, so each test reads back
// exactly what the engine transmitted; now is the clock that LapZuTimer sees.
class Scripted : public ::testing::Test
{
protected:
    LapZuEnd e;
    // Tick pre-increments now, so the first timer call gets 2.
    u32 now = 1;
    size_t seen = 0; // frames already read by Sent()
    PacketSource src;

    void SetUp() override { Init(EndConfig{}); }

    // Re-initialises the end and resets the packet source to seed 9 and lengths 1 to 400, so a
    // table test that calls Init per row starts each row from the same payloads; seen is not
    // touched here.
    void Init(const EndConfig& c)
    {
        e.Init(c);
        e.keepSentFrames = true;
        src.seed = 9;
        src.minLength = 1;
        src.maxLength = 400;
        src.Prepare();
    }

    // Wraps info in a four-byte header and feeds it to the engine; the value LapZuReceive returns
    // is passed back, and the tests read 0 as the link having ended.
    u32 Inject(u32 code, u32 arg, const Bytes& info = {})
    {
        Bytes d(4);
        LapZuPutHeader(d.data(), code, arg);
        d.insert(d.end(), info.begin(), info.end());
        return LapZuReceive(&e.lz, d.data(), u32(d.size()));
    }
    // The payload comes from src.Fill(ns), so its contents depend on the sequence number and a
    // repeat of ns carries the same bytes; for example, ns 3 with nr 0 gives the argument 0x30002.
    u32 InjectData(u32 ns, u32 nr = 0)
    {
        Bytes p(400);
        p.resize(src.Fill(ns, p.data()));
        return Inject(LAPZU_DATA, ns << 16 | nr << 8 | 2, p);
    }
    // Stops at the first LapZuTimer call that returns 0 and returns that last result, so Tick(9)
    // returning 1 means all nine ticks left the link running.
    u32 Tick(u32 n = 1)
    {
        u32 r = 1;
        for (u32 i = 0; i < n && r; i++)
            r = LapZuTimer(&e.lz, ++now);
        return r;
    }
    // Frames sent since the last call.
    std::vector<Frame> Sent()
    {
        std::vector<Frame> out;
        // Advancing seen means each stored frame is returned by exactly one call.
        for (; seen < e.sentFrames.size(); seen++) {
            const Bytes& f = e.sentFrames[seen];
            out.push_back({LapZuHeaderCode(f.data()), LapZuHeaderArg(f.data()),
                           Bytes(f.begin() + 4, f.end())});
        }
        return out;
    }
    static u32 Count(const std::vector<Frame>& fs, u32 code)
    {
        u32 n = 0;
        for (auto& f : fs)
            n += f.code == code;
        return n;
    }

    // The engine calls out; the peer answers and makes its own call.
    void BringUp(u32 j = 0)
    {
        LapZuConnect(&e.lz, 1);
        Inject(LAPZU_XID, 0, Xid(5120, 5120, 10, 10, j));
        Inject(LAPZU_UA, 1);
        Inject(LAPZU_XID, 2, Xid(5120, 5120, 10, 10, j));
        Inject(LAPZU_SABME, 3);
        ASSERT_EQ(e.State(), LAPZU_ACTIVE);
        std::vector<Frame> s = Sent();
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(s[0].code, LAPZU_XID);
        EXPECT_EQ(s[0].arg, 2u);
        EXPECT_EQ(s[1].code, LAPZU_SABME);
        EXPECT_EQ(s[1].arg, 3u);
        EXPECT_EQ(s[2].code, LAPZU_XID);
        EXPECT_EQ(s[2].arg, 0u);
        EXPECT_EQ(s[3].code, LAPZU_UA);
        EXPECT_EQ(s[3].arg, 1u);
        EXPECT_EQ(e.statusCounts[9], 1u);
    }
    void SendPackets(u32 n)
    {
        Bytes p(400);
        for (u32 i = 0; i < n; i++) {
            p.resize(400);
            p.resize(src.Fill(i, p.data()));
            ASSERT_EQ(LapZuSend(&e.lz, p.data(), u32(p.size())), 1u);
        }
    }
};

// LapZuConnect sends the first XID, and 898 ticks add eight more, while the link keeps running.
TEST_F(Scripted, SilentPeerGetsNineXids)
{
    LapZuConnect(&e.lz, 1);
    for (u32 t = 1; t < 900; t++)
        ASSERT_EQ(Tick(), 1u) << t;
    EXPECT_EQ(e.State(), LAPZU_CALLING);
    std::vector<Frame> s = Sent();
    EXPECT_EQ(s.size(), 9u);
    EXPECT_EQ(Count(s, LAPZU_XID), 9u);
    // The 900th tick is the one that ends the call, and it sends nothing.
    EXPECT_EQ(Tick(), 0u);
    EXPECT_EQ(e.State(), LAPZU_PROTOCOL_ERROR);
    EXPECT_EQ(e.lz.error, 2u);
    EXPECT_STREQ(e.lz.errorText, "XID-reply timeout");
    EXPECT_TRUE(Sent().empty());
}

// Each row drives the set-up to a later point and then stays silent; every row ends on the 900th
// tick.
TEST_F(Scripted, SetupTimeouts)
{
    struct Row {
        int answers; // 1: XID reply; 2: and UA
        u32 error;
        const char* text;
        u32 resent;
    } rows[] = {
        {1, 3, "SABME timeout", LAPZU_SABME},
        {2, 4, "XID-command timeout", 0},
    };
    for (auto& r : rows) {
        Init(EndConfig{});
        seen = 0;
        LapZuConnect(&e.lz, 1);
        Inject(LAPZU_XID, 0, Xid(5120, 5120, 10, 10));
        if (r.answers > 1)
            Inject(LAPZU_UA, 1);
        // Drops the set-up frames so that only the frames sent while ticking are counted.
        Sent();
        u32 t = 0;
        // t counts the ticks that left the link running, so t + 1 is the tick that ended it; 2000
        // bounds the loop.
        while (Tick() && t < 2000)
            t++;
        EXPECT_EQ(t + 1, 900u) << r.text;
        EXPECT_EQ(e.lz.error, r.error);
        EXPECT_STREQ(e.lz.errorText, r.text);
        std::vector<Frame> s = Sent();
        // With only the XID reply, SABME is sent eight more times; once the UA has come as well,
        // the engine waits for the peer's XID command and sends nothing.
        EXPECT_EQ(s.size(), r.resent ? 8u : 0u) << r.text;
        if (r.resent) {
            EXPECT_EQ(Count(s, r.resent), 8u);
        }
    }
}

// Every row is checked in both roles, and each time the engine ends the link with error 1 and
// prints the row's message once.
TEST_F(Scripted, XidRefusals)
{
    struct Row {
        const char* what;
        Bytes xid;
        const char* message;
    } rows[] = {
        {"version 2", Xid(5120, 5120, 10, 10, 0, 2),
         "Undefined remote LapZu protocol version code: %u/%u"},
        {"receive window 0", Xid(5120, 5120, 0, 10),
         "Unacceptable remote LapZu parameters: Rb:%u,Tb:%u,Rw:%u"},
        {"receive window 1", Xid(5120, 5120, 1, 10),
         "Unacceptable remote LapZu parameters: Rb:%u,Tb:%u,Rw:%u"},
        {"receive size 0", Xid(0, 5120, 10, 10),
         "Unacceptable remote LapZu parameters: Rb:%u,Tb:%u,Rw:%u"},
        {"send size 0", Xid(5120, 0, 10, 10),
         "Unacceptable remote LapZu parameters: Rb:%u,Tb:%u,Rw:%u"},
    };
    for (auto& r : rows) {
        for (u32 arg : {0u, 2u}) { // as a reply to this side's call and as the peer's call
            Init(EndConfig{});
            // Calls out when it expects the XID reply (arg 0) and waits for the call when it
            // expects the peer's XID command (arg 2).
            LapZuConnect(&e.lz, arg ? 0 : 1);
            EXPECT_EQ(Inject(LAPZU_XID, arg, r.xid), 0u) << r.what;
            EXPECT_EQ(e.State(), LAPZU_PROTOCOL_ERROR);
            EXPECT_EQ(e.lz.error, 1u);
            EXPECT_STREQ(e.lz.errorText, "Bad XID frame received");
            EXPECT_TRUE(e.Printed(r.message)) << r.what;
            EXPECT_EQ(e.Prints(52), 1u);
        }
    }
}

TEST_F(Scripted, XidNegotiation)
{
    // No main parameter: the peer is taken for 128 bytes and 15 frames.
    LapZuConnect(&e.lz, 0);
    // The 'F' value 1, 0, 0, 0 is read low byte first into remoteF = 1; both windows come out at
    // 10 here.
    Inject(LAPZU_XID, 2, {'F', 4, 1, 0, 0, 0});
    EXPECT_EQ(e.lz.Rb, 128u);
    EXPECT_EQ(e.lz.Tb, 128u);
    EXPECT_EQ(e.lz.Rw, 10u);
    EXPECT_EQ(e.lz.Tw, 10u);
    EXPECT_EQ(e.lz.remoteF, 1u);

    // Values are only ever lowered; a long value keeps its first four bytes;
    // unknown parameters are skipped; a parameter running past the field
    // ends the reading.
    Init(EndConfig{});
    LapZuConnect(&e.lz, 0);
    // The peer offers to receive 1000 and send 2000 with windows 4 and 6; this side stores them
    // crosswise, so its own Rb is the peer's Tb (2000) and its Tw is the peer's Rw (4).
    Bytes x = Xid(1000, 2000, 4, 6, 1);
    // 'K','D' gives 0x444B; 'V' has six bytes, of which only 1..4 are kept; 'Q' is unknown and
    // skipped; 'S' gives 0x075BCD15 = 123456789; 'R' claims nine bytes where only one remains, so
    // reading stops there.
    Bytes rest = {'N', 4, 'K', 'D', 0,   0, 'V',  6,    1,    2,    3,   4, 5, 6,
                  'Q', 2, 9,   9,   'S', 4, 0x15, 0xCD, 0x5B, 0x07, 'R', 9, 1};
    x.insert(x.end(), rest.begin(), rest.end());
    Inject(LAPZU_XID, 2, x);
    EXPECT_EQ(e.lz.Rb, 2000u);
    EXPECT_EQ(e.lz.Tb, 1000u);
    EXPECT_EQ(e.lz.Rw, 6u);
    EXPECT_EQ(e.lz.Tw, 4u);
    EXPECT_EQ(e.lz.jFlag, 0u); // this side did not offer it
    EXPECT_EQ(e.lz.remoteN, 0x444Bu);
    EXPECT_EQ(e.lz.remoteV, 0x04030201u);
    EXPECT_EQ(e.lz.remoteS, 123456789u);
    ASSERT_TRUE(e.Printed("XID parameter '%c'(%u.) overlaps XID buffer size %u."));
    EXPECT_TRUE(e.Printed("Received XID (%u.):"));
    EXPECT_TRUE(e.Printed("S:SN%010u-RN%010u, F:%08Xh"));
    // The reply carries the lowered values.
    std::vector<Frame> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].arg, 0u);
    // Only the 14-byte main parameter of the reply is compared, and it carries the stored values
    // rather than the peer's.
    EXPECT_EQ(Bytes(s[0].info.begin(), s[0].info.begin() + 14), Xid(2000, 1000, 6, 4));

    // A main parameter of the wrong size is skipped.
    Init(EndConfig{});
    LapZuConnect(&e.lz, 0);
    // A main parameter of length 2 is skipped, so Tb keeps 128, the value used when no main
    // parameter is read.
    Inject(LAPZU_XID, 2, {'M', 2, 0, 1});
    EXPECT_TRUE(e.Printed("Bad XID main parameters size = %u."));
    EXPECT_EQ(e.lz.Tb, 128u);
}

// While calling out, only the peer's RR command gets an answer; DM, DATA and the unknown code 20
// are ignored and the call continues.
TEST_F(Scripted, SetupAnswersToOtherFrames)
{
    LapZuConnect(&e.lz, 1);
    Sent();
    Inject(LAPZU_RR, 2);
    std::vector<Frame> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_DISC);
    EXPECT_EQ(s[0].arg, 1u); // response with final
    Inject(LAPZU_DM, 1);
    Inject(LAPZU_DATA, 2, {1});
    Inject(20, 2);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(e.Printed("Undefined LapZu-connection code %04X:%04X"));
    EXPECT_EQ(e.State(), LAPZU_CALLING);

    // A DISC command during set-up ends the call at once, with error 6.
    EXPECT_EQ(Inject(LAPZU_DISC, 3), 0u);
    EXPECT_EQ(e.State(), LAPZU_TERMINATED);
    EXPECT_EQ(e.lz.error, 6u);
    EXPECT_STREQ(e.lz.errorText, "DISC while connection establishing phase");
}

// An XID command from the peer on an active link ends it with error 9, but the engine keeps
// answering afterwards.
TEST_F(Scripted, RemoteXidWhileActive)
{
    BringUp();
    EXPECT_EQ(Inject(LAPZU_XID, 2, Xid(5120, 5120, 10, 10)), 0u);
    EXPECT_EQ(e.State(), LAPZU_PROTOCOL_ERROR);
    EXPECT_EQ(e.lz.error, 9u);
    EXPECT_STREQ(e.lz.errorText, "Remote XID while CONNECTED state");
    EXPECT_STREQ(LapZu::GetStateName(&e.lz), "Protocol error");
    // From now on the peer's frames are answered with DISC.
    Sent();
    // The data frame is still accepted, with a return of 1, and is answered only with a DISC of
    // argument 0.
    EXPECT_EQ(InjectData(0), 1u);
    std::vector<Frame> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_DISC);
    EXPECT_EQ(s[0].arg, 0u);
}

// The peer offers 5120 bytes and window 10: a packet of 5121 bytes is refused, 5120 is accepted,
// and after nine unacknowledged packets a tenth is refused until an RR with N(R) 1 frees a place.
TEST_F(Scripted, SendRefusals)
{
    u8 p[5121] = {};
    LapZuConnect(&e.lz, 1);
    EXPECT_EQ(LapZuSend(&e.lz, p, 1), 0u) << "not active";
    Inject(LAPZU_XID, 0, Xid(5120, 5120, 10, 10));
    Inject(LAPZU_UA, 1);
    Inject(LAPZU_XID, 2, Xid(5120, 5120, 10, 10));
    Inject(LAPZU_SABME, 3);
    ASSERT_TRUE(e.Active());
    EXPECT_EQ(LapZuSend(&e.lz, p, 5121), 0u);
    EXPECT_EQ(LapZuSend(&e.lz, p, 5120), 1u);
    SendPackets(8);
    EXPECT_EQ(LapZuSend(&e.lz, p, 1), 0u) << "nine held";
    EXPECT_EQ(Count(Sent(), LAPZU_DATA), 9u);
    Inject(LAPZU_RR, 1 << 8);
    EXPECT_EQ(LapZuSend(&e.lz, p, 1), 1u);
}

// N(R) 5 with only two frames sent is counted in statusCounts[15] and leaves VA at 0; N(R) 2 then
// acknowledges both, and t1 stops because nothing is outstanding.
TEST_F(Scripted, AcknowledgementBeyondWhatWasSent)
{
    BringUp();
    SendPackets(2);
    Inject(LAPZU_RR, 5 << 8);
    EXPECT_EQ(e.statusCounts[15], 1u);
    EXPECT_EQ(e.lz.VA, 0u);
    Inject(LAPZU_RR, 2 << 8);
    EXPECT_EQ(e.lz.VA, 2u);
    EXPECT_EQ(e.lz.t1, 0u);
}

// LapZuDisconnect with two frames unacknowledged moves the end to disconnecting but holds DISC
// back until the second RR; a second request returns 0.
TEST_F(Scripted, DisconnectWaitsForAcknowledgements)
{
    BringUp();
    SendPackets(2);
    Sent();
    EXPECT_EQ(LapZuDisconnect(&e.lz), 1u);
    EXPECT_EQ(e.State(), LAPZU_DISCONNECTING);
    EXPECT_EQ(LapZuDisconnect(&e.lz), 0u);
    EXPECT_TRUE(Sent().empty());
    Inject(LAPZU_RR, 1 << 8);
    EXPECT_TRUE(Sent().empty());
    Inject(LAPZU_RR, 2 << 8);
    std::vector<Frame> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_DISC);
    EXPECT_EQ(s[0].arg, 3u);
    // The peer's DM is answered with UA, and the link ends on the tenth tick after that.
    Inject(LAPZU_DM, 1);
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_UA);
    EXPECT_EQ(s[0].arg, 1u);
    EXPECT_EQ(Tick(9), 1u);
    EXPECT_EQ(Tick(), 0u);
    EXPECT_EQ(e.State(), LAPZU_TERMINATED);
    EXPECT_EQ(e.lz.error, 6u);
    EXPECT_STREQ(e.lz.errorText, "Remote requests to disconnect");
}

// After the peer's DISC command the engine answers DM and waits 500 ticks; a UA from the peer cuts
// the wait to the next tick.
TEST_F(Scripted, PeerDisconnects)
{
    BringUp();
    Inject(LAPZU_DISC, 3);
    EXPECT_EQ(e.State(), LAPZU_DISCONNECTING);
    std::vector<Frame> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_DM);
    EXPECT_EQ(s[0].arg, 1u);
    EXPECT_EQ(Tick(499), 1u);
    EXPECT_EQ(Tick(), 0u);
    EXPECT_EQ(e.State(), LAPZU_TERMINATED);
    // Its UA ends the wait at the next tick instead.
    Init(EndConfig{});
    seen = 0;
    BringUp();
    Inject(LAPZU_DISC, 2);
    Inject(LAPZU_UA, 0);
    EXPECT_EQ(Tick(), 0u);
    EXPECT_EQ(e.State(), LAPZU_TERMINATED);
}

// SREJ with N(R) 1 sends frame 1 again on its own and leaves VS at 3; N(R) 7, for which no frame
// was sent, sends nothing.
TEST_F(Scripted, SelectiveRejectQueue)
{
    BringUp();
    Inject(LAPZU_SREJ, 0);
    EXPECT_EQ(e.lz.srejQueue, 0u) << "0 marks an empty queue";
    SendPackets(3);
    Sent();
    Inject(LAPZU_SREJ, 1 << 8);
    std::vector<Frame> s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_DATA);
    EXPECT_EQ(LapZuArgNS(s[0].arg), 1u);
    EXPECT_EQ(e.lz.VS, 3u);
    // A number without a frame sends nothing.
    Inject(LAPZU_SREJ, 7 << 8);
    EXPECT_TRUE(Sent().empty());
}

// Of the 500-tick jump only 29 + 51 + 20 = 100 ticks are run, yet lastClock still takes the full
// new value.
TEST_F(Scripted, TimerRunsAtMostOneSecondPerCall)
{
    BringUp();
    Tick(); // the first call runs one tick
    EXPECT_EQ(e.lz.idleTimer, 29u);
    now += 500;
    EXPECT_EQ(LapZuTimer(&e.lz, now), 1u);
    // Idle expiry after 29 more ticks, poll expiry 51 ticks later, 20 more.
    EXPECT_EQ(e.statusCounts[1], 2u);
    EXPECT_EQ(e.lz.pollTimer, 51u - 20u);
    EXPECT_EQ(e.lz.lastClock, now);
}

TEST_F(Scripted, SilentPeerWhileActive)
{
    BringUp();
    u32 t = 0;
    // t counts the ticks that left the link running, so t + 1 is the ending tick, 5181.
    while (Tick())
        t++;
    // 30 ticks to the first poll, then 101 polls of 51 ticks; the 102nd
    // expiry ends the link.
    EXPECT_EQ(t + 1, 30u + 101u * 51u);
    EXPECT_EQ(e.lz.error, 5u);
    EXPECT_STREQ(e.lz.errorText, "ReTransmit limit reached");
    std::vector<Frame> s = Sent();
    EXPECT_EQ(s.size(), 101u);
    EXPECT_EQ(Count(s, LAPZU_RR), 101u);
    // The low two bits of the first poll are 3, the same test that RejectTimeoutHasACeiling uses
    // to find polls.
    EXPECT_EQ(s[0].arg & 3, 3u);
}

// peerSource lets the end compare each delivered packet with the bytes that src.Fill made for its
// sequence number; any mismatch lands in faults.
TEST_F(Scripted, OutOfOrderFramesWithReject)
{
    BringUp();
    e.peerSource = &src;
    // Frames 1 and 2 arrive before 0: none is delivered, and the first answer is a REJ with N(R)
    // 0.
    InjectData(1);
    InjectData(2);
    EXPECT_EQ(e.delivered, 0u);
    std::vector<Frame> s = Sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].code, LAPZU_REJ);
    EXPECT_EQ(LapZuArgNR(s[0].arg), 0u);
    // Go back N: the frames after the gap stay stored, and the peer's
    // repeats of them take the stored copies.
    InjectData(0);
    EXPECT_EQ(e.delivered, 1u);
    InjectData(1);
    InjectData(2);
    EXPECT_EQ(e.delivered, 3u);
    EXPECT_EQ(e.lz.VR, 3u);
    EXPECT_EQ(e.lz.status & LAPZU_REJECT_STATE, 0u);
    EXPECT_TRUE(e.faults.empty());
    // Outside the window: not stored, answered with N(R).
    Sent();
    // Frame 50 lies outside the window: it is not delivered, and the last frame sent carries N(R)
    // 3.
    InjectData(50);
    s = Sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(LapZuArgNR(s.back().arg), 3u);
    EXPECT_EQ(e.delivered, 3u);
}

// Both sides offer J, so jFlag is 1: after 0..9 are taken, 11 and 12 bring SREJ with N(R) 10, and
// frame 10 then delivers all thirteen.
TEST_F(Scripted, OutOfOrderFramesWithSelectiveReject)
{
    EndConfig c;
    c.options = LAPZU_OPT_OFFER_J;
    Init(c);
    BringUp(1);
    ASSERT_EQ(e.lz.jFlag, 1u);
    e.peerSource = &src;
    for (u32 ns = 0; ns < 10; ns++)
        InjectData(ns);
    Sent();
    InjectData(11);
    InjectData(12);
    std::vector<Frame> s = Sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].code, LAPZU_SREJ);
    EXPECT_EQ(LapZuArgNR(s[0].arg), 10u);
    // The missing frame brings the stored ones in one pass.
    InjectData(10);
    EXPECT_EQ(e.delivered, 13u);
    EXPECT_EQ(e.lz.VR, 13u);
    EXPECT_TRUE(e.faults.empty());
}

TEST_F(Scripted, RefusedDeliveryHoldsFramesThenResumes)
{
    BringUp();
    e.peerSource = &src;
    e.refuse = true;
    InjectData(0);
    EXPECT_EQ(e.statusCounts[11], 1u);
    // A repeat of a frame taken but not yet delivered sets no bit.
    InjectData(0);
    EXPECT_EQ(e.lz.rxBitmap, 0u);
    for (u32 ns = 1; ns < 7; ns++)
        InjectData(ns);
    EXPECT_EQ(e.lz.VR, 7u);
    EXPECT_NE(e.lz.status & LAPZU_LOCAL_BUSY, 0u);
    std::vector<Frame> s = Sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().code, LAPZU_RNR);
    // Stored while busy, but not taken until the host has room again.
    InjectData(7);
    EXPECT_EQ(e.lz.VR, 7u);
    EXPECT_EQ(Count(Sent(), LAPZU_RNR), 1u);

    e.refuse = false;
    // Resume hands over the seven taken packets, clears local busy (statusCounts[12] once) and
    // sends a single RR with N(R) 7.
    e.Resume();
    EXPECT_EQ(e.delivered, 7u);
    EXPECT_EQ(e.lz.status & LAPZU_LOCAL_BUSY, 0u);
    EXPECT_EQ(e.statusCounts[12], 1u);
    s = Sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].code, LAPZU_RR);
    EXPECT_EQ(LapZuArgNR(s[0].arg), 7u);
    // The peer sends 7 again; the stored copy is taken.
    InjectData(7);
    EXPECT_EQ(e.delivered, 8u);
    EXPECT_TRUE(e.faults.empty());
}

// With takeLimit 100, each Resume delivers the next 100 bytes of the packet; a length of 320 needs
// four takes, the count (length + 99) / 100 gives, and partial goes back to -1 at the end.
TEST_F(Scripted, PartialTakesContinueWhereTheLastEnded)
{
    BringUp();
    src.minLength = 250;
    src.Prepare();
    e.peerSource = &src;
    e.takeLimit = 100;
    u32 length = src.Length(0);
    ASSERT_GT(length, 200u);
    InjectData(0);
    u32 takes = 1;
    while (e.blocked && takes < 100) {
        e.Resume();
        takes++;
    }
    EXPECT_EQ(takes, (length + 99) / 100);
    EXPECT_EQ(e.delivered, 1u);
    EXPECT_TRUE(e.faults.empty());
    EXPECT_EQ(e.lz.partial, -1);
}

// With selective reject the bitmap outlives a gap, so a wrong bit there would
// later accept a frame that was never stored.
TEST_F(Scripted, BitmapMarksOnlyStoredFramesInsideTheWindow)
{
    for (bool refusing : {true, false}) {
        EndConfig c;
        c.options = LAPZU_OPT_OFFER_J;
        c.rxWindow = c.txWindow = 40;
        Init(c);
        seen = 0;
        LapZuConnect(&e.lz, 1);
        Inject(LAPZU_XID, 0, Xid(5120, 5120, 40, 40, 1));
        Inject(LAPZU_UA, 1);
        Inject(LAPZU_XID, 2, Xid(5120, 5120, 40, 40, 1));
        Inject(LAPZU_SABME, 3);
        ASSERT_TRUE(e.Active());
        e.peerSource = &src;
        e.refuse = refusing;
        for (u32 ns = 0; ns < 10; ns++)
            InjectData(ns);
        InjectData(11);
        ASSERT_NE(e.lz.status & LAPZU_SREJ_MODE, 0u);
        EXPECT_EQ(e.lz.rxBitmap, 0x2u);
        if (refusing)
            InjectData(9); // a repeat of a frame taken but not delivered
        else
            InjectData(10 + 34); // stored, but past the bitmap's 32 bits
        EXPECT_EQ(e.lz.rxBitmap, 0x2u) << refusing;
        e.refuse = false;
        e.Resume();
        // Frame 10 fills the gap and brings in the stored 11, so VR ends at 12 in both rounds;
        // frame 44 stays behind the missing 12.
        InjectData(10);
        EXPECT_EQ(e.lz.VR, 12u);
        EXPECT_EQ(e.delivered, 12u);
        EXPECT_TRUE(e.faults.empty());
    }
}

// With LAPZU_OPT_REPEAT_REJ and the gap left open, each poll is answered with RR 1 so the link
// stays up for 60000 ticks; rejTimeout stops at 10000 while statusCounts[13] passes 6.
TEST_F(Scripted, RejectTimeoutHasACeiling)
{
    EndConfig c;
    c.options = LAPZU_OPT_REPEAT_REJ;
    Init(c);
    BringUp();
    InjectData(1); // the gap at 0 is never filled
    EXPECT_NE(e.lz.status & LAPZU_REJECT_STATE, 0u);
    for (u32 t = 0; t < 60000; t++) {
        ASSERT_EQ(Tick(), 1u) << t;
        for (auto& f : Sent())
            if ((f.arg & 3) == 3) // answer every poll
                Inject(LAPZU_RR, 1);
    }
    EXPECT_EQ(e.lz.rejTimeout, 10000u);
    EXPECT_GT(e.statusCounts[13], 6u);
}

// Index 7 is beyond the named states and gives the undefined-state text; a fresh end reads state
// 0, and LapZuConnect with 0 moves it to state 1.
TEST(LapZuNames, StatesAndErrors)
{
    const char* names[] = {"Passive state: impossible",
                           "Waiting for the incoming call",
                           "Performing outcoming call",
                           "Active state",
                           "Performing disconnect procedure",
                           "Link was terminated: DISC was sent or received",
                           "Protocol error",
                           "Undefined LapZu::GetStateName state"};
    LapZu z{};
    for (i32 s = 0; s < 8; s++)
        EXPECT_STREQ(LapZu::GetStateName(&z, s), names[s]);
    LapZuEnd e;
    e.Init(EndConfig{});
    EXPECT_STREQ(e.lz.errorText, "No LapZu errors");
    EXPECT_STREQ(LapZu::GetStateName(&e.lz), names[0]);
    LapZuConnect(&e.lz, 0);
    EXPECT_STREQ(LapZu::GetStateName(&e.lz), names[1]);
    // e.states holds the states the end reported, in order: 0, 0, then 1 after the connect.
    EXPECT_EQ(e.states, (std::vector<u32>{0, 0, 1}));
}

} // namespace
