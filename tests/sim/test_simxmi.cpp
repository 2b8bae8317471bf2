// The unit's XMI side without a link: requests in, coded answers out.
#include "simxmiunit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::vector<u8> Bytes;

// Collects what the unit reports: log lines, written variable records with their argument dropped,
// and module keys, each copied as 16 bytes.
struct Recorder : SimObserver {
    std::vector<std::string> lines;
    std::vector<SimVariableRecord> writes;
    std::vector<std::pair<u32, Bytes>> keys;
    void OnLog(const std::string& l) override { lines.push_back(l); }
    void OnVariableWrite(const SimVariableRecord& r, u32) override { writes.push_back(r); }
    void OnModuleKey(u32 m, const u8* k) override { keys.push_back({m, Bytes(k, k + 16)}); }
};

// The name and a zero, then type, mode and value length as 32-bit words, then the value; the
// hand-built bad records below follow this layout with words lowest byte first.
Bytes Record(const std::string& name, u32 type, u32 mode, const Bytes& value)
{
    Bytes d(name.begin(), name.end());
    d.push_back(0);
    SimPut32(d, type);
    SimPut32(d, mode);
    SimPut32(d, u32(value.size()));
    d.insert(d.end(), value.begin(), value.end());
    return d;
}

Bytes U32(u32 v)
{
    Bytes d;
    SimPut32(d, v);
    return d;
}

Bytes U64(u64 v)
{
    Bytes d;
    SimPut64(d, v);
    return d;
}

// Config changes are followed by Make, which builds a new unit, while fault changes are made in
// place and the running unit is expected to act on them; vars, card and rec outlive each Make.
class Unit : public ::testing::Test
{
protected:
    SimUnitConfig config;
    SimFaults& faults = config.faults;
    SimVariables vars;
    SimCardImage card;
    Recorder rec;
    std::unique_ptr<SimXmiUnit> unit;
    std::vector<Bytes> raw; // what came out, as coded
    // The tick time passed with each request; only the operation test moves it.
    u32 now = 100;
    u8 seq = 0;

    void SetUp() override { Make(); }
    void Make() { unit = std::make_unique<SimXmiUnit>(config, faults, vars, card, rec); }

    void Request(u32 target, u16 cls, u16 fn, u32 arg, const Bytes& data = {})
    {
        SimXmiPacket p;
        p.handle = target;
        // Numbers run from 1 to 255 and skip 0: from 255 the first increment gives 0, so a second
        // gives 1.
        p.seq = ++seq ? seq : ++seq;
        p.cls = cls;
        p.function = fn;
        p.argument = arg;
        p.data = data;
        // Requests go in encoded, so the unit's decoding is exercised as well.
        Bytes b = p.Encode();
        unit->OnPacket(b.data(), u32(b.size()), now);
    }
    // Drains every ready packet; all go into raw, but only those that decode are returned, so
    // cut-short ones may show in raw alone.
    std::vector<SimXmiPacket> Out()
    {
        std::vector<SimXmiPacket> out;
        Bytes b;
        while (unit->TakePacket(b)) {
            raw.push_back(b);
            SimXmiPacket p;
            if (SimXmiPacket::Decode(b.data(), u32(b.size()), p))
                out.push_back(p);
        }
        return out;
    }
    SimXmiPacket One()
    {
        // Expects exactly one packet and gives an empty one otherwise, so callers never index an
        // empty vector.
        auto o = Out();
        EXPECT_EQ(o.size(), 1u);
        return o.empty() ? SimXmiPacket{} : o[0];
    }
    void ConnectMain()
    {
        // The reset's answer is dropped, so the next Out sees only what follows.
        Request(0, SIM_XFC_SVC, SIM_SVC_CONNECT, 0, Bytes{'K', 'd', 'r', 'M', 'a', 'i', 'n'});
        ASSERT_EQ(One().argument, u32(SIM_HANDLE_KDRMAIN));
        Request(SIM_HANDLE_KDRMAIN, SIM_XFC_CTL, SIM_CTL_RESET, 0);
        Out();
    }
    std::vector<SimXmiPacket> Main(u16 fn, u32 arg = 0, const Bytes& data = {})
    {
        Request(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, fn, arg, data);
        return Out();
    }
    // The first packet of that class and function, or null; the pointer points into v and is valid
    // only while v lives.
    static const SimXmiPacket* Find(const std::vector<SimXmiPacket>& v, u16 cls, u16 fn)
    {
        for (auto& p : v)
            if (p.cls == cls && p.function == fn)
                return &p;
        return nullptr;
    }
};

TEST_F(Unit, InterfaceAnswersWithReplyToAndData)
{
    struct Row {
        u16 cls, fn;
        u32 arg;
        Bytes data;
        u32 wantArg;
        std::string wantText; // the data from offset textAt
        size_t textAt;
    };
    const std::vector<Row> rows = {
        {SIM_XFC_CTL, SIM_CTL_RESET, 0, {}, 1, "", 0},
        {SIM_XFC_CTL, SIM_CTL_ECHO, 0xA5C3E10Fu, {}, 0xA5C3E10Fu, "", 0},
        {SIM_XFC_SVC, SIM_SVC_HW_VERSION, 0, {}, 0, "KS.01.00.02.05", 0},
        {SIM_XFC_SVC, SIM_SVC_SERIAL, 0, {}, 10001, "SIM0010001", 4},
        {SIM_XFC_SVC,
         SIM_SVC_CONNECT,
         0,
         {'C', 'o', 'n', 'A', 'c', 'p', 0},
         SIM_HANDLE_CONACP,
         "",
         0},
        {SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'I', 'p', 'A', 'c', 'p', 0}, SIM_HANDLE_IPACP, "", 0},
        {SIM_XFC_SVC,
         SIM_SVC_CONNECT,
         0,
         {'K', 'd', 'r', 'M', 'a', 'i', 'n'},
         SIM_HANDLE_KDRMAIN,
         "",
         0},
        {SIM_XFC_SVC, SIM_SVC_CONNECT, 0, {'N', 'o', 'p', 'e'}, 0, "", 0},
    };
    // Every reply comes from SIM_ID_XMIA in the class one above the request's, with the same
    // function and the request's number as replyTo; an unknown name such as Nope connects to
    // handle 0.
    for (const Row& r : rows) {
        Request(0, r.cls, r.fn, r.arg, r.data);
        SimXmiPacket p = One();
        SCOPED_TRACE(r.fn);
        EXPECT_EQ(p.handle, SIM_ID_XMIA);
        EXPECT_EQ(p.cls, r.cls + 1);
        EXPECT_EQ(p.function, r.fn);
        EXPECT_EQ(p.replyTo, seq);
        EXPECT_EQ(p.argument, r.wantArg);
        if (!r.wantText.empty()) {
            EXPECT_EQ(std::string(p.data.begin() + long(r.textAt), p.data.end()), r.wantText);
        }
    }

    // The first value comes back as the argument; in the data the mask is at byte 8, and the later
    // IP test shows the third value at byte 12.
    vars.SetIp(0x0200007F, 0x000000FF, 0x0100007F);
    Request(0, SIM_XFC_SVC, SIM_SVC_IP_SETTINGS, 0);
    SimXmiPacket ip = One();
    EXPECT_EQ(ip.argument, 0x0200007Fu);
    ASSERT_EQ(ip.data.size(), 20u);
    EXPECT_EQ(SimGet32(&ip.data[0]), 0x005E0002u); // MAC 02-00-5E-00 lowest first
    EXPECT_EQ(SimGet32(&ip.data[8]), 0x000000FFu);
    EXPECT_EQ(SimGet32(&ip.data[16]), 0x0Fu);

    // Unknown handles and functions get the interface's error text.
    Request(0x7777, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    SimXmiPacket e = One();
    EXPECT_EQ(e.cls, SIM_XFC_CTL_REPLY);
    EXPECT_EQ(e.function, SIM_CTL_ERROR_TEXT);
    EXPECT_EQ(e.replyTo, seq);
    Request(0, SIM_XFC_SVC, 77, 0);
    EXPECT_EQ(One().function, SIM_CTL_ERROR_TEXT);
}

TEST_F(Unit, NumberingRestartsAtEachSendersReset)
{
    // A fresh unit numbers its answers from 1, so three echoes end at 3; the reset answer is 1
    // again and the next echo 2.
    for (int i = 0; i < 3; i++)
        Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    EXPECT_EQ(Out().back().seq, 3);
    Request(0, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    EXPECT_EQ(One().seq, 1);
    Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    EXPECT_EQ(One().seq, 2);

    // The main task's reset answer is its number 1, so its next message is 2.
    ConnectMain();
    auto id = Main(SIM_KD_SESSION_START);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0].handle, SIM_ID_KDRM);
    EXPECT_EQ(id[0].seq, 2);

    // The switch off: numbers run on.
    config.restartNumbersAtReset = false;
    Make();
    for (int i = 0; i < 3; i++)
        Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    Request(0, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    EXPECT_EQ(Out().back().seq, 4);
}

TEST_F(Unit, NumbersWrapAndMisstep)
{
    struct Row {
        bool wrapToZero;
        u32 skipEvery;
        std::vector<u8> want; // numbers of packets 254 .. 259
    };
    // By default 255 is followed by 1; wrapToZero lets 0 be used; skipping every 256th moves the
    // 256th answer from 1 to 2, and later answers run on from there.
    const std::vector<Row> rows = {
        {false, 0, {254, 255, 1, 2, 3, 4}},
        {true, 0, {254, 255, 0, 1, 2, 3}},
        {false, 256, {254, 255, 2, 3, 4, 5}}, // the 256th skips one
    };
    for (const Row& r : rows) {
        faults.wrapToZero = r.wrapToZero;
        faults.skipNumberEvery = r.skipEvery;
        Make();
        std::vector<u8> got;
        for (int i = 1; i <= 259; i++) {
            Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
            u8 n = One().seq;
            if (i >= 254)
                got.push_back(n);
        }
        EXPECT_EQ(got, r.want) << r.wrapToZero << " " << r.skipEvery;
    }
}

TEST_F(Unit, VariablesWriteReadAndRefuse)
{
    // The KDR settings go with argument 2 and the password with argument 1; the operation size is
    // 64 bits.
    Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 2,
            Record("KDR_Verify_Count", SIM_VAR_U32, SIM_VAR_MODE_WRITE, U32(3)));
    Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 2,
            Record("KDR_Operation_Size", SIM_VAR_U64, SIM_VAR_MODE_WRITE6, U64(0x123456789ull)));
    Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
            Record("System_Password", SIM_VAR_TEXT, SIM_VAR_MODE_WRITE6,
                   Bytes{'s', '3', 'c', 'r', 'e', 't', '!', 'x', 0}));
    EXPECT_TRUE(Out().empty()); // writes are not answered
    ASSERT_EQ(rec.writes.size(), 3u);

    // The configuration block carries what was written.
    ConnectMain();
    auto cfg = Main(SIM_KD_LOAD_SETTINGS, 0);
    ASSERT_EQ(cfg.size(), 1u);
    // 84 bytes is 21 words: the verify count at word 5, the 64-bit operation size at words 13 and
    // 14.
    ASSERT_EQ(cfg[0].data.size(), 84u);
    EXPECT_EQ(SimGet32(&cfg[0].data[5 * 4]), 3u);
    EXPECT_EQ(SimGet64(&cfg[0].data[13 * 4]), 0x123456789ull);
    EXPECT_EQ(SimGet32(&cfg[0].data[17 * 4]), 1u);
    // Defaults undo it.
    cfg = Main(SIM_KD_LOAD_SETTINGS, 1);
    EXPECT_EQ(SimGet32(&cfg[0].data[5 * 4]), 1u);
    EXPECT_EQ(SimGet64(&cfg[0].data[13 * 4]), ~0ull);

    // The password read: name, 0, a word, the length, the text.
    Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
            Record("System_Password", SIM_VAR_TEXT, SIM_VAR_MODE_READ, U32(0)));
    SimXmiPacket v = One();
    EXPECT_EQ(v.cls, SIM_XFC_SVC_REPLY);
    EXPECT_EQ(v.function, SIM_SVC_VARIABLE_VALUE);
    EXPECT_EQ(v.replyTo, seq);
    // The name takes 16 bytes with its zero; then a word, the length 8 and the text, 32 bytes in
    // all, the written zero left out.
    size_t at = strlen("System_Password") + 1;
    ASSERT_EQ(v.data.size(), at + 8 + 8);
    EXPECT_EQ(SimGet32(&v.data[at + 4]), 8u);
    EXPECT_EQ(std::string(v.data.begin() + long(at + 8), v.data.end()), "s3cret!x");

    // The first four are well formed but name an unknown variable, give the wrong type, carry a
    // 2-byte value for a 32-bit variable or use an unknown mode.
    const std::vector<Bytes> bad = {
        Record("KDR_No_Such", SIM_VAR_U32, SIM_VAR_MODE_WRITE, U32(1)),
        Record("KDR_Verify_Count", SIM_VAR_U64, SIM_VAR_MODE_WRITE, U64(1)),
        Record("KDR_Verify_Count", SIM_VAR_U32, SIM_VAR_MODE_WRITE, Bytes{1, 0}),
        Record("KDR_Verify_Count", SIM_VAR_U32, 9, U32(1)),
        Bytes{'K', 'D', 'R'},                                // no terminator
        Bytes{'K', 0, 1, 0, 0, 0, 5, 0, 0, 0},               // short of its three words
        Bytes{'K', 0, 4, 0, 0, 0, 5, 0, 0, 0, 200, 0, 0, 0}, // value past the end
        Bytes{},                                             // no record at all
    };
    // Each is refused with the error text in the control reply class, though the request was a
    // service one.
    for (const Bytes& b : bad) {
        Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 2, b);
        SimXmiPacket e = One();
        EXPECT_EQ(e.cls, SIM_XFC_CTL_REPLY);
        EXPECT_EQ(e.function, SIM_CTL_ERROR_TEXT);
    }
    EXPECT_EQ(vars.GetU32("KDR_Verify_Count"), 1u);

    for (const std::string& l : rec.lines)
        EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST_F(Unit, IdentificationAndStateAfterTheAck)
{
    config.numSlaves = 40;
    config.deviceText = "Device text";
    Make();
    ConnectMain();
    auto id = Main(SIM_KD_SESSION_START);
    ASSERT_EQ(id.size(), 1u);
    // Word 0 follows the protocol fault, 1 by default; byte 8 holds the slave count; the 64-bit
    // value at byte 16 is 2^40 − 1 + 2^63, forty low bits for numSlaves = 40; the device text
    // starts at byte 24.
    ASSERT_EQ(id[0].data.size(), SIM_KD_ID_WORDS * 4);
    const u8* w = id[0].data.data();
    EXPECT_EQ(SimGet32(w), 1u);
    EXPECT_EQ(SimGet32(w + 8), 40u);
    EXPECT_EQ(SimGet64(w + 16), (1ull << 40) - 1 + (1ull << 63));
    EXPECT_STREQ(reinterpret_cast<const char*>(w + 24), "Device text");
    EXPECT_EQ(SimGet32(w + 184), 1u);

    // The acknowledgement brings valid slots, button state 1 and one 16-byte color packet per
    // slave plus one for the unit index, 41 here.
    auto state = Main(SIM_KD_ID_ACK);
    EXPECT_NE(Find(state, SIM_XFC_KDRM, SIM_KD_VALID_SLOTS), nullptr);
    const SimXmiPacket* b = Find(state, SIM_XFC_KDRM, SIM_KD_BUTTON_STATE);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->argument, 1u);
    u32 colors = 0;
    for (auto& p : state)
        if (p.function == SIM_KD_COLOR) {
            EXPECT_TRUE(p.argument == SIM_UNIT_INDEX || p.argument < 40) << p.argument;
            EXPECT_EQ(p.data.size(), 16u);
            colors++;
        }
    EXPECT_EQ(colors, 41u);

    // Changed on the existing unit, the protocol fault shows in the next identification.
    faults.kdrProtocol = 2;
    id = Main(SIM_KD_SESSION_START);
    EXPECT_EQ(SimGet32(id[0].data.data()), 2u);
}

TEST_F(Unit, OperationRunsToTheFinishedState)
{
    config.operationSteps = 4;
    config.stepTicks = 10;
    faults.masterFailures = 3;
    Make();
    ConnectMain();
    // Argument 2 is refused before any operation; argument 1 starts one, and a second start while
    // it runs is refused.
    EXPECT_NE(Find(Main(SIM_KD_OPERATION, 2), SIM_XFC_KDRM, SIM_KD_NOT_ALLOWED), nullptr);
    Main(SIM_KD_OPERATION, 1);
    EXPECT_NE(Find(Main(SIM_KD_OPERATION, 1), SIM_XFC_KDRM, SIM_KD_NOT_ALLOWED), nullptr);
    std::vector<u32> states, percents;
    u32 failures = 0;
    // Sixty ticks, one clock step each, outlast four steps of ten ticks; the percents come 100 / 4
    // = 25 apart, and each of the three master failures shows as a failed card report.
    for (int t = 0; t < 60; t++) {
        unit->Tick(++now);
        for (auto& p : Out()) {
            if (p.function == SIM_KD_UNIT_STATE)
                states.push_back(p.argument);
            if (p.function == SIM_KD_PERCENT)
                percents.push_back(p.argument);
            if (p.function == SIM_KD_MASTER_CARD && SimGet32(&p.data[8]) == SIM_CARD_FAILED)
                failures++;
        }
    }
    EXPECT_EQ(states, (std::vector<u32>{SIM_UNIT_BUSY, SIM_UNIT_FINISHED}));
    EXPECT_EQ(percents, (std::vector<u32>{25, 50, 75, 100}));
    EXPECT_EQ(failures, 3u);
    EXPECT_EQ(unit->Main().DupCounter(), 1u);
}

TEST_F(Unit, ImageBlocksAndTheirFaults)
{
    Bytes image(7 * 512);
    // Each byte mixes its offset with its block number, so a block out of place would not match.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 7 + i / 512);
    card.SetMemory(image);
    ConnectMain();

    auto mc = Main(SIM_KD_IMAGE_SAVE_START, 0xFFFFFFFF);
    ASSERT_EQ(mc.size(), 1u);
    EXPECT_EQ(mc[0].argument, 0xFFFFFFFFu);
    EXPECT_EQ(SimGet64(mc[0].data.data()), 7u);
    EXPECT_EQ(SimGet32(&mc[0].data[8]), SIM_CARD_READY);

    // Three blocks from block 2: the answer gives the first block, the count at byte 8, then 1536
    // bytes taken from the image at offset 1024.
    auto d = Main(SIM_KD_IMAGE_REQUEST, 3, U64(2));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].argument, 0u);
    EXPECT_EQ(SimGet64(d[0].data.data()), 2u);
    EXPECT_EQ(SimGet32(&d[0].data[8]), 3u);
    ASSERT_EQ(d[0].data.size(), 12u + 3 * 512);
    EXPECT_TRUE(std::equal(d[0].data.begin() + 12, d[0].data.end(), image.begin() + 1024));

    struct Row {
        u32 count;
        u64 first;
        i32 offset;
        u32 errorCode, errorAt;
        u32 wantArg;
        u64 wantFirst;
    };
    // Blocks 6 and 7 pass the last block, 6; a count of 0 is a bad request; an offset error of 2
    // reports block 6 for 4; errorAt 0 gives every request code 9, while with errorAt 100 this
    // request is still answered normally.
    const std::vector<Row> rows = {
        {2, 6, 0, 0, 0, SIM_IMAGE_OUT_OF_RANGE, 0},
        {0, 0, 0, 0, 0, SIM_IMAGE_BAD_REQUEST, 0},
        {1, 4, 2, 0, 0, 0, 6},   // bad offset
        {1, 4, 0, 9, 0, 9, 0},   // every request answered with an error
        {1, 4, 0, 9, 100, 0, 4}, // not yet the hundredth request
    };
    // Each row sets all three faults, so none carries over from the row before.
    for (const Row& r : rows) {
        faults.imageOffsetError = r.offset;
        faults.imageErrorCode = r.errorCode;
        faults.imageErrorAt = r.errorAt;
        d = Main(SIM_KD_IMAGE_REQUEST, r.count, U64(r.first));
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].argument, r.wantArg) << r.count << " " << r.first;
        if (!r.wantArg) {
            EXPECT_EQ(SimGet64(d[0].data.data()), r.wantFirst);
        }
    }

    // With the card removed, the save start reports no card.
    card.Remove();
    mc = Main(SIM_KD_IMAGE_SAVE_START, 0xFFFFFFFF);
    EXPECT_EQ(SimGet32(&mc[0].data[8]), SIM_CARD_NONE);
}

TEST_F(Unit, ImageRequestsAreAnsweredAsTheLinkTakesThem)
{
    // A card of 2^21 blocks, sparse: it reads as zeros.
    char dir[] = "/tmp/kdr-simxmi-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/card.img";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 2^30 bytes is 2^21 blocks of 512; a file extended by ftruncate holds no data and reads as
    // zeros.
    ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
    close(fd);
    ASSERT_EQ(card.Open(path), "");
    unlink(path.c_str());
    rmdir(dir);
    ConnectMain();
    // Takes at most n packets, leaving the rest still to be made.
    auto take = [&](u32 n) {
        std::vector<SimXmiPacket> got;
        Bytes b;
        while (got.size() < n && unit->TakePacket(b)) {
            SimXmiPacket p;
            if (SimXmiPacket::Decode(b.data(), u32(b.size()), p))
                got.push_back(p);
        }
        return got;
    };

    // The whole card in one request: only what the link is about to take
    // is made, and other requests are answered meanwhile.
    Request(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, 1u << 21, U64(0));
    // However large the request, at most 16 answers wait, and data packets start
    // SIM_IMAGE_BLOCKS_PER_PACKET blocks apart.
    EXPECT_LE(unit->Pending(), 16u);
    auto got = take(3);
    ASSERT_EQ(got.size(), 3u);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(got[i].function, SIM_KD_IMAGE_DATA);
        EXPECT_EQ(SimGet64(got[i].data.data()), u64(i) * SIM_IMAGE_BLOCKS_PER_PACKET);
    }
    // An echo sent mid-stream is answered within the next 40 packets, not after the whole card.
    Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 77);
    got = take(40);
    EXPECT_NE(Find(got, SIM_XFC_CTL_REPLY, SIM_CTL_ECHO), nullptr);
    EXPECT_LE(unit->Pending(), 16u);

    // The answers still owed go with the link.
    unit->LinkDown();
    EXPECT_TRUE(take(1).empty());

    // What exceeds the card is refused, however large; so are requests
    // beyond the queue.
    ConnectMain();
    // Counts of 0xFFFFFFFF from block 0, from 2^21, one past the last, and from ~0, where first
    // plus count passes 2^64, are all out of range.
    for (u64 first : {u64(0), u64(1) << 21, ~u64(0)}) {
        Request(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, 0xFFFFFFFF, U64(first));
        got = take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].argument, SIM_IMAGE_OUT_OF_RANGE) << first;
    }
    // One request more than the queue holds; exactly one of them is refused as a bad request.
    for (size_t i = 0; i <= SIM_IMAGE_REQUESTS_QUEUED; i++)
        Request(SIM_HANDLE_KDRMAIN, SIM_XFC_KDRM, SIM_KD_IMAGE_REQUEST, 1u << 20, U64(0));
    u32 refused = 0;
    for (const SimXmiPacket& p : take(100))
        refused += p.function == SIM_KD_IMAGE_DATA && p.argument == SIM_IMAGE_BAD_REQUEST;
    EXPECT_EQ(refused, 1u);
}

TEST_F(Unit, AnswersTheLinkCannotCarryAreDropped)
{
    // Requests come faster than the link takes the answers: the answers
    // waiting stop growing, and the loss is logged once.
    for (int i = 0; i < 5000; i++)
        Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    // pending is the cap: five thousand more echoes leave it unchanged, draining yields exactly
    // that many, and the one line about dropped packets is logged while draining, after the clear.
    const size_t pending = unit->Pending();
    for (int i = 0; i < 5000; i++)
        Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    EXPECT_EQ(unit->Pending(), pending);
    rec.lines.clear();
    EXPECT_EQ(Out().size(), pending);
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_NE(rec.lines[0].find("packets dropped while the link was behind"), std::string::npos);
}

TEST_F(Unit, ShortPacketsSilenceAndErrorReplies)
{
    // Every second packet is cut to 12 bytes, while a whole echo answer is 16; raw holds all four.
    faults.shortEvery = 2;
    faults.shortLength = 12;
    for (int i = 0; i < 4; i++)
        Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    Out();
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(raw[0].size(), 16u);
    EXPECT_EQ(raw[1].size(), 12u);
    EXPECT_EQ(raw[3].size(), 12u);
    faults.shortEvery = 0;

    // An error fault on one class and function turns that answer into error text; class 0 turns it
    // off.
    faults.errorClass = SIM_XFC_SVC;
    faults.errorFunction = SIM_SVC_HW_VERSION;
    Request(0, SIM_XFC_SVC, SIM_SVC_HW_VERSION, 0);
    EXPECT_EQ(One().function, SIM_CTL_ERROR_TEXT);
    faults.errorClass = 0;

    // The XMI version fault changes the reset's answer from 1 to 2.
    faults.xmiVersion = 2;
    Request(0, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    EXPECT_EQ(One().argument, 2u);

    faults.silentXmi = true;
    Request(0, SIM_XFC_CTL, SIM_CTL_RESET, 0);
    EXPECT_TRUE(Out().empty());
}

TEST_F(Unit, ManagerNumbersAreChecked)
{
    // seq is set one below each wanted number since Request increments first; the jump from 3 to 5
    // is the one error, and 6 after 5 counts as in order.
    for (u8 s : {1, 2, 3, 5, 6}) {
        seq = u8(s - 1);
        Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    }
    EXPECT_EQ(unit->ManagerNumberErrors(), 1u);
    unit->LinkDown(); // a new session starts its numbers anew
    seq = 0;
    // After LinkDown, starting again at 1 adds no error.
    Request(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0);
    EXPECT_EQ(unit->ManagerNumberErrors(), 1u);
}

TEST_F(Unit, IpSettingsChangeAndReboot)
{
    Bytes ip;
    for (u32 w : {0x0A01A8C0u, 0x00FFFFFFu, 0x0101A8C0u})
        SimPut32(ip, w);
    Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
            Record("ETH0_IP_MASK_GATE", SIM_VAR_IP3, SIM_VAR_MODE_WRITE, ip));
    // The write's only answer is a changed notice from SIM_ID_IPA in the IPACP class.
    SimXmiPacket changed = One();
    EXPECT_EQ(changed.handle, SIM_ID_IPA);
    EXPECT_EQ(changed.cls, SIM_XFC_IPACP);
    EXPECT_EQ(changed.function, SIM_IPACP_CHANGED);
    Request(0, SIM_XFC_SVC, SIM_SVC_IP_SETTINGS, 0);
    SimXmiPacket now = One();
    // The new address is the argument and the third value sits at byte 12; bit 0x100 of the word
    // at byte 16 stays clear, and the all-zero write below sets it.
    EXPECT_EQ(now.argument, 0x0A01A8C0u);
    EXPECT_EQ(SimGet32(&now.data[12]), 0x0101A8C0u);
    EXPECT_EQ(SimGet32(&now.data[16]) & 0x100, 0u);
    // All zero: DHCP.
    Request(0, SIM_XFC_SVC, SIM_SVC_VARIABLE, 1,
            Record("ETH0_IP_MASK_GATE", SIM_VAR_IP3, SIM_VAR_MODE_WRITE, Bytes(12, 0)));
    Out();
    Request(0, SIM_XFC_SVC, SIM_SVC_IP_SETTINGS, 0);
    EXPECT_EQ(SimGet32(&One().data[16]) & 0x100, 0x100u);

    // The reboot request gets no answer; TakeRebootRequest reports it once and then clears it.
    EXPECT_FALSE(unit->TakeRebootRequest());
    Request(0, SIM_XFC_SVC, SIM_SVC_REBOOT, 0);
    EXPECT_TRUE(Out().empty());
    EXPECT_TRUE(unit->TakeRebootRequest());
    EXPECT_FALSE(unit->TakeRebootRequest());
}

TEST_F(Unit, ModuleKeysAreKeptNotLogged)
{
    ConnectMain();
    // A 16-byte key for module 4 reaches the observer as sent.
    Bytes key(16, 0xC7);
    Main(SIM_KD_MODULE_KEY, 4, key);
    ASSERT_EQ(rec.keys.size(), 1u);
    EXPECT_EQ(rec.keys[0].first, 4u);
    EXPECT_EQ(rec.keys[0].second, key);
    // A 3-byte key is refused.
    auto r = Main(SIM_KD_MODULE_KEY, 5, Bytes(3, 1));
    EXPECT_NE(Find(r, SIM_XFC_KDRM, SIM_KD_NOT_ALLOWED), nullptr);
    // No module beyond the unit's ports.
    for (u32 module : {config.numSlaves, 0xFFFFFFFFu}) {
        // numSlaves is one past the last module and 0xFFFFFFFF far past it; both are refused.
        r = Main(SIM_KD_MODULE_KEY, module, key);
        EXPECT_NE(Find(r, SIM_XFC_KDRM, SIM_KD_NOT_ALLOWED), nullptr);
    }
    // Only the first key was recorded.
    EXPECT_EQ(rec.keys.size(), 1u);
}

} // namespace
