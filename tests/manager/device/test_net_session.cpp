// The session thread against the simulated unit over UDP on loopback: the
// connection, the identification, the interface choice, link loss and
// reconnection.
#include "sessionrig.h"

#include "linktestutil.h"
#include "osnet.h"
#include "simxmiunit.h"
#include "xmiheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace sessionrig;
using reportcapture::Capture;

namespace
{

class Session : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OsNetStartup()); }
    // If the unit fails to start, its last error is printed with the failed assertion.
    void StartUnit(SimUnit& unit) { ASSERT_TRUE(unit.Start()) << unit.LastError(); }
    // The rig is a fixture member, so it lives for the whole test body; tests that loop over rows
    // build a fresh rig for each row instead.
    SessionRig rig;
};

} // namespace

TEST_F(Session, IdentifiesAUnitGivenByHost)
{
    // Warnings reported anywhere during the test are collected; the end requires none, and only on
    // failure is the first one printed.
    Capture warnings;
    SimUnitConfig config = UnitConfig();
    SimUnit unit(config);
    StartUnit(unit);
    // Giving the address with the host interface means the session needs no interface dialog.
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    ASSERT_TRUE(rig.WaitLinked());
    auto& posts = rig.ui.poster;
    // The system password post comes after the identification reads, so waiting for it lets the
    // Has checks below find posts already made.
    ASSERT_TRUE(posts.WaitCount(Gc_SystemPassword, 1, 5000));

    // No dialog: the profile named the interface.
    EXPECT_TRUE(rig.ui.SelectCalls().empty());
    EXPECT_TRUE(posts.Has(Gc_DevLogLine, "* UDP port for this session: 42000"));
    EXPECT_TRUE(posts.Has(Gc_Caption, "KDR Manager V1.21 (127.0.0.2)"));
    EXPECT_TRUE(posts.Has(Gc_OpStatus, "Establishing session over IP with \"127.0.0.2\"..."));
    EXPECT_TRUE(posts.Has(Gc_ConnectionText, "UDP"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I UDP connection to address ............. 127.0.0.2"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I Hardware Version  ..................... KS.01.00.02.05"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I Serial Number     ..................... SIM0010001"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I IP Address        ..................... 127.0.0.2"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I Subnet Mask       ..................... 255.0.0.0"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I Default Gateway   ..................... 127.0.0.1"));
    EXPECT_EQ(posts.Texts(Gc_SerialNumber), std::vector<std::string>{"SIM0010001"});
    // A single device info post shows that identification ran exactly once.
    EXPECT_EQ(posts.Count(Gc_DeviceInfo), 1u);

    // The interrogation dialog went through the steps and closed.
    EXPECT_TRUE(rig.ui.HasLine(0, "UDP"));
    EXPECT_TRUE(rig.ui.HasLine(1, "Obtaining Hardware Version Info"));
    EXPECT_TRUE(rig.ui.HasLine(2, "Identification Completed"));
    // The last dialog line has index -1, the close that follows the three numbered steps.
    EXPECT_EQ(rig.ui.Lines().back().index, -1);
    EXPECT_EQ(rig.session->InterrogShown.load(), 0u);

    // The hardware version "KS.01.00.02.05" splits into two letters and four numbers:
    // numbers[0..3] are 1, 0, 2, 5, so numbers[3] is 5.
    const TDeviceHwVersion v = GetDeviceHwVersion();
    EXPECT_EQ(v.letters[0], 'K');
    EXPECT_EQ(v.letters[1], 'S');
    EXPECT_EQ(v.numbers[3], 5u);
    u32 major = 0, minor = 0;
    rig.session->GetFirmwareVersion(major, minor);
    EXPECT_EQ(major, config.firmwareMajor);
    EXPECT_EQ(minor, config.firmwareMinor);
    EXPECT_EQ(rig.session->GetDeviceIp(), Ip(127, 0, 0, 2));
    EXPECT_EQ(rig.session->NumSlaves.load(), config.numSlaves);
    EXPECT_EQ(rig.session->LastUnitSerialNo, config.serialNumber);
    // The unit saw no malformed frames from the manager during the session.
    EXPECT_EQ(unit.ManagerNumberErrors(), 0u);

    rig.Stop();
    EXPECT_EQ(warnings.Size(), 0u) << warnings.Texts()[0];
}

TEST_F(Session, OfflineStartAsksForTheInterfaceAndAReselectConnects)
{
    SimUnit unit(UnitConfig());
    StartUnit(unit);
    rig.Start(kInterfaceOffline);
    auto& posts = rig.ui.poster;
    // Starting offline posts the offline caption and raises the interface dialog once, in the
    // normal text colour.
    ASSERT_TRUE(posts.WaitText(Gc_Caption, "KDR Manager V1.21 (offline)", 5000));
    EXPECT_TRUE(posts.Has(Gc_OpStatus, "Offline (select interface to connect)"));
    ASSERT_EQ(rig.ui.SelectCalls().size(), 1u);
    EXPECT_EQ(rig.ui.SelectCalls()[0].statusText,
              "Please select management interface for duplicator");
    EXPECT_EQ(rig.ui.SelectCalls()[0].statusColour, kClWindowTextColour);

    // The Interface menu: the window stores the choice, then asks.
    InterfaceType = kInterfaceUdpHost;
    // This sets the choice as the window would before asking; the reselect then links without a
    // second dialog and leaves no change flag or queued request behind.
    SetHostAddress("127.0.0.2");
    rig.session->RequestInterfaceChange();
    ASSERT_TRUE(rig.WaitLinked());
    EXPECT_EQ(rig.ui.SelectCalls().size(), 1u);
    EXPECT_EQ(InterfaceChanged.load(), 0u);
    EXPECT_EQ(rig.session->Request.Count(), 0u);
}

TEST_F(Session, AHostThatDoesNotResolveGoesOfflineWithTheReason)
{
    OsSetResolver([](const char* host, u32* ip) -> u32 {
        if (std::string(host) == "localhost") {
            *ip = Ip(127, 0, 0, 1);
            return 0;
        }
        return 11001;
    });
    SimUnit unit(UnitConfig());
    StartUnit(unit);
    rig.ui.AnswerInterface({true, kInterfaceUdpHost, "127.0.0.2"});
    rig.Start(kInterfaceUdpHost, "nosuchunit");
    ASSERT_TRUE(rig.WaitLinked());
    // The resolver hook is cleared once linked, so the stub does not reach later tests.
    OsSetResolver(nullptr);
    ASSERT_EQ(rig.ui.SelectCalls().size(), 1u);
    // The dialog names the unresolved string, in red.
    EXPECT_EQ(rig.ui.SelectCalls()[0].statusText, "Cannot resolve address string \"nosuchunit\"");
    EXPECT_EQ(rig.ui.SelectCalls()[0].statusColour, kRedColour);
    EXPECT_TRUE(rig.ui.poster.Has(Gc_OpStatus, "Connecting (UDP)..."));
}

TEST_F(Session, ReselectWhileTheLinkStartsConnectsTheNewChoiceQuietly)
{
    SimUnitConfig deaf = UnitConfig("127.0.0.2");
    deaf.faults.silentLink = true;
    SimUnit first(deaf);
    SimUnit second(UnitConfig("127.0.0.3"));
    StartUnit(first);
    StartUnit(second);
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    // Waiting for this status prefix makes the reselect happen while the link is still starting,
    // not before it.
    ASSERT_TRUE(rig.ui.poster.WaitText(Gc_OpStatus, "Establishing session over IP with", 5000));
    InterfaceType = kInterfaceUdpHost;
    SetHostAddress("127.0.0.3");
    rig.session->RequestInterfaceChange();
    ASSERT_TRUE(rig.WaitLinked());
    // The session ended up linked with the second unit at 127.0.0.3.
    EXPECT_TRUE(second.LinkActive(SIM_LINK_UDP));
    // No dialog and no red text: the operator asked for it.
    EXPECT_TRUE(rig.ui.SelectCalls().empty());
    EXPECT_FALSE(rig.ui.poster.Has(Gc_OpStatus, "Disconnected"));
    rig.Stop();
    second.Stop();
    first.Stop();
}

TEST(SessionStart, AUnitThatNeverAnswersIsReportedInTheDialog)
{
    ASSERT_TRUE(OsNetStartup());
    // Created before the unit and the rig, the clock is destroyed after both, so it outlives their
    // threads; it lets the minutes-long start limit pass within the 60 s wait.
    linktest::FastClock fast(200); // the link's start limit is minutes
    SimUnitConfig deaf = UnitConfig("127.0.0.2");
    deaf.faults.silentLink = true;
    SimUnit unit(deaf);
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    SessionRig rig;
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    ASSERT_TRUE(rig.ui.poster.WaitFor(
        [&](const std::vector<TGuiCmdEvent>&) { return !rig.ui.SelectCalls().empty(); }, 60000));
    rig.Stop();
    const sessionfake::SelectCall call = rig.ui.SelectCalls()[0];
    // rfind with position 0 checks only the prefix; the reason after the colon is left open.
    EXPECT_EQ(call.statusText.rfind("Cannot connect with \"127.0.0.2\": ", 0), 0u)
        << call.statusText;
    EXPECT_EQ(call.statusColour, kRedColour);
}

TEST_F(Session, WhatTheUnitTellsOnItsOwn)
{
    SimUnit unit(UnitConfig());
    StartUnit(unit);
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    ASSERT_TRUE(rig.WaitLinked());
    auto& posts = rig.ui.poster;

    // The text arrives in two packets: "sec" and "ond" join into "second", "\r\n\n" yields an
    // empty line, and a bare "\n" ends "bare".
    unit.SendConsoleText("first line\r\nsec");
    unit.SendConsoleText("ond\r\n\nbare\n");
    ASSERT_TRUE(posts.WaitText(Gc_DevLogLine, "bare", 5000));
    const std::vector<std::string> lines = posts.Texts(Gc_DevLogLine);
    // The search starts at "first line" because earlier device log lines from identification may
    // come first.
    const auto at = std::find(lines.begin(), lines.end(), "first line");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 4),
              (std::vector<std::string>{"first line", "second", "", "bare"}));

    const std::string boom = "card jammed";
    // The same payload is sent as an error text and as a warning text, each producing its own
    // error box.
    unit.SendPacket(SIM_ID_XMIA, Xfc_CtlReply, XMI_CTL_ERROR_TEXT, 0,
                    std::vector<u8>(boom.begin(), boom.end()));
    unit.SendPacket(SIM_ID_XMIA, Xfc_CtlReply, XMI_CTL_WARNING_TEXT, 0,
                    std::vector<u8>(boom.begin(), boom.end()));
    unit.SendPacket(SIM_ID_IPA, Xfc_IpAcp, 1, 0x105, {});
    unit.SendPacket(SIM_ID_IPA, Xfc_IpAcp, 2, 0, {});
    // Reads and settings posts are counted just before the third notice; exactly one more read and
    // at least one more settings post must follow it.
    const size_t reads = unit.CountRequests(Xfc_Svc, XMI_SVC_IP_SETTINGS);
    const size_t settings = posts.Count(Gc_IpSettings);
    unit.SendPacket(SIM_ID_IPA, Xfc_IpAcp, 3, 0, {});
    ASSERT_TRUE(posts.WaitCount(Gc_IpSettings, settings + 1, 5000));
    EXPECT_EQ(unit.CountRequests(Xfc_Svc, XMI_SVC_IP_SETTINGS), reads + 1);
    EXPECT_TRUE(posts.Has(Gc_ErrorBox, "Error received: card jammed"));
    EXPECT_TRUE(posts.Has(Gc_ErrorBox, "Warning received: card jammed"));
    EXPECT_TRUE(posts.Has(Gc_ErrorBox,
                          "IP Address conflict: another device with IP 127.0.0.2 is detected."));
    bool status = false;
    // Some link status post must carry the 0x105 value sent with the first notice.
    for (const TGuiCmdEvent& e : posts.Events())
        status |= e.code == Gc_IpLinkStatus && e.args[0] == 0x105;
    EXPECT_TRUE(status);
}

TEST(SessionLink, LossAndReconnection)
{
    ASSERT_TRUE(OsNetStartup());
    // The clock is created first so it outlives the unit and rig threads, letting the link's
    // retries run out within the wait.
    linktest::FastClock fast(8); // the link gives up after its retries
    SimUnit unit(UnitConfig());
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    SessionRig rig;
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    ASSERT_TRUE(rig.WaitLinked());
    SimFaults silent;
    silent.silentLink = true;
    // Silencing the unit mid-session makes the session lose the link.
    unit.SetFaults(silent);
    ASSERT_TRUE(rig.ui.poster.WaitText(Gc_OpStatus, "Connection Lost: ", 60000));
    EXPECT_GE(rig.ui.poster.Count(Gc_Disconnected), 1u);
    unit.SetFaults(SimFaults());
    // A second link, a second device info post and two UDP links on the unit show that
    // reconnection repeated the whole identification.
    ASSERT_TRUE(rig.WaitLinked(2, 60000));
    EXPECT_EQ(rig.ui.poster.Count(Gc_DeviceInfo), 2u);
    EXPECT_EQ(unit.LinksUp(SIM_LINK_UDP), 2u);
}

TEST_F(Session, ThePasswordReadTakesOnlyItsOwnWholeAnswer)
{
    // Only a whole answer to the session's own request yields the password; a reply addressed to
    // another request, or one claiming 5 more bytes than it carries, leaves the password empty.
    struct Row {
        const char* name;
        bool replyToError;
        i32 lengthError;
        bool taken;
    } rows[] = {{"answer", false, 0, true},
                {"another request's", true, 0, false},
                {"longer than it is", false, 5, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimUnitConfig config = UnitConfig();
        config.systemPassword = "OldPass1";
        config.faults.valueReplyToError = row.replyToError;
        config.faults.valueLengthError = row.lengthError;
        SimUnit unit(config);
        StartUnit(unit);
        // Each row builds its own unit and rig, and stops the rig before the unit.
        SessionRig rig;
        rig.Start(kInterfaceUdpHost, "127.0.0.2");
        ASSERT_TRUE(rig.WaitLinked());
        // Waiting until the unit has the variable request keeps the shorter wait below from
        // expiring before the request was even sent.
        ASSERT_TRUE(
            unit.WaitFor([&] { return unit.CountRequests(Xfc_Svc, XMI_SVC_VARIABLE) > 0; }, 5000));
        // Rows that expect no post wait only 1 s, since a missing post can only be shown by timing
        // out.
        const bool posted = rig.ui.poster.WaitCount(Gc_SystemPassword, 1, row.taken ? 5000 : 1000);
        EXPECT_EQ(posted, row.taken);
        zString password;
        rig.session->GetSystemPassword(password);
        EXPECT_STREQ(password.GetPtr(), row.taken ? "OldPass1" : "");
        rig.Stop();
        unit.Stop();
    }
}

TEST_F(Session, ACutIpReplyIsWarnedAboutAndTheSessionGoesOn)
{
    SimUnitConfig config = UnitConfig();
    // With the IP settings reply cut to 12 bytes, the session logs a warning, posts no settings
    // and still links.
    config.faults.ipReplyLength = 12;
    SimUnit unit(config);
    StartUnit(unit);
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    ASSERT_TRUE(rig.WaitLinked());
    EXPECT_TRUE(rig.ui.poster.Has(Gc_LogText, "!W Invalid IP configuration data received"));
    EXPECT_EQ(rig.ui.poster.Count(Gc_IpSettings), 0u);
}

TEST_F(Session, ConsoleTextOfEveryShape)
{
    struct Row {
        u32 kind;
    } rows[] = {{SIM_CONSOLE_BARE_LF}, {SIM_CONSOLE_ZERO_BYTE}, {SIM_CONSOLE_LONG_LINE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        SimUnitConfig config = UnitConfig();
        config.faults.consoleText = row.kind;
        SimUnit unit(config);
        StartUnit(unit);
        SessionRig rig;
        rig.Start(kInterfaceUdpHost, "127.0.0.2");
        ASSERT_TRUE(rig.WaitLinked());
        // The device log texts are read after both ends have stopped.
        rig.Stop();
        unit.Stop();
        // Whatever the unit sent, no line is longer than the buffer holds
        // and the session came up.
        for (const std::string& line : rig.ui.poster.Texts(Gc_DevLogLine))
            EXPECT_LE(line.size(), 8095u);
        if (row.kind == SIM_CONSOLE_LONG_LINE) {
            size_t longest = 0;
            for (const std::string& line : rig.ui.poster.Texts(Gc_DevLogLine))
                longest = std::max(longest, line.size());
            // For the long line, the longest text is exactly 8095 characters, so the text is kept
            // up to that limit and not dropped.
            EXPECT_EQ(longest, 8095u);
        }
    }
}
