/*
 * Checks the packet dump format and the masking of secrets in packets. A sent packet is framed by
 * FC 01 and FC 02 and a received one is stored bare; in both, every FC byte inside the packet is
 * doubled. The decoder undoes this and joins received records that follow each other into one
 * item. The second part feeds hand-built XMI packets to MaskPacketSecrets and checks exactly which
 * byte range becomes PACKET_MASK_BYTE.
 */
#include "dumpdecoder.h"
#include "dumprecord.h"
#include "packetmask.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using Bytes = std::vector<uint8_t>;

// Sizes the buffer by DumpRecordCapacity, then trims it to the length that BuildDumpRecord
// reports.
Bytes Record(const Bytes& packet, bool sent)
{
    Bytes out(DumpRecordCapacity(static_cast<u32>(packet.size())));
    out.resize(BuildDumpRecord(packet.data(), static_cast<u32>(packet.size()), sent, out.data()));
    return out;
}

TEST(DumpRecord, SentAndReceivedPacketsAndTheirRoundTrip)
{
    struct Row {
        Bytes packet;
        bool sent;
        Bytes record;
    } rows[] = {
        {{0x41, 0x42, 0xFC, 0x43}, true, {0xFC, 0x01, 0x41, 0x42, 0xFC, 0xFC, 0x43, 0xFC, 0x02}},
        {{0x41, 0x42, 0xFC, 0x43}, false, {0x41, 0x42, 0xFC, 0xFC, 0x43}},
        {{0xFC, 0xFC}, true, {0xFC, 0x01, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0x02}},
        {{0x01, 0x02}, false, {0x01, 0x02}},
        {{}, true, {0xFC, 0x01, 0xFC, 0x02}},
    };
    for (const Row& r : rows) {
        Bytes rec = Record(r.packet, r.sent);
        EXPECT_EQ(r.record, rec);
        EXPECT_LE(rec.size(), DumpRecordCapacity(static_cast<u32>(r.packet.size())));
        std::vector<DumpItem> items;
        ASSERT_TRUE(DecodeDump(rec, &items));
        // An empty received packet yields an empty record, which decodes to no item at all.
        if (r.packet.empty() && !r.sent) {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(r.sent, items[0].sent);
        EXPECT_EQ(r.packet, items[0].bytes);
    }
    // The worst case fills the capacity exactly.
    Bytes all(100, 0xFC);
    // 100 FC bytes sent double to 200 and gain four framing bytes, making 204, which must equal
    // the capacity.
    EXPECT_EQ(DumpRecordCapacity(100), Record(all, true).size());
}

// Received records carry no framing, so {1,2} and {3,FC} decode as one item, and the sent {9}
// separates them from {4}. The doubled FC is undone on the way.
TEST(DumpRecord, ReceivedPacketsRunTogetherBetweenSentOnes)
{
    Bytes stream;
    for (auto [packet, sent] :
         {std::pair<Bytes, bool>{{1, 2}, false}, {{3, 0xFC}, false}, {{9}, true}, {{4}, false}}) {
        Bytes r = Record(packet, sent);
        stream.insert(stream.end(), r.begin(), r.end());
    }
    std::vector<DumpItem> items;
    ASSERT_TRUE(DecodeDump(stream, &items));
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ((Bytes{1, 2, 3, 0xFC}), items[0].bytes);
    EXPECT_TRUE(items[1].sent);
    EXPECT_EQ(Bytes{9}, items[1].bytes);
    EXPECT_EQ(Bytes{4}, items[2].bytes);
}

// An XMI packet: header with class and function, then the data.
Bytes Xmi(u16 cls, u16 fn, const Bytes& data)
{
    Bytes p(16, 0);
    p[8] = static_cast<uint8_t>(cls);
    p[9] = static_cast<uint8_t>(cls >> 8);
    p[10] = static_cast<uint8_t>(fn);
    p[11] = static_cast<uint8_t>(fn >> 8);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}
void Put32(Bytes& b, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes Text(const char* s, bool zero)
{
    Bytes b(s, s + strlen(s));
    if (zero)
        b.push_back(0);
    return b;
}
// A variable write or read request: name, 0, type, mode, size, value.
Bytes Variable(const char* name, u32 mode, const Bytes& value, u32 size)
{
    // The masked offsets follow from this layout: the 16-byte header, "System_Password" with its
    // zero (16 bytes), and three words put the value at 44.
    Bytes d = Text(name, true);
    Put32(d, 1);
    Put32(d, mode);
    Put32(d, size);
    d.insert(d.end(), value.begin(), value.end());
    return d;
}
// The unit's value reply: name, 0, a word, length, text.
Bytes Reply(const char* name, const Bytes& text, u32 length)
{
    // With two words after the name, a reply's text for "System_Password" starts at 40.
    Bytes d = Text(name, true);
    Put32(d, 0);
    Put32(d, length);
    d.insert(d.end(), text.begin(), text.end());
    return d;
}

TEST(PacketMask, BlanksPasswordValuesAndModuleKeysOnly)
{
    const Bytes secret = Text("Secret12", true); // 8 characters and the zero
    const Bytes key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Row {
        const char* what;
        Bytes packet;
        bool sent;
        u32 maskedFrom, maskedCount; // offsets in the packet; count 0: unchanged
    } rows[] = {
        {"password write", Xmi(3, 11, Variable("System_Password", 6, secret, 9)), true, 44, 9},
        {"password read", Xmi(3, 11, Variable("System_Password", 3, Bytes(4, 0), 4)), true, 44, 4},
        {"password reply", Xmi(4, 10, Reply("System_Password", Text("Secret12", false), 8)), false,
         40, 8},
        // A size beyond the packet masks what is there, nothing past it.
        {"reply longer than packet", Xmi(4, 10, Reply("System_Password", Text("Sec", false), 200)),
         false, 40, 3},
        // Cut inside the words after the name: all after the name goes.
        {"cut record",
         Xmi(3, 11,
             Bytes{'S', 'y', 's', 't', 'e', 'm', '_', 'P', 'a', 's', 's', 'w', 'o', 'r', 'd', 0, 6,
                   0, 0}),
         true, 32, 3},
        {"module key", Xmi(11, 8, key), true, 16, 16},
        // From the unit, function 8 of the same class is log text.
        {"log text from unit", Xmi(11, 8, Text("I log", false)), false, 0, 0},
        {"other variable", Xmi(3, 11, Variable("KDR_Verify_Count", 5, {1, 0, 0, 0}, 4)), true, 0,
         0},
        {"name prefix only", Xmi(3, 11, Variable("System_Passwords", 6, secret, 9)), true, 0, 0},
        {"other function", Xmi(3, 12, Variable("System_Password", 6, secret, 9)), true, 0, 0},
        {"header only", Xmi(11, 8, {}), true, 0, 0},
    };
    // Direction matters: class 11 function 8 is masked when sent and left alone when received.
    // Names are matched whole, so "System_Passwords" stays.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes p = r.packet;
        MaskPacketSecrets(p.data(), static_cast<u32>(p.size()), r.sent);
        for (u32 i = 0; i < p.size(); ++i) {
            // Bytes from maskedFrom up to maskedFrom + maskedCount must be the mask byte, and all
            // others must be the original. The cut record masks bytes 32 to 34, the three bytes
            // after the name.
            bool masked = i >= r.maskedFrom && i < r.maskedFrom + r.maskedCount;
            EXPECT_EQ(masked ? PACKET_MASK_BYTE : r.packet[i], p[i]) << "byte " << i;
        }
    }
    // Shorter than a header: left alone.
    Bytes tiny = {3, 0, 11};
    // Three bytes are fewer than the 16-byte header, so nothing is changed.
    MaskPacketSecrets(tiny.data(), 3, true);
    EXPECT_EQ((Bytes{3, 0, 11}), tiny);
}

} // namespace
