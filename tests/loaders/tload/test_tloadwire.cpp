// The UDP load protocol's datagrams.
#include "tloadwire.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Views the datagram's bytes, embedded NULs included, as a string.
std::string str(const zData& d)
{
    return std::string(reinterpret_cast<const char*>(d.Data()), d.Length());
}

TEST(TloadWire, RequestDatagrams)
{
    // The request text ends in a NUL that is counted: 31 characters plus the NUL make 32. Kind 0
    // gives LOAD and 1 gives SETUP, and an empty password leaves ",,".
    EXPECT_EQ(str(TloadRequest(0, "pw", "fw.xmd")),
              std::string("VOK_TFTP_REQUEST=LOAD,pw,fw.xmd\0", 32));
    EXPECT_EQ(str(TloadRequest(1, "", "SmRq")), std::string("VOK_TFTP_REQUEST=SETUP,,SmRq\0", 29));
}

TEST(TloadWire, DataHeaderIsBigEndian)
{
    u8 h[4];
    // Opcode 3, then block 0x0102, each as two big-endian bytes.
    TloadDataHeader(h, 0x0102);
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 3);
    EXPECT_EQ(h[2], 1);
    EXPECT_EQ(h[3], 2);
}

TEST(TloadWire, RepliesAreReadWithinTheirLength)
{
    TloadReply r;
    const u8 ack[] = {0, 4, 0x12, 0x34};
    TloadParseReply(ack, 4, r);
    EXPECT_EQ(r.opcode, 4);
    EXPECT_EQ(r.number, 0x1234);
    // A 1-byte reply is too short for an opcode: the length is kept and the opcode reads 0.
    TloadParseReply(ack, 1, r);
    EXPECT_EQ(r.length, 1u);
    EXPECT_EQ(r.opcode, 0);
    const u8 error[] = {0, 5, 0, 3, 'D', 'i', 's', 'k', '\r', '\n', 0x1b, 0xff};
    // The four bytes \r, \n, 0x1b and 0xff each show as '.'.
    TloadParseReply(error, sizeof error, r);
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(std::string(r.text.GetPtr()), "Disk....");
    const u8 stop[] = {0, 5, 0, 1, 'a', 0, 'b'};
    // The text ends at the first NUL.
    TloadParseReply(stop, sizeof stop, r);
    EXPECT_EQ(std::string(r.text.GetPtr()), "a");
}

TEST(TloadWire, BaseNameSplitsAtSlash)
{
    EXPECT_EQ(std::string(TloadBaseName("/home/op/fw.xmd").GetPtr()), "fw.xmd");
    EXPECT_EQ(std::string(TloadBaseName("fw.xmd").GetPtr()), "fw.xmd");
    // Only '/' separates folders; a backslash stays part of the name.
    EXPECT_EQ(std::string(TloadBaseName("a\\b.xmd").GetPtr()), "a\\b.xmd");
}

} // namespace
