// The session thread against the simulated unit over UDP on loopback: the
// connection, the identification, the interface choice, link loss and
// reconnection.
#include "sessionrig.h"

#include "osnet.h"
#include "xmiheader.h"

#include <gtest/gtest.h>

#include <string>

using namespace sessionrig;
using reportcapture::Capture;

namespace
{

class Session : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(OsNetStartup()); }
    void StartUnit(SimUnit& unit) { ASSERT_TRUE(unit.Start()) << unit.LastError(); }
    SessionRig rig;
};

} // namespace

TEST_F(Session, IdentifiesAUnitGivenByHost)
{
    Capture warnings;
    SimUnitConfig config = UnitConfig();
    SimUnit unit(config);
    StartUnit(unit);
    rig.Start(kInterfaceUdpHost, "127.0.0.2");
    ASSERT_TRUE(rig.WaitLinked());
    auto& posts = rig.ui.poster;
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
    EXPECT_EQ(posts.Count(Gc_DeviceInfo), 1u);

    // The interrogation dialog went through the steps and closed.
    EXPECT_TRUE(rig.ui.HasLine(0, "UDP"));
    EXPECT_TRUE(rig.ui.HasLine(1, "Obtaining Hardware Version Info"));
    EXPECT_TRUE(rig.ui.HasLine(2, "Identification Completed"));
    EXPECT_EQ(rig.ui.Lines().back().index, -1);
    EXPECT_EQ(rig.session->InterrogShown.load(), 0u);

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
    EXPECT_EQ(unit.ManagerNumberErrors(), 0u);

    rig.Stop();
    EXPECT_EQ(warnings.Size(), 0u) << warnings.Texts()[0];
}
