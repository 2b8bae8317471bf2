// The simulated unit in the stream form, reached through zUsbF and
// libVokFtdiSim.so as the manager reaches it.
#include "deliverables.h"
#include "mgrlink.h"
#include "simunit.h"

#include "zucontext.h"
#include "zusbf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

class SimFtdi : public ::testing::Test
{
protected:
    SimUnitConfig config;
    std::unique_ptr<SimUnit> unit;
    std::string dir;

    void SetUp() override
    {
        char d[] = "/tmp/kdr-simftdi-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        // The unit gets no UDP address; one simulated device is listed as serial, text and socket
        // path, the serial being the one Open looks for.
        config.udpAddress.clear();
        config.ftdiSocket = dir + "/unit.sock";
        setenv("KDR_FTDI_LIBRARY", (DeliverablesDir() + "libVokFtdiSim.so").c_str(), 1);
        setenv("KDR_FTDI_SIM_DEVICES", ("SIM0010001|KDR Duplicator|" + config.ftdiSocket).c_str(),
               1);
    }
    void TearDown() override
    {
        // The unit is destroyed before its socket directory is removed.
        unit.reset();
        unsetenv("KDR_FTDI_SIM_DEVICES");
        rmdir(dir.c_str());
    }
    void Start()
    {
        unit = std::make_unique<SimUnit>(config);
        ASSERT_TRUE(unit->Start()) << unit->LastError();
    }
    static void Open(zUsbF& u)
    {
        u.quiet = 1;
        // Opening by serial returns 1 on success.
        ASSERT_EQ(u.Open(reinterpret_cast<uintptr_t>("SIM0010001"), ZU_USBF_BY_SERIAL), 1u);
    }
    // Both callbacks hold u by reference, so the link must not outlive the zUsbF it was made from.
    static MgrLink Link(zUsbF& u)
    {
        return MgrLink(
            true, [&u](const u8* b, u32 n) { u.Write(b, n, 0, 0); },
            [&u](u8* b, u32 cap, int ms) { return u.Read(b, cap, 3, u32(ms)); });
    }
};

TEST_F(SimFtdi, LinkIdentifiesAndRearmsAfterClose)
{
    Start();
    // Two rounds on one unit: LinksUp counts every USB link so far and so equals the round, and
    // after Close the link must go inactive within 2 s.
    for (u64 round = 1; round <= 2; round++) {
        zUsbF u;
        Open(u);
        MgrLink m = Link(u);
        ASSERT_TRUE(m.Up()) << round;
        EXPECT_EQ(m.Transact(0, SIM_XFC_CTL, SIM_CTL_RESET, 0), 1u);
        EXPECT_EQ(m.Transact(0, SIM_XFC_CTL, SIM_CTL_ECHO, 0xFFFF00FFu), 0xFFFF00FFu);
        SimXmiPacket serial;
        EXPECT_EQ(m.Transact(0, SIM_XFC_SVC, SIM_SVC_SERIAL, 0, {}, &serial), config.serialNumber);
        // The serial reply's argument is the number; its text follows a 4-byte word.
        EXPECT_EQ(std::string(serial.data.begin() + 4, serial.data.end()), config.serialText);
        EXPECT_TRUE(unit->LinkActive(SIM_LINK_USB));
        EXPECT_EQ(unit->LinksUp(SIM_LINK_USB), round);
        u.Close();
        EXPECT_TRUE(unit->WaitFor([&] { return !unit->LinkActive(SIM_LINK_USB); }, 2000));
    }
    // The bridge's settings reached the unit as the library sent them.
    bool baud = false;
    // At least one control the library sent is a baud setting, starting with "B ".
    for (const std::string& c : unit->FtdiControls())
        baud = baud || c.rfind("B ", 0) == 0;
    EXPECT_TRUE(baud);
}

TEST_F(SimFtdi, ShortPacketsAndSilence)
{
    // Every control reply is cut short: the echo's answer counts as one short packet, while a
    // service reply still comes through.
    config.faults.shortEvery = 1;
    config.faults.shortClass = SIM_XFC_CTL_REPLY;
    Start();
    zUsbF u;
    Open(u);
    MgrLink m = Link(u);
    ASSERT_TRUE(m.Up());
    m.Send(0, SIM_XFC_CTL, SIM_CTL_ECHO, 1);
    m.Run([&] { return m.shortPackets > 0; }, 2000);
    EXPECT_EQ(m.shortPackets, 1u);
    SimXmiPacket hw;
    EXPECT_NE(m.Transact(0, SIM_XFC_SVC, SIM_SVC_HW_VERSION, 0, {}, &hw), ~0u);

    // A silent unit lets the link die.
    SimFaults f = unit->Faults();
    f.silentLink = true;
    unit->SetFaults(f);
    // With three retries the silent unit ends the link on the retry limit within 20 s.
    m.lz.retryLimit = 3;
    EXPECT_TRUE(m.Run([&] { return m.Ended(); }, 20000));
    EXPECT_EQ(m.lz.error, u32(LAPZU_ERR_RETRY_LIMIT));
}

} // namespace
