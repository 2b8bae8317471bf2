// The USB search over libVokFtdiSim.so against simulated units, one per
// listed device, with the session and the window faked.
#include "deliverables.h"
#include "linktestutil.h"
#include "reportcapture.h"
#include "searchfake.h"
#include "simunit.h"
#include "testdir.h"
#include "usbsearch.h"
#include "xmiheader.h"

#include "kdrglobals.h"
#include "osclock.h"
#include "tpublishedsettings.h"
#include "zusbf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using reportcapture::Capture;

namespace
{

const char kHardware[] = "KS.01.00.02.05";

class UsbSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppClosing = 0;
        InterfaceChanged = 0;
        PublishedSettings.lapdLog = false;
        setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
        setenv("KDR_FTDI_SIM_DEVICES", "", 1);
    }
    void TearDown() override
    {
        for (auto& u : units)
            u->Stop();
        unsetenv("KDR_FTDI_SIM_DEVICES");
    }

    // A device in the list, with a unit behind it unless faults say none.
    SimUnit* AddDevice(const std::string& serial, u32 serialNumber,
                       const std::string& description = "KDR Duplicator",
                       const std::string& id = std::string(), const SimFaults* faults = nullptr,
                       bool unit = true)
    {
        const std::string socket = dir.Path() + "/" + std::to_string(entries.size()) + ".sock";
        entries += (entries.empty() ? "" : ";") + serial + "|" + description + "|" + socket +
                   (id.empty() ? "" : "|" + id);
        setenv("KDR_FTDI_SIM_DEVICES", entries.c_str(), 1);
        if (!unit)
            return nullptr;
        SimUnitConfig c;
        c.udpAddress.clear();
        c.ftdiSocket = socket;
        c.serialNumber = serialNumber;
        if (faults)
            c.faults = *faults;
        units.push_back(std::make_unique<SimUnit>(c));
        EXPECT_TRUE(units.back()->Start()) << units.back()->LastError();
        return units.back().get();
    }

    void Search(u32 lastUnitSerialNo = 0)
    {
        TUsbSearch search(host);
        search.Search(lastUnitSerialNo, result);
    }
    static std::string Line(const std::string& serial)
    {
        return std::string(kHardware) + "  S/N:" + serial;
    }
    std::vector<std::string> Boxes() const { return host.poster.Texts(Gc_ErrorBox); }
    // The probe transports were each cleared again.
    void ExpectProbesCleared(size_t probed)
    {
        ASSERT_EQ(host.probes.size(), 2 * probed);
        for (size_t i = 0; i < host.probes.size(); i += 2) {
            EXPECT_NE(host.probes[i], nullptr);
            EXPECT_EQ(host.probes[i + 1], nullptr);
        }
    }

    TestDir dir{"kdr-usbsearch"};
    std::string entries;
    std::vector<std::unique_ptr<SimUnit>> units;
    searchfake::Host host;
    TSearchResult result;
};

u32 sleptMs = 0;

TEST_F(UsbSearch, NoDeviceFindsNothingAndWaits)
{
    OsSetSleepHook([](uint32_t ms) { sleptMs += ms; });
    Search();
    OsSetSleepHook(nullptr);
    EXPECT_EQ(sleptMs, 100u);
    EXPECT_EQ(result.unitSerial[0], 0);
    EXPECT_EQ(host.ui.clears, 1u);
    EXPECT_TRUE(host.ui.lines.empty());
    EXPECT_TRUE(host.ui.offered.empty());
    EXPECT_TRUE(host.probes.empty());
    // Only the closing line: the dialog never opened.
    ASSERT_EQ(host.interrogation.size(), 1u);
    EXPECT_EQ(host.interrogation[0].first, -1);
}

TEST_F(UsbSearch, OneUnitIsIdentifiedAndTaken)
{
    SimUnit* other = AddDevice("A1B2", 1, "FT232R USB UART", "04036001");
    SimUnit* unit = AddDevice("KD000123", 10001);
    result.allDetectedOffered = 1;
    Search();
    EXPECT_STREQ(result.unitSerial, "KD000123");
    EXPECT_EQ(host.ui.lines, std::vector<std::string>{Line("KD000123")});
    EXPECT_TRUE(host.ui.offered.empty());
    EXPECT_EQ(result.allDetectedOffered, 1u); // left alone without a choice
    EXPECT_EQ(other->LinksUp(SIM_LINK_USB), 0u);
    EXPECT_EQ(unit->LinksUp(SIM_LINK_USB), 1u);
    EXPECT_EQ(unit->CountRequests(Xfc_Ctl, XMI_CTL_ECHO), 1u);
    EXPECT_EQ(unit->Requests().at(1).packet.argument, USB_ECHO_VALUE);
    const std::vector<std::pair<i32, std::string>> lines = {
        {0, "USB"},
        {1, "Resetting External Manager Interface"},
        {2, "Interface Active"},
        {1, "Echo check"},
        {1, "Requesting Hardware Info"},
        {1, "Requesting S/N Info"},
        {2, "Identification Completed"},
        {-1, ""},
    };
    EXPECT_EQ(host.interrogation, lines);
    EXPECT_EQ(host.logsOpened, 1u);
    ExpectProbesCleared(1);
    EXPECT_TRUE(Boxes().empty());
    // The unit sees the bridge closed again.
    EXPECT_TRUE(unit->WaitFor([&] { return !unit->LinkActive(SIM_LINK_USB); }, 3000));
}

// Devices that are skipped, each before a good unit that is still found.
TEST_F(UsbSearch, DevicesThatFailAreSkipped)
{
    // The link's set-up gives up in seconds of the clock, not minutes.
    linktest::FastClock fast(10);
    SimFaults silent;
    silent.silentXmi = true;
    SimFaults deaf;
    deaf.silentLink = true;
    SimFaults noEcho;
    noEcho.errorClass = Xfc_Ctl;
    noEcho.errorFunction = XMI_CTL_ECHO;
    SimFaults noSerial;
    noSerial.errorClass = Xfc_Svc;
    noSerial.errorFunction = XMI_SVC_SERIAL;
    SimFaults version2;
    version2.xmiVersion = 2;
    struct Row {
        const char* name;
        const SimFaults* faults;
        bool unit;     // a unit listens behind the device
        bool holdOpen; // another opener has the device
        std::vector<std::string> boxes;
    } rows[] = {
        {"no answer to the reset", &silent, true, false, {}},
        {"no link", &deaf, true, false, {}},
        {"no echo", &noEcho, true, false, {}},
        {"no serial number", &noSerial, true, false, {}},
        {"version code 2", &version2, true, false, {"Device XMI version code mismatch 2/1"}},
        {"open elsewhere", nullptr, true, true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.poster.Clear();
        AddDevice("BAD1", 7, "KDR Duplicator", "", r.faults, r.unit);
        AddDevice("GOOD2", 8);
        std::unique_ptr<zUsbF> holder;
        if (r.holdOpen) {
            holder = std::make_unique<zUsbF>();
            holder->quiet = 1;
            ASSERT_EQ(holder->Open(reinterpret_cast<uintptr_t>("BAD1"), ZU_USBF_BY_SERIAL), 1u);
        }
        Capture warnings;
        Search();
        EXPECT_STREQ(result.unitSerial, "GOOD2");
        EXPECT_EQ(host.ui.lines, std::vector<std::string>{Line("GOOD2")});
        EXPECT_EQ(Boxes(), r.boxes);
        EXPECT_EQ(warnings.Size(), 0u);
        holder.reset();
        units.clear();
        entries.clear();
    }
}

TEST_F(UsbSearch, TwoUnitsAndTheUnitOfThePreviousSession)
{
    SimUnit* first = AddDevice("KD1", 501);
    SimUnit* second = AddDevice("KD2", 502);
    const std::vector<std::string> both = {Line("KD1"), Line("KD2")};

    // No previous unit: the operator chooses, the all-detected box unusable.
    host.ui.script = {{1, true}};
    result.allDetectedOffered = 1;
    Search(0);
    ASSERT_EQ(host.ui.offered, std::vector<bool>{false});
    EXPECT_EQ(host.ui.shownLines[0], both);
    EXPECT_STREQ(result.unitSerial, "KD2");
    EXPECT_EQ(result.allDetectedOffered, 0u);
    EXPECT_EQ(result.allDetected, 0u);
    EXPECT_EQ(host.ui.chosen, std::vector<std::string>{Line("KD2")});

    // Cancelled: no unit.
    host.ui.script = {{-1, false}};
    Search(0);
    EXPECT_EQ(result.unitSerial[0], 0);
    EXPECT_EQ(host.ui.offered.size(), 2u);

    // The previous unit first: only it is probed, taken without a dialog.
    const u64 secondLinks = second->LinksUp(SIM_LINK_USB);
    Search(501);
    EXPECT_STREQ(result.unitSerial, "KD1");
    EXPECT_EQ(host.ui.lines, std::vector<std::string>{Line("KD1")});
    EXPECT_EQ(second->LinksUp(SIM_LINK_USB), secondLinks);
    EXPECT_EQ(host.ui.offered.size(), 2u);

    // The previous unit second: both listed, it is taken without a dialog.
    Search(502);
    EXPECT_STREQ(result.unitSerial, "KD2");
    EXPECT_EQ(host.ui.lines, both);
    EXPECT_EQ(host.ui.offered.size(), 2u);
    EXPECT_EQ(first->LinksUp(SIM_LINK_USB), 4u);
}

// The device list as the FT library gives it: a ':' in a description stays
// in it, the serial loses its quotes.
TEST_F(UsbSearch, ColonsInDescriptions)
{
    SimUnit* other = AddDevice("X9", 1, "Dual: RS232: B", "04036010");
    AddDevice("KD7", 77, "KDR: Duplicator: port A");
    Search();
    EXPECT_STREQ(result.unitSerial, "KD7");
    EXPECT_EQ(host.ui.lines, std::vector<std::string>{Line("KD7")});
    EXPECT_EQ(other->LinksUp(SIM_LINK_USB), 0u);
    EXPECT_TRUE(host.poster.Texts(Gc_OpStatus).empty());
}

} // namespace
