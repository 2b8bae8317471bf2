// The link thread, transport and XMI client against the simulated unit over
// UDP on loopback (inside the test's network namespace).
#include "kdrglobals.h"
#include "reportcapture.h"
#include "simunit.h"
#include "tguicmdqueue.h"
#include "tpublishedsettings.h"
#include "ttransport.h"
#include "txmi.h"
#include "xmitestpeer.h"

#include "osnet.h"

#include <gtest/gtest.h>

#include <memory>

using reportcapture::Capture;
using xmitest::Ip;

TEST(SimulatedUnit, LinkResetEchoAndConnectsOverUdp)
{
    ASSERT_TRUE(OsNetStartup());
    // The link code reads these globals, so they are cleared to stop a value left by another test
    // from making it close or switch interface.
    AppClosing = 0;
    InterfaceChanged = 0;
    PublishedSettings.lapdLog = false;

    SimUnitConfig config;
    config.udpAddress = "127.0.0.2";
    config.discoveryPort = 0;
    SimUnit unit(config);
    ASSERT_TRUE(unit.Start()) << unit.LastError();

    OsSocket socket = OsSocketCreate(OS_SOCK_DGRAM);
    ASSERT_NE(socket, OS_INVALID_SOCKET);
    // Port 0 lets the system choose the port. The transport below talks to the unit from this
    // socket.
    ASSERT_TRUE(OsSocketBind(socket, Ip(127, 0, 0, 1), 0));
    {
        Capture warnings;
        auto transport = std::make_unique<TTransport>(TRANSPORT_UDP, nullptr, Ip(127, 0, 0, 2),
                                                      socket, GuiCmdQueue);
        // A status of 0 means the transport is up.
        ASSERT_EQ(transport->TTransportStatus(), 0u);
        TXmi xmi(transport.get());
        // The reset transaction is expected to yield 1, and each echo i after it yields i.
        EXPECT_EQ(xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_RESET, 0, Xfc_CtlReply, XMI_CTL_RESET,
                                  nullptr, 0, 0),
                  1u);
        for (u32 i = 1; i <= 300; ++i) // numbering wraps past 255 both ways
            ASSERT_EQ(xmi.XmiTransact(0, Xfc_Ctl, XMI_CTL_ECHO, i, Xfc_CtlReply, XMI_CTL_ECHO,
                                      nullptr, 0, 0),
                      i);
        // The reply data holds the unit's hardware version as NUL-terminated text.
        xmi.XmiTransact(0, Xfc_Svc, XMI_SVC_HW_VERSION, 0, Xfc_SvcReply, XMI_SVC_HW_VERSION,
                        nullptr, 0, 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(xmi.XmiReplyData()), config.hwVersion.c_str());
        EXPECT_NE(xmi.ConnectKdrMain(), 0u);
        EXPECT_FALSE(xmi.XmiFailed());
        EXPECT_EQ(unit.CountRequests(Xfc_Ctl, XMI_CTL_ECHO), 300u);
        // No numbering errors on the unit side means both ends followed the wrap past 255.
        EXPECT_EQ(unit.ManagerNumberErrors(), 0u);
        // Texts()[0] is only evaluated when the check fails, that is, when there is at least one
        // warning.
        EXPECT_EQ(warnings.Size(), 0u) << warnings.Texts()[0];
    }
    // transport and xmi were destroyed at the end of the block, before the socket they use is
    // closed here.
    OsSocketClose(socket);
    unit.Stop();
}
