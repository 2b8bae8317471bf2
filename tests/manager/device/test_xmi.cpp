// The XMI header and the client's receive checks, without a link: packets go
// straight into XmiAccept.
#include "reportcapture.h"
#include "txmi.h"
#include "xmiheader.h"
#include "xmiroute.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using reportcapture::Capture;
using reportcapture::StillClock;
using reportcapture::TakePosts;

namespace
{

std::vector<u8> Packet(u32 sender, u8 sequence, u16 cls, u16 function, u32 argument = 0,
                       const std::string& data = "", u8 replyTo = 0)
{
    std::vector<u8> p(XMI_HEADER_SIZE + data.size());
    XmiPutHeader(p.data(), {sender, sequence, replyTo, cls, function, argument});
    std::memcpy(p.data() + XMI_HEADER_SIZE, data.data(), data.size());
    return p;
}

struct Accepting {
    TXmi xmi{nullptr, &GuiCmdQueue};
    XmiHeader h{};
    u8 buffer[XMI_MAX_RECEIVE];
    u32 length = 0;

    bool Accept(const std::vector<u8>& p, u32 capacity = XMI_MAX_RECEIVE)
    {
        length = capacity;
        return xmi.XmiAccept(p.data(), static_cast<u32>(p.size()), h, buffer, length);
    }
};

} // namespace

TEST(XmiHeader, WireLayout)
{
    u8 b[16];
    XmiPutHeader(b, {XMI_ID_XMIA, 7, 9, Xfc_SvcReply, 0x1234, 0xA1B2C3D4});
    const u8 expected[16] = {'A', 'i', 'm',  'X',  0,    0,    7,    9,
                             4,   0,   0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(b, expected, 16), 0);
    XmiHeader h = XmiGetHeader(b, 16);
    EXPECT_EQ(h.target, XMI_ID_XMIA);
    EXPECT_EQ(h.sequence, 7);
    EXPECT_EQ(h.replyTo, 9);
    EXPECT_EQ(h.cls, Xfc_SvcReply);
    EXPECT_EQ(h.function, 0x1234);
    EXPECT_EQ(h.argument, 0xA1B2C3D4u);
    // A short packet gives only the bytes it has.
    XmiHeader s = XmiGetHeader(b, 11);
    EXPECT_EQ(s.cls, Xfc_SvcReply);
    EXPECT_EQ(s.function, 0x34);
    EXPECT_EQ(s.argument, 0u);
    EXPECT_EQ(XMI_ID_IPA, u32('I' << 16 | 'p' << 8 | 'A'));
    EXPECT_EQ(XmiNextSequence(254), 255);
    EXPECT_EQ(XmiNextSequence(255), 1);
}

TEST(XmiAccept, ShortPacketIsWarnedAndDropped)
{
    Capture warnings;
    StillClock clock;
    Accepting a;
    std::vector<u8> p = Packet(XMI_ID_XMIA, 1, Xfc_CtlReply, 0x21);
    p.resize(12);
    EXPECT_FALSE(a.Accept(p));
    EXPECT_EQ(warnings.Count("? Bad XmiAcp packet size = 12, Class:FncCd = 0002h:0021h"), 1u);
    clock.Advance(10000); // a warning of the same kind within 10 s is only counted
    p.resize(3);
    EXPECT_FALSE(a.Accept(p));
    EXPECT_EQ(warnings.Count("? Bad XmiAcp packet size = 3, Class:FncCd = 0000h:0000h"), 1u);
}

TEST(XmiAccept, AFloodOfBadPacketsIsOneWarningPerKindAndACount)
{
    Capture warnings;
    StillClock clock;
    TakePosts();
    Accepting a;
    std::vector<u8> shortPacket = Packet(XMI_ID_XMIA, 1, Xfc_CtlReply, 0x21);
    shortPacket.resize(12);
    for (int i = 0; i < 1000; i++) {
        a.Accept(shortPacket);
        a.Accept(Packet(XmiSenderId("Qwer"), 1, Xfc_KdrM, 1));
        a.Accept(Packet(XMI_ID_XMIA, 7, Xfc_SvcReply, 1)); // 7 again and again
        a.Accept(Packet(XMI_ID_CONA, 9, Xfc_CtlReply, XMI_CTL_ECHO));
        clock.Advance(9); // under 10 s for the whole flood
    }
    EXPECT_EQ(warnings.Size(), 4u);
    EXPECT_EQ(warnings.Count("Bad 'XmiA' reply sequence 7/1"), 1u);
    EXPECT_EQ(warnings.Count("Bad 'ConA' reply sequence 9/1"), 1u);
    EXPECT_TRUE(TakePosts().empty());

    // Ten seconds after the first of each, the counts go to the global log,
    // once, as warnings.
    clock.Advance(1000);
    a.Accept(Packet(XMI_ID_KDRM, 1, Xfc_KdrM, 8));
    a.Accept(Packet(XMI_ID_KDRM, 1, Xfc_KdrM, 8));
    std::vector<std::string> lines;
    for (const TGuiCmdEvent& e : TakePosts()) {
        EXPECT_EQ(e.code, Gc_LogText);
        lines.push_back(e.text.GetPtr());
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "!W Warning repeated 999. more times within 10. s: ? Bad XmiAcp packet "
                        "size = 12, Class:FncCd = 0002h:0021h");
    EXPECT_EQ(lines[3], "!W Warning repeated 999. more times within 10. s: Bad 'ConA' reply "
                        "sequence 9/1");
    EXPECT_EQ(warnings.Size(), 4u);
    // The next one is shown again.
    a.Accept(shortPacket);
    EXPECT_EQ(warnings.Size(), 5u);

    // What is still counted when the client goes is logged then.
    {
        Accepting b;
        for (int i = 0; i < 3; i++)
            b.Accept(shortPacket);
    }
    auto posts = TakePosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(std::string(posts[0].text.GetPtr()).rfind("!W Warning repeated 2. more times", 0),
              0u);
}

TEST(XmiAccept, TheQuietPeriodRunsFromTheAnswer)
{
    StillClock clock;
    static u32 boxes;
    boxes = 0;
    // The operator takes 30 s to answer each box.
    ZuSetMessageBoxHook([](const char*, const char*, u32) {
        boxes++;
        StillClock::Advance(30000);
    });
    Accepting a;
    std::vector<u8> p = Packet(XMI_ID_XMIA, 1, Xfc_CtlReply, 0x21);
    p.resize(12);
    a.Accept(p);
    a.Accept(p);
    clock.Advance(9000);
    a.Accept(p);
    EXPECT_EQ(boxes, 1u);
    clock.Advance(1000);
    a.Accept(p);
    EXPECT_EQ(boxes, 2u);
    ZuSetMessageBoxHook(nullptr);
    TakePosts();
}

TEST(XmiAccept, DataIsCutToTheCapacity)
{
    Accepting a;
    ASSERT_TRUE(a.Accept(Packet(XMI_ID_KDRM, 1, Xfc_KdrM, 8, 0, "abcdef"), 4));
    EXPECT_EQ(a.length, 4u);
    EXPECT_EQ(std::memcmp(a.buffer, "abcd", 4), 0);
    EXPECT_EQ(a.h.target, XMI_ID_KDRM);
}

TEST(XmiAccept, NumberedSendersAreCheckedOncePerGap)
{
    Capture warnings;
    Accepting a;
    // 'XmiA' 1, 2 in step; then 5 while 3 is expected; then 6 in step again.
    for (u8 s : {1, 2})
        ASSERT_TRUE(a.Accept(Packet(XMI_ID_XMIA, s, Xfc_SvcReply, 1)));
    EXPECT_EQ(warnings.Size(), 0u);
    ASSERT_TRUE(a.Accept(Packet(XMI_ID_XMIA, 5, Xfc_SvcReply, 1)));
    ASSERT_TRUE(a.Accept(Packet(XMI_ID_XMIA, 6, Xfc_SvcReply, 1)));
    ASSERT_EQ(warnings.Size(), 1u);
    EXPECT_EQ(warnings.Texts()[0], "Bad 'XmiA' reply sequence 5/3");
    // 'ConA' has a count of its own; 'KdrM', 'KdrL' and 'IpA' are not numbered here.
    ASSERT_TRUE(a.Accept(Packet(XMI_ID_CONA, 1, Xfc_CtlReply, 1)));
    for (u32 id : {XMI_ID_KDRM, XMI_ID_KDRL, XMI_ID_IPA})
        ASSERT_TRUE(a.Accept(Packet(id, 200, Xfc_KdrM, 1)));
    EXPECT_EQ(warnings.Size(), 1u);
}

TEST(XmiAccept, NumberingWrapsPast255)
{
    Capture warnings;
    Accepting a;
    u8 s = 1;
    for (int i = 0; i < 600; i++, s = XmiNextSequence(s))
        ASSERT_TRUE(a.Accept(Packet(XMI_ID_CONA, s, Xfc_CtlReply, 101)));
    EXPECT_EQ(warnings.Size(), 0u);
    // 0 is never a number: after 255 comes 1.
    Accepting b;
    for (u8 x = 1; x != 0; x++)
        b.Accept(Packet(XMI_ID_XMIA, x, Xfc_SvcReply, 1));
    b.Accept(Packet(XMI_ID_XMIA, 0, Xfc_SvcReply, 1));
    EXPECT_EQ(warnings.Count("Bad 'XmiA' reply sequence 0/1"), 1u);
}

TEST(XmiAccept, ResetReplyRestartsTheCount)
{
    Capture warnings;
    Accepting a;
    for (u8 s : {1, 2, 3})
        a.Accept(Packet(XMI_ID_XMIA, s, Xfc_SvcReply, 1));
    // The unit restarts its numbering at a reset: its reply carries 1 while
    // the client expects 4, and the packet after it carries 2.
    a.Accept(Packet(XMI_ID_XMIA, 1, Xfc_CtlReply, XMI_CTL_RESET, 1));
    a.Accept(Packet(XMI_ID_XMIA, 2, Xfc_SvcReply, 1));
    EXPECT_EQ(warnings.Size(), 0u);
    // A request's class and function (never sent by a unit) earns no exemption.
    a.Accept(Packet(XMI_ID_XMIA, 9, Xfc_Ctl, XMI_CTL_RESET));
    EXPECT_EQ(warnings.Count("Bad 'XmiA' reply sequence 9/3"), 1u);
}

TEST(XmiAccept, UnknownSenderIsWarnedButKept)
{
    Capture warnings;
    Accepting a;
    EXPECT_TRUE(a.Accept(Packet(XmiSenderId("Qwer"), 1, Xfc_KdrM, 1)));
    EXPECT_EQ(warnings.Count("Unexpected XMI sender ID = 'Qwer' (1366779250.)"), 1u);
}

TEST(XmiAccept, ConsoleGetsTheCommandProcessorText)
{
    Accepting a;
    std::string console;
    a.xmi.SetConsoleCallback(
        [](const u8* data, u32 length, void* user) {
            static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(data), length);
        },
        &console);
    a.Accept(Packet(XMI_ID_CONA, 1, 0x55, 1, 0, "line 1\r\n"));
    a.Accept(Packet(XMI_ID_KDRM, 1, Xfc_KdrM, 8, 0, "not console"));
    a.Accept(Packet(XMI_ID_CONA, 2, 0x55, 1, 0, "line 2"));
    EXPECT_EQ(console, "line 1\r\nline 2");
}

TEST(XmiSend, DataIsCutAndTraced)
{
    TXmi xmi(nullptr);
    struct Seen {
        u32 id, length;
        u8 sequence;
    } seen{};
    xmi.SetTraceCallback(
        [](u32 id, u8 sequence, u8, u16, u16, u32, const u8*, u32 length, void* user) {
            *static_cast<Seen*>(user) = {id, length, sequence};
        },
        &seen);
    std::vector<u8> data(10300, 1);
    EXPECT_FALSE(xmi.XmiSend(0x103, 9, 0, Xfc_KdrM, 1, 0, data.data(), 10300));
    EXPECT_EQ(seen.id, 0x103u);
    EXPECT_EQ(seen.sequence, 9);
    EXPECT_EQ(seen.length, XMI_MAX_SEND_DATA);
}

TEST(XmiEvents, InterfaceCardText)
{
    EXPECT_STREQ(TXmi::XmiEventText(XMI_ID_KDRL, Xfc_KdrM, 100, 0x00050002).GetPtr(),
                 "Interface Card detected: 3/5");
    EXPECT_EQ(TXmi::XmiEventText(XMI_ID_KDRM, Xfc_KdrM, 100, 1).GetLen(), 0u);
    EXPECT_EQ(TXmi::XmiEventText(XMI_ID_KDRL, Xfc_KdrM, 99, 1).GetLen(), 0u);
}

// Rows keyed by sender and class: the first that matches wins, a row of any
// class stands behind the rows of one class, and nothing else matches.
TEST(XmiRoutes, FirstMatchingRowBySenderAndClass)
{
    static constexpr XmiRoute<int> table[] = {
        {XMI_ID_KDRM, Xfc_KdrM, 1},
        {XMI_ID_KDRM, Xfc_Image, 2},
        {XMI_ID_KDRM, XMI_ANY_CLASS, 3},
        {XMI_ID_IPA, Xfc_IpAcp, 4},
    };
    struct Case {
        u32 sender;
        u32 cls;
        int action; // 0: no row
    } cases[] = {
        {XMI_ID_KDRM, Xfc_KdrM, 1},        {XMI_ID_KDRM, Xfc_Image, 2},
        {XMI_ID_KDRM, Xfc_SvcReply, 3},    {XMI_ID_IPA, Xfc_IpAcp, 4},
        {XMI_ID_IPA, Xfc_KdrM, 0},         {XMI_ID_XMIA, Xfc_KdrM, 0},
        {XmiSenderId("Kdr"), Xfc_KdrM, 0},
    };
    for (const Case& c : cases) {
        const XmiRoute<int>* row = XmiFindRoute(table, c.sender, c.cls);
        EXPECT_EQ(row ? row->action : 0, c.action) << std::hex << c.sender << " " << c.cls;
    }
}
