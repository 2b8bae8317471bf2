// The discovery reply parser against a table of replies, among them the ones
// the simulated unit sends, and the unit lines and status texts it gives.
#include "discoveryreply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

constexpr u32 kSessionPort = 42000;
// 10.0.0.7, first octet in the lowest byte.
constexpr u32 kSender = 0x0700000A;

std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

DiscoveryReply Parse(const std::string& text, bool truncated = false)
{
    return ParseDiscoveryReply(reinterpret_cast<const u8*>(text.data()),
                               static_cast<u32>(text.size()), truncated, kSessionPort);
}

using V = DiscoveryVerdict;

} // namespace

TEST(DiscoveryRequest, Bytes)
{
    EXPECT_EQ(std::memcmp(kDiscoveryRequest, "VOK_ENUM_REQUEST", 17), 0);
    EXPECT_EQ(kDiscoveryRequest[16], 0);
}

TEST(DiscoveryReply, Verdicts)
{
    struct Row {
        const char* text;
        V verdict;
    } rows[] = {
        // As the simulated unit answers: free, held by us, held by another.
        {"VOK_ENUM_REPLY=16777343,KDR1-SIM,SIM0001,USB:0,UDP:20070:0:0", V::Free},
        {"VOK_ENUM_REPLY=16777343,KDR1,S1,USB:0,UDP:20070:16777343:42000", V::Free},
        {"VOK_ENUM_REPLY=16777343,KDR1,S1,USB:0,UDP:20070:16777343:42001", V::Busy},
        {"VOK_ENUM_REPLY=16777343,KDR1,S1,USB:0,UDP:20070:33554559:42000", V::Busy},
        // Held over USB: busy even when the UDP session is ours.
        {"VOK_ENUM_REPLY=16777343,KDR1,S1,USB:16,UDP:20070:16777343:42000", V::Busy},
        {"VOK_ENUM_REPLY=1,KDR1,S1,USB:0x10,UDP:x:0:0", V::Busy},
        {"VOK_ENUM_REPLY=1,KDR1,S1,USB:0,UDP:x:0:7", V::Busy},
        // Either part missing.
        {"VOK_ENUM_REPLY=1,KDR1,S1,UDP:x:0:0", V::NotEnoughInfo},
        {"VOK_ENUM_REPLY=1,KDR1,S1,USB:0", V::NotEnoughInfo},
        {"VOK_ENUM_REPLY=1,KDR1,S1", V::NotEnoughInfo},
        // Number forms of the library's reading; an empty number is 0.
        {"VOK_ENUM_REPLY=7Fh,KDR1,S1,USB:,UDP::7Fh:42000", V::Free},
        {"VOK_ENUM_REPLY=,N,S,USB:0,UDP:::", V::Free},
        // A mask bit other than busy.
        {"VOK_ENUM_REPLY=1,KDR1,S1,USB:0xEF,UDP:a:0:0", V::Free},
        // Not a unit's reply.
        {"", V::NotAUnit},
        {"VOK_ENUM_REQUEST", V::NotAUnit},
        {" VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:0:0", V::NotAUnit},
        {"vok_enum_reply=1,N,S,USB:0,UDP:a:0:0", V::NotAUnit},
        // Malformed: every field the parser needs.
        {"VOK_ENUM_REPLY=1", V::Malformed},
        {"VOK_ENUM_REPLY=1.2.3.4,N,S,USB:0,UDP:a:0:0", V::Malformed},
        {"VOK_ENUM_REPLY=1,KDR1", V::Malformed},
        {"VOK_ENUM_REPLY=1,N,S,USB:busy,UDP:a:0:0", V::Malformed},
        {"VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a", V::Malformed},
        {"VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:0", V::Malformed},
        {"VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:x:0", V::Malformed},
        // The port is all the rest: an item after it does not read.
        {"VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:0:0,X:1", V::Malformed},
        {"VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:0:99999999999", V::Malformed},
    };
    for (const Row& r : rows) {
        DiscoveryReply d = Parse(r.text);
        EXPECT_EQ(d.verdict, r.verdict) << r.text;
        EXPECT_EQ(d.verdict == V::Malformed, d.reason.GetLen() != 0) << r.text;
    }
}

TEST(DiscoveryReply, Fields)
{
    DiscoveryReply d =
        Parse("VOK_ENUM_REPLY=16777343,KDR1-SIM,SIM0001,more,USB:0,UDP:20070:16777343:42000");
    EXPECT_EQ(d.remoteIp, 16777343u);
    EXPECT_EQ(S(d.hwName), "KDR1-SIM");
    EXPECT_EQ(S(d.serial), "SIM0001");
    EXPECT_TRUE(d.usbSeen && d.udpSeen);
    EXPECT_EQ(d.peerIp, 16777343u);
    EXPECT_EQ(d.peerPort, 42000u);
    EXPECT_TRUE(d.udpBusy);
    EXPECT_FALSE(d.usbBusy);

    // The serial runs to the end when no further comma follows.
    EXPECT_EQ(S(Parse("VOK_ENUM_REPLY=1,N,TAILSERIAL").serial), "TAILSERIAL");
    // "USB:" inside the name is the first occurrence, and is taken.
    d = Parse("VOK_ENUM_REPLY=1,USB:16,S,USB:0,UDP:a:0:0");
    EXPECT_EQ(d.usbMask, 16u);
    EXPECT_EQ(d.verdict, V::Busy);
}

TEST(DiscoveryReply, MalformedReasonsQuoteTheReply)
{
    const char* text = "VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:0:0,X:1";
    EXPECT_EQ(S(Parse(text).reason),
              std::string("Cannot parse UDP port in string \"") + text + "\"");
    EXPECT_EQ(S(Parse("VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a").reason),
              "Cannot find the first ':' after \"UDP:\"");
    EXPECT_EQ(S(Parse("VOK_ENUM_REPLY=1").reason),
              "Cannot find ',' after remote IP in reply \"VOK_ENUM_REPLY=1\"");
}

TEST(DiscoveryReply, LengthsAndZeroBytes)
{
    std::string good = "VOK_ENUM_REPLY=1,N,S,USB:0,UDP:a:0:0";
    EXPECT_EQ(Parse(good, true).verdict, V::Truncated);

    // 511 bytes are read whole; one more is a truncated datagram.
    std::string padded = "VOK_ENUM_REPLY=1,N," + std::string(511 - 35, 'S') + ",USB:0,UDP:a:0:0";
    ASSERT_EQ(padded.size(), 511u);
    EXPECT_EQ(Parse(padded).verdict, V::Free);
    EXPECT_EQ(Parse(padded + "0").verdict, V::Truncated);

    // The text ends at the first zero byte; what follows is not read.
    std::string zeroed = good + std::string(1, '\0') + ",USB:16";
    EXPECT_EQ(Parse(zeroed).verdict, V::Free);
    std::string early = "VOK_ENUM_REPLY=1,N" + std::string(1, '\0') + ",S,USB:0,UDP:a:0:0";
    EXPECT_EQ(Parse(early).verdict, V::Malformed);
}

TEST(DiscoveryReply, UnitLineAndStatus)
{
    DiscoveryReply d = Parse("VOK_ENUM_REPLY=1,KDR1-SIM,SIM0001,USB:0,UDP:a:0:0");
    // The address is the datagram's sender, not a field of the reply.
    EXPECT_EQ(S(DiscoveryUnitLine(d, kSender)), "KDR1-SIM S/N:SIM0001 at 10.0.0.7");
    EXPECT_EQ(DiscoveryStatusText(d, kSender).GetLen(), 0u);

    struct Row {
        const char* text;
        bool truncated;
        const char* status;
    } rows[] = {
        {"VOK_ENUM_REPLY=1,N,S,USB:16,UDP:a:0:0", false,
         "No available units found (UDP busy at 10.0.0.7)"},
        {"VOK_ENUM_REPLY=1,N,S,USB:0", false,
         "No available units found (not enough info on 10.0.0.7)"},
        {"HELLO", false, "Ignored a reply from 10.0.0.7: not a KDR unit"},
        {"VOK_ENUM_REPLY=1,N,S,USB:0", true,
         "Ignored a reply from 10.0.0.7: reply longer than 511 bytes"},
        {"VOK_ENUM_REPLY=x,N,S", false,
         "Ignored a reply from 10.0.0.7: Cannot parse remote IP in reply "
         "\"VOK_ENUM_REPLY=x,N,S\""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(S(DiscoveryStatusText(Parse(r.text, r.truncated), kSender)), r.status);
}
