// Frame header, both transport forms and both receive parsers. Golden bytes
// are worked out by hand from the frame layout; the CRCs were cross-checked
// with python3 binascii.crc_hqx(data, 0xFFFF).
#include "lapzuharness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lapzutest;

namespace
{

typedef std::vector<u8> Bytes;

// Builds a stream-form frame for code and arg; the buffer of twice the information plus 16 bytes
// covers every byte doubled, and is cut to the length LapZuCodeStream returns.
Bytes Stream(u32 code, u32 arg, const Bytes& info)
{
    u8 header[4];
    LapZuPutHeader(header, code, arg);
    Bytes out(2 * (info.size() + 16));
    out.resize(LapZuCodeStream(out.data(), header, info.data(), u32(info.size()), &LapZuCrc16));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Header bytes for each code and argument, and the round trip back through LapZuHeaderCode and
// LapZuHeaderArg; byte 0 is the 0x4C signature and byte 2 holds argument bits 8-15, as 5 in the RR
// row.
TEST(LapZuHeader, BuildAndRead)
{
    struct Row {
        u32 code, arg;
        u8 bytes[4];
    } rows[] = {
        {LAPZU_RR, 5 << 8 | 1, {0x4C, 0x26, 0x05, 0x00}},                   // response, F
        {LAPZU_DATA, 0xFF << 16 | 0xFF << 8 | 2, {0x4C, 0x45, 0xFF, 0xFF}}, // command
        {LAPZU_SABME, 3, {0x4C, 0x62, 0x00, 0x00}},                         // command, P
        {LAPZU_XID, 0, {0x4C, 0x01, 0x00, 0x00}},                           // response
        {LAPZU_DM, 1, {0x4C, 0x2B, 0x00, 0x00}},
    };
    for (auto& r : rows) {
        u8 h[4];
        LapZuPutHeader(h, r.code, r.arg);
        EXPECT_EQ(Bytes(h, h + 4), Bytes(r.bytes, r.bytes + 4)) << r.code;
        EXPECT_EQ(LapZuHeaderCode(h), r.code);
        EXPECT_EQ(LapZuHeaderArg(h), r.arg);
    }
    // Bit 7 of byte 1 is kept as argument bit 2.
    u8 h[4] = {0x4C, 0x86, 0x07, 0x00};
    EXPECT_EQ(LapZuHeaderCode(h), LAPZU_RR);
    // Byte 2's 0x07 gives 0x700 and the kept bit adds 0x04, so 0x704.
    EXPECT_EQ(LapZuHeaderArg(h), 0x704u);
}

// 'A' names frames in lower case, 'Q' the same names in upper case, and 'S' numbered messages; a
// code without a name gives an empty string.
TEST(LapZuHeader, TraceNames)
{
    EXPECT_STREQ(LapZuTraceName('Q', LAPZU_DATA), "DATA: N(S) | N(R) | C/R P/F");
    EXPECT_STREQ(LapZuTraceName('A', LAPZU_DATA), "data: N(S) | N(R) | C/R P/F");
    EXPECT_STREQ(LapZuTraceName('Q', LAPZU_UI), "UI:          Code | C/R P/F");
    EXPECT_STREQ(LapZuTraceName('A', LAPZU_DM), "dm:                 C/R P/F");
    EXPECT_STREQ(LapZuTraceName('A', 12), "");
    EXPECT_STREQ(LapZuTraceName('A', LAPZU_EV_TICK), "");
    EXPECT_STREQ(LapZuTraceName('S', 9), "Z:V.42 connection was established");
    EXPECT_STREQ(LapZuTraceName('S', 15), "B:Bad N(R) value: Arg = LaVa | LaNr");
    EXPECT_STREQ(LapZuTraceName('S', 16), "");
    for (u32 c = 1; c <= 11; c++) {
        // Received frames: the name in lower case, the rest the same.
        std::string q = LapZuTraceName('Q', c), a = LapZuTraceName('A', c);
        for (size_t i = 0; i < q.find(':'); i++)
            q[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(q[i])));
        EXPECT_EQ(q, a);
        // Each name of codes 1 to 11 is 27 characters long, padding included.
        EXPECT_EQ(a.size(), 27u);
    }
}

TEST(LapZuXid, FieldLayout)
{
    // The 44 bytes are six fields, each an id letter and a length byte: M with 12 bytes, then N,
    // V, S, R and F with 4 each, 14 + 5 × 6; values go low byte first, as 5120 = 0x1400 in 00 14.
    LapZuXidValues x{1, 5120, 5120, 10, 10, 0x4B44, 0x04030201, 7, 8, 1};
    u8 f[LAPZU_XID_SIZE];
    ASSERT_EQ(LapZuBuildXid(f, x), 44u);
    const Bytes expected = {
        'M', 12, 0,    1,    1, 0, 0x00, 0x14, 0x00, 0x14, 10, 0, 10, 0, //
        'N', 4,  0x44, 0x4B, 0, 0,                                       //
        'V', 4,  1,    2,    3, 4,                                       //
        'S', 4,  7,    0,    0, 0,                                       //
        'R', 4,  8,    0,    0, 0,                                       //
        'F', 4,  1,    0,    0, 0,
    };
    EXPECT_EQ(Bytes(f, f + 44), expected);
}

// Wire form: a 0xFF start, length high and low counting header and information before doubling,
// the header, the information, then the CRC low byte first; after the start each 0xFF is doubled.
// Row two's length is 7 = 4 + 3; row three's CRC 0x47FF goes out as FF FF 47.
TEST(LapZuStreamForm, GoldenFrames)
{
    Bytes info251(251);
    for (u32 i = 0; i < 251; i++)
        info251[i] = static_cast<u8>(i);
    struct Row {
        const char* what;
        u32 code, arg;
        Bytes info;
        Bytes wire;
    } rows[] = {
        {"RR F N(R)=5",
         LAPZU_RR,
         5 << 8 | 1,
         {},
         {0xFF, 0x00, 0x04, 0x4C, 0x26, 0x05, 0x00, 0x2B, 0x6D}},
        {"0xFF in header and info",
         LAPZU_DATA,
         0xFF << 16 | 0xFF << 8 | 2,
         {0x01, 0xFF, 0x02},
         {0xFF, 0x00, 0x07, 0x4C, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0x02, 0x7D,
          0x7C}},
        {"0xFF in the CRC (0x47FF)",
         LAPZU_DATA,
         2,
         {0xE4},
         {0xFF, 0x00, 0x05, 0x4C, 0x45, 0x00, 0x00, 0xE4, 0xFF, 0xFF, 0x47}},
    };
    for (auto& r : rows) {
        EXPECT_EQ(Stream(r.code, r.arg, r.info), r.wire) << r.what;

        // Each wire frame must also parse back to one arrival with the same code, argument and
        // information, and no level-40 warning.
        LapZuEnd e;
        EndConfig c;
        c.stream = true;
        e.Init(c);
        e.keepArrivals = true;
        LapZuReceive(&e.lz, r.wire.data(), u32(r.wire.size()));
        ASSERT_EQ(e.arrivals.size(), 1u) << r.what;
        EXPECT_EQ(e.arrivals[0].code, r.code);
        EXPECT_EQ(e.arrivals[0].arg, r.arg);
        EXPECT_EQ(e.arrivals[0].info, r.info);
        EXPECT_EQ(e.Prints(40), 0u);
    }

    // Length 0x00FF: the low length byte is doubled.
    Bytes w = Stream(LAPZU_DATA, 2, info251);
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 5), (Bytes{0xFF, 0x00, 0xFF, 0xFF, 0x4C}));
    u8 header[4];
    LapZuPutHeader(header, LAPZU_DATA, 2);
    // The CRC runs over the length bytes as counted, not as doubled, then over the header and the
    // information.
    u16 crc = LAPZU_CRC_INIT;
    for (u8 b : {0x00, 0xFF})
        LapZuCrc16(b, crc);
    for (u8 b : header)
        LapZuCrc16(b, crc);
    for (u8 b : info251)
        LapZuCrc16(b, crc);
    EXPECT_EQ(crc, 0xB5F0); // crc_hqx(bytes([0,255,0x4C,0x45,0,0]) + bytes(range(251)), 0xFFFF)
}

TEST(LapZuStreamForm, LargestFrameFitsTheBuffer)
{
    Bytes info(5120, 0xFF);
    // 5120 information bytes, the largest frame, all 0xFF, so nearly every byte is doubled.
    Bytes w = Stream(LAPZU_DATA, 0xFF << 16 | 0xFF << 8 | 2, info);
    // Start, length high, length low (0x14 0x04), header with N(R) and N(S)
    // doubled, every information byte doubled, and two or four CRC bytes.
    EXPECT_GE(w.size(), 1u + 1 + 1 + 6 + 10240 + 2);
    // Four CRC bytes when both are 0xFF: 10251 + 2 = 10253 at most.
    EXPECT_LE(w.size(), 10253u);
    EXPECT_LE(w.size(), LapZuTxFrameSize(5120));

    LapZuEnd e;
    EndConfig c;
    c.stream = true;
    e.Init(c);
    e.keepArrivals = true;
    LapZuReceive(&e.lz, w.data(), u32(w.size()));
    ASSERT_EQ(e.arrivals.size(), 1u);
    EXPECT_EQ(e.arrivals[0].info, info);
}

// Stream receiver with countOutOfFrame set, so bytes outside frames land in e.outOfFrame instead
// of in warnings.
class StreamParser : public ::testing::Test
{
protected:
    LapZuEnd e;
    void SetUp() override
    {
        EndConfig c;
        c.stream = true;
        c.countOutOfFrame = true;
        e.Init(c);
        e.keepArrivals = true;
    }
    void Feed(const Bytes& b) { LapZuReceive(&e.lz, b.data(), u32(b.size())); }
    std::vector<u32> Codes() const
    {
        std::vector<u32> out;
        for (auto& a : e.arrivals)
            out.push_back(a.code);
        return out;
    }
};

TEST_F(StreamParser, DoubledFlagBetweenFrames)
{
    // 0xFF 0xFF between frames is a doubled flag: it counts as one out-of-frame 0xFF and starts no
    // frame.
    Feed(Concat({Stream(LAPZU_RR, 0, {}), {0xFF, 0xFF}, Stream(LAPZU_UA, 1, {})}));
    EXPECT_EQ(Codes(), (std::vector<u32>{LAPZU_RR, LAPZU_UA}));
    EXPECT_EQ(e.outOfFrame, Bytes{0xFF});
}

TEST_F(StreamParser, OutOfFrameBytesWithoutCallbackAreWarnings)
{
    LapZuEnd plain;
    // Without countOutOfFrame each of the two noise bytes gives its own warning.
    plain.Init(EndConfig{true});
    Bytes noise = {'a', 0x00};
    LapZuReceive(&plain.lz, noise.data(), 2);
    ASSERT_EQ(plain.prints.size(), 2u);
    EXPECT_EQ(plain.prints[0].format, "Unexpected LapZu out-of-frame char '%c' (%02Xh)");
    EXPECT_EQ(plain.prints[0].a[0], u32('a'));
    // The byte fills both %c and %02Xh.
    EXPECT_EQ(plain.prints[0].a[1], u32('a'));
}

TEST_F(StreamParser, NewFrameOverAnOldOne)
{
    Bytes first = Stream(LAPZU_DATA, 2, Bytes(20, 0x11));
    // Left are FF 00 18 4C 45 00 00 and three 0x11: length 24 = 4 + 20, and 7 bytes after the
    // length.
    first.resize(10); // cut inside its information field
    Feed(Concat({first, Stream(LAPZU_RR, 3 << 8, {})}));
    EXPECT_EQ(Codes(), (std::vector<u32>{LAPZU_RR}));
    // An 0xFF followed by a byte other than 0xFF inside a frame starts the new frame and drops the
    // old one with this warning.
    ASSERT_TRUE(e.Printed("LapZu packet %u. over old one-D %u/%u\r\n"));
    EXPECT_EQ(e.prints[0].a[0], 0u); // the new frame's high length byte
    EXPECT_EQ(e.prints[0].a[1], 7u); // bytes of the old frame after its length
    EXPECT_EQ(e.prints[0].a[2], 24u);
}

TEST_F(StreamParser, ResyncOverBrokenFrames)
{
    Bytes bad = Stream(LAPZU_DATA, 2, {1, 2, 3});
    // Byte 8 is the information byte 2, so flipping bit 6 breaks only the CRC.
    bad[8] ^= 0x40;
    Bytes badSig = Stream(LAPZU_DATA, 2, {1, 2, 3});
    // Length 3, shorter than the 4-byte header, with a correct CRC over the length and header
    // bytes.
    Bytes small = {0xFF, 0x00, 0x03, 0x4C, 0x06, 0x00};
    {
        u16 crc = LAPZU_CRC_INIT;
        for (size_t i = 1; i < small.size(); i++)
            LapZuCrc16(small[i], crc);
        small.push_back(static_cast<u8>(crc));
        small.push_back(static_cast<u8>(crc >> 8));
    }
    // Signature 'K': rebuild its CRC so that only the signature is wrong.
    {
        Bytes raw = {0x00, 0x07, 'K', 0x45, 0x00, 0x00, 1, 2, 3};
        u16 crc = LAPZU_CRC_INIT;
        for (u8 b : raw)
            LapZuCrc16(b, crc);
        badSig = {0xFF};
        badSig.insert(badSig.end(), raw.begin(), raw.end());
        badSig.push_back(static_cast<u8>(crc));
        badSig.push_back(static_cast<u8>(crc >> 8));
    }
    Feed(Concat({bad, Stream(LAPZU_RR, 0, {}), badSig, small, Stream(LAPZU_RNR, 1, {})}));
    // Each broken frame gives one warning and is dropped without out-of-frame bytes, and the
    // frames after it still arrive.
    EXPECT_EQ(Codes(), (std::vector<u32>{LAPZU_RR, LAPZU_RNR}));
    EXPECT_TRUE(e.Printed("LapZu packet (%u.) CRC-16 mismatch: %04X/%04X"));
    EXPECT_TRUE(e.Printed("Bad LapZu packet signature: %02X/%02X"));
    EXPECT_TRUE(e.Printed("Too small LapZu packet size = %u"));
    EXPECT_EQ(e.Prints(40), 3u);
    EXPECT_TRUE(e.outOfFrame.empty());
}

TEST_F(StreamParser, TooLongFrameIsSkippedWhole)
{
    // Announced 4 + 5121 bytes: refused at the length, its bytes skipped
    // (not reported one by one), and the next frame parsed.
    Bytes huge = Stream(LAPZU_DATA, 2, Bytes(5121, 0x33));
    Feed(Concat({huge, Stream(LAPZU_RR, 0, {})}));
    EXPECT_EQ(Codes(), (std::vector<u32>{LAPZU_RR}));
    ASSERT_EQ(e.prints.size(), 1u);
    EXPECT_EQ(e.prints[0].format, "Too long LapZu packet %u/%u.");
    // 4 + 5121 = 5125 against the limit 4 + 5120 = 5124.
    EXPECT_EQ(e.prints[0].a[0], 5125u);
    EXPECT_EQ(e.prints[0].a[1], 5124u);
    EXPECT_TRUE(e.outOfFrame.empty());

    // The largest allowed one passes.
    e.arrivals.clear();
    Feed(Stream(LAPZU_DATA, 2, Bytes(5120, 0xFF)));
    EXPECT_EQ(Codes(), (std::vector<u32>{LAPZU_DATA}));
}

TEST_F(StreamParser, ReadsSplitAtAnyByte)
{
    Bytes info = {0xFF, 0x00, 0xFF, 0xFF, 0x7E};
    // 'x' and a doubled flag outside frames, 0xFF 0x00 inside information, the frame whose CRC
    // holds 0xFF, and an RR; every split into three reads must give the same result.
    Bytes wire = Concat({{'x'},
                         Stream(LAPZU_DATA, 0xFF << 16 | 0xFF << 8 | 2, info),
                         {0xFF, 0xFF},
                         Stream(LAPZU_DATA, 2, {0xE4}),
                         Stream(LAPZU_RR, 7 << 8 | 3, {})});
    for (size_t cut1 = 0; cut1 <= wire.size(); cut1++) {
        // cut1 takes every position and cut2 every third one from it, so cuts fall inside doubled
        // bytes, lengths and CRCs.
        for (size_t cut2 = cut1; cut2 <= wire.size(); cut2 += 3) {
            LapZuEnd p;
            EndConfig c;
            c.stream = true;
            c.countOutOfFrame = true;
            p.Init(c);
            p.keepArrivals = true;
            LapZuReceive(&p.lz, wire.data(), u32(cut1));
            LapZuReceive(&p.lz, wire.data() + cut1, u32(cut2 - cut1));
            LapZuReceive(&p.lz, wire.data() + cut2, u32(wire.size() - cut2));
            ASSERT_EQ(p.arrivals.size(), 3u) << cut1 << "/" << cut2;
            EXPECT_EQ(p.arrivals[0].info, info);
            EXPECT_EQ(p.arrivals[1].info, Bytes{0xE4});
            EXPECT_EQ(p.arrivals[2].arg, 7u << 8 | 3);
            EXPECT_EQ(p.outOfFrame, (Bytes{'x', 0xFF}));
            EXPECT_EQ(p.Prints(40), 0u);
        }
    }
}

// The datagram form carries header and information only, with no start byte, length or CRC; its
// size must be 4 to 5124 and byte 0 must be 0x4C.
TEST(DatagramParser, Checks)
{
    struct Row {
        const char* what;
        Bytes datagram;
        const char* warning; // nullptr: accepted
    } rows[] = {
        {"empty", {}, "Too small LapZu packet size = %u"},
        {"3 bytes", {0x4C, 0x06, 0x00}, "Too small LapZu packet size = %u"},
        {"bad signature", {0x4D, 0x06, 0x00, 0x00}, "Bad LapZu packet signature: %02X/%02X"},
        {"5125 bytes", Bytes(5125, 0x4C), "Too long LapZu packet %u/%u."},
        {"header only", {0x4C, 0x26, 0x05, 0x00}, nullptr},
        {"5124 bytes", Concat({{0x4C, 0x05, 0x00, 0x00}, Bytes(5120, 0xFF)}), nullptr},
    };
    for (auto& r : rows) {
        LapZuEnd e;
        e.Init(EndConfig{});
        e.keepArrivals = true;
        // rxFrame is filled with 0xAA so that the zero written after an accepted frame, and the
        // copy skipped for a too long one, can be seen.
        std::fill(e.rxFrame.begin(), e.rxFrame.end(), 0xAA);
        LapZuReceive(&e.lz, r.datagram.data(), u32(r.datagram.size()));
        if (!r.warning) {
            ASSERT_EQ(e.arrivals.size(), 1u) << r.what;
            EXPECT_EQ(e.arrivals[0].info.size(), r.datagram.size() - 4);
            EXPECT_EQ(e.rxFrame[r.datagram.size()], 0) << "zero after the frame";
            EXPECT_TRUE(e.prints.empty());
            continue;
        }
        EXPECT_TRUE(e.arrivals.empty()) << r.what;
        ASSERT_EQ(e.prints.size(), 1u) << r.what;
        EXPECT_EQ(e.prints[0].format, r.warning);
        EXPECT_EQ(e.prints[0].level, 40u);
        if (r.datagram.size() > 5124) {
            EXPECT_EQ(e.prints[0].a[0], 5125u);
            EXPECT_EQ(e.prints[0].a[1], 5124u);
            EXPECT_EQ(e.rxFrame[0], 0xAA) << "nothing copied";
        }
    }
}

TEST(EngineOutput, XidCommandInBothForms)
{
    // In both forms LapZuConnect's first frame is an XID command, argument 2, carrying 5120 and 10
    // in the M field and zeros in the other five fields.
    for (bool stream : {false, true}) {
        LapZuEnd e;
        EndConfig c;
        c.stream = stream;
        e.Init(c);
        e.keepSentFrames = true;
        LapZuConnect(&e.lz, 1);
        ASSERT_EQ(e.sentFrames.size(), 1u);
        Bytes xid = {'M', 12, 0, 1, 0, 0, 0x00, 0x14, 0x00, 0x14, 10, 0, 10, 0};
        for (char id : {'N', 'V', 'S', 'R', 'F'})
            xid.insert(xid.end(), {u8(id), 4, 0, 0, 0, 0});
        // Datagram header 4C 41 00 00 before the XID fields; the stream form codes the same frame
        // through Stream.
        Bytes datagram = Concat({{0x4C, 0x41, 0x00, 0x00}, xid});
        EXPECT_EQ(e.sentFrames[0], stream ? Stream(LAPZU_XID, 2, xid) : datagram);
    }
}

} // namespace
