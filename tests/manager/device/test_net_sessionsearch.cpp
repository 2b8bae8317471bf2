// The session with its searches: units found by UDP discovery in the network
// namespace, and over USB through the simulated FT library, to a session
// that serves requests and saves the master image over that link.
#include "sessionrig.h"

#include "deliverables.h"
#include "osnet.h"
#include "xmivariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace sessionrig;
using reportcapture::Capture;

namespace
{

// Cuts the wait for further discovery answers to 100 ms, which keeps each search round short.
TSessionConfig FastDiscovery()
{
    TSessionConfig c;
    c.discoverySilenceMs = 100;
    return c;
}

// A unit that answers discovery, with its serial number also given as text. For example, 10001
// gives "SIM10001".
SimUnitConfig DiscoverableUnit(const std::string& address, u32 serialNumber)
{
    SimUnitConfig c = UnitConfig(address);
    c.discoveryPort = 20069;
    c.serialNumber = serialNumber;
    c.serialText = "SIM" + std::to_string(serialNumber);
    return c;
}

class Search : public ::testing::Test
{
protected:
    // Only the network layer is set up here. Each test starts its own units and its own search.
    void SetUp() override { ASSERT_TRUE(OsNetStartup()); }
    SessionRig rig;
};

class Usb : public ::testing::Test
{
protected:
    // Points the session at the simulated FT library. It also lists one device for it: serial
    // FT0001, a description, and the socket in the test's directory that the unit will serve.
    void SetUp() override
    {
        setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
        socket_ = dir.Path() + "/unit.sock";
        setenv("KDR_FTDI_SIM_DEVICES", ("FT0001|KDR Duplicator|" + socket_).c_str(), 1);
    }
    // Stops the session first and then the unit. It clears both variables so that later tests do
    // not load the simulated library.
    void TearDown() override
    {
        rig.Stop();
        if (unit)
            unit->Stop();
        unsetenv("KDR_FTDI_SIM_DEVICES");
        unsetenv("KDR_FTDI_LIBRARY");
    }
    // The unit gets no UDP address and no discovery port, so the FT socket is its only link.
    // cardPath, when given, is the card image it serves.
    void Link(const std::string& cardPath = "")
    {
        SimUnitConfig c;
        c.udpAddress.clear();
        c.discoveryPort = 0;
        c.ftdiSocket = socket_;
        c.cardImage = cardPath;
        unit = std::make_unique<SimUnit>(c);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
        rig.Start(kInterfaceUsb);
        ASSERT_TRUE(rig.WaitLinked());
    }

    TestDir dir{"sessionusb"};
    std::string socket_;
    SessionRig rig;
    std::unique_ptr<SimUnit> unit;
};

} // namespace

TEST_F(Search, OneUnitIsTakenWithoutAChoice)
{
    SimUnit unit(DiscoverableUnit("127.0.0.2", 10001));
    ASSERT_TRUE(unit.Start()) << unit.LastError();
    rig.Start(kInterfaceUdpSearch, "", FastDiscovery());
    ASSERT_TRUE(rig.WaitLinked());
    auto& posts = rig.ui.poster;
    // The caption names the interface in use, and the status shows that a single found unit was
    // connected without the choice dialog.
    EXPECT_TRUE(posts.Has(Gc_Caption, "KDR Manager V1.21 (auto-UDP)"));
    EXPECT_TRUE(posts.Has(Gc_OpStatus, "Searching local network (UDP)..."));
    EXPECT_TRUE(posts.Has(Gc_OpStatus, "Establishing session over IP with \"127.0.0.2\"..."));
    EXPECT_EQ(rig.ui.ChooseCalls(), 0u);
    EXPECT_EQ(rig.session->UnitIp.load(), Ip(127, 0, 0, 2));
}

TEST_F(Search, TwoUnitsAreChosenFromAndTheChoiceIsConnected)
{
    SimUnit a(DiscoverableUnit("127.0.0.2", 10001));
    SimUnit b(DiscoverableUnit("127.0.0.3", 10002));
    ASSERT_TRUE(a.Start()) << a.LastError();
    ASSERT_TRUE(b.Start()) << b.LastError();
    rig.ui.AnswerChoice({1, true});
    rig.Start(kInterfaceUdpSearch, "", FastDiscovery());
    ASSERT_TRUE(rig.WaitLinked());
    EXPECT_EQ(rig.ui.ChooseCalls(), 1u);
    // The list is in the order the answers came: the second line names the
    // unit the operator took.
    ASSERT_EQ(rig.ui.UnitLines().size(), 2u);
    // Which unit appears on the second line depends on the order the answers came, so the test
    // reads it from the line text.
    const bool second = rig.ui.UnitLines()[1].find(" at 127.0.0.3") != std::string::npos;
    SimUnit& chosen = second ? b : a;
    SimUnit& other = second ? a : b;
    EXPECT_TRUE(chosen.LinkActive(SIM_LINK_UDP));
    EXPECT_FALSE(other.LinkActive(SIM_LINK_UDP));
    EXPECT_EQ(rig.session->GetAllDetected(), 1u);
    EXPECT_EQ(rig.session->AllDetectedOffered.load(), 1u);
    // The choice list holds three entries: the all-detected entry followed by both units.
    EXPECT_EQ(rig.ui.Chosen().size(), 3u); // "<All detected>" and both units
}

TEST_F(Search, NoUnitAtFirstAsksAgainWithTheReasonThenSearchesQuietly)
{
    // The dialog is cancelled: the searches go on without asking again.
    rig.Start(kInterfaceUdpSearch, "", FastDiscovery());
    // Four captions mean four search rounds have passed. Only the first of them asked the
    // operator, giving the reason in red.
    ASSERT_TRUE(rig.ui.poster.WaitCount(Gc_Caption, 4, 20000));
    rig.Stop();
    const std::vector<sessionfake::SelectCall> calls = rig.ui.SelectCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].statusText, "KDR device not found");
    EXPECT_EQ(calls[0].statusColour, kRedColour);
}

TEST_F(Usb, IdentifiesServesAndSavesTheImage)
{
    Capture warnings;
    // 400 blocks of card data, written as the image the unit serves. The saved file must match it
    // byte for byte.
    const std::vector<u8> card = CardBytes(400);
    const std::string cardPath = dir.Path() + "/card.img", imagePath = dir.Path() + "/m.img";
    WriteFile(cardPath, card);
    Link(cardPath);
    auto& posts = rig.ui.poster;
    EXPECT_TRUE(posts.Has(Gc_Caption, "KDR Manager V1.21 (USB)"));
    EXPECT_TRUE(posts.Has(Gc_ConnectionText, "USB"));
    EXPECT_TRUE(posts.Has(Gc_LogText, "I USB Drv/Lib Version ................... "));
    EXPECT_STREQ(rig.session->GetUnitSerial(), "FT0001");
    EXPECT_TRUE(unit->LinkActive(SIM_LINK_USB));

    rig.session->RequestSetSystemPassword("usbpass");
    ASSERT_TRUE(unit->WaitFor([&] { return !unit->VariableWrites().empty(); }, 5000));
    EXPECT_EQ(unit->VariableWrites()[0].record.name, kSystemPasswordName);

    // Three blocks a request over USB: 400 blocks are 134 requests.
    const u32 asked = unit->CountRequests(Xfc_KdrM, Kd_ImageRequest);
    rig.session->RequestMasterImageSave();
    ASSERT_TRUE(posts.WaitCount(Gc_MasterCardInfo, 1, 5000));
    // Asks for the whole range, from 0 to the end the unit reported with the master card info.
    rig.session->SetImageRange(0, rig.session->GetImageEnd());
    rig.session->RequestMasterImageFile(imagePath.c_str());
    ASSERT_TRUE(posts.WaitCount(Gc_ImageSaveEnded, 1, 30000));
    EXPECT_EQ(ReadBytes(imagePath), card);
    // 400 / 3 rounds up to 134: 133 requests carry 399 blocks and one more request carries the
    // last block.
    EXPECT_EQ(unit->CountRequests(Xfc_KdrM, Kd_ImageRequest) - asked, 134u);
    // The whole session over USB must not raise a single warning.
    EXPECT_EQ(warnings.Size(), 0u);
}

TEST_F(Usb, AnUnpluggedUnitIsALostConnection)
{
    Link();
    unit->FtdiUnplug();
    // A failed read is the lost connection's box; a write that fails first
    // shows the channel's own text as a warning. Either way the session
    // searches again.
    auto& posts = rig.ui.poster;
    ASSERT_TRUE(posts.WaitFor(
        [&](const std::vector<TGuiCmdEvent>& events) {
            bool lost = false;
            for (const TGuiCmdEvent& e : events)
                lost |= e.code == Gc_ErrorBox &&
                        std::string(e.text.GetPtr()) == "Connection to KDR1 is lost";
            // Either outcome is enough to pass the wait: the lost-connection box, or any warning
            // at all.
            return lost || !rig.ui.Warnings().empty();
        },
        20000));
    EXPECT_TRUE(posts.Has(Gc_OpStatus, "Connection Lost"));
    for (const std::string& w : rig.ui.Warnings())
        EXPECT_EQ(w.rfind("Could not write to the UsbF", 0), 0u) << w;
    // A second caption marks the search that follows the loss.
    EXPECT_TRUE(posts.WaitCount(Gc_Caption, 2, 20000)); // the next search
}

TEST(UsbLibrary, WithoutTheFtLibraryTheSessionWaitsForAnotherInterface)
{
    // A library path that cannot be loaded, so the USB interface has no driver to use.
    setenv("KDR_FTDI_LIBRARY", "/nonexistent/libVokFtdi.so", 1);
    SessionRig rig;
    rig.Start(kInterfaceUsb);
    ASSERT_TRUE(rig.ui.poster.WaitText(Gc_ConnectionText, "No DLL", 5000));
    EXPECT_TRUE(rig.ui.poster.WaitText(Gc_ErrorBox, "No USB drivers or DLL detected.", 5000));
    // Offline needs no library, and the interface change lets the session leave its wait for
    // another interface.
    InterfaceType = kInterfaceOffline;
    rig.session->RequestInterfaceChange();
    EXPECT_TRUE(rig.ui.poster.WaitText(Gc_OpStatus, "Offline (select interface to connect)", 5000));
    rig.Stop();
    unsetenv("KDR_FTDI_LIBRARY");
}
