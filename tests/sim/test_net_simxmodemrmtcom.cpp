// The unit's loader side behind the remote COM port server: zTcpIp on
// 127.0.0.1 to KdrRmtCom, which reaches the unit's stream socket, with the
// server cutting what it sends into small segments.
#include "childpid.h"
#include "rmtcomserver.h"
#include "simxmodemport.h"
#include "xmodemsender.h"
#include "ztcpip.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

// DLE codes from the connection are taken and dropped.
void IgnoreCode(u8) {}

TEST(SimXmodemRemotePort, SetupProbeAndWindowedLoadThroughKdrRmtCom)
{
    char dir[] = "/tmp/kdr-xmodemrmt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sock = std::string(dir) + "/unit.sock";
    SimXmodemPortConfig pc;
    pc.unixSocket = sock;
    // The device starts in setup state; after the load the test waits for it to return there.
    pc.device.start = SimSerialState::kSetup;
    SimXmodemPort port(pc);
    ASSERT_TRUE(port.Start()) << port.LastError();

    ChildPid child;
    std::string printed;
    // One connection only, with what the server sends cut into 5-byte segments; an empty URL means
    // it did not start, and printed then shows why.
    const std::string url =
        StartRmtComServer(KDR_RMTCOM_PROGRAM,
                          {"--local", "unix:" + sock, "--once", "--segment", "5"}, child, &printed);
    ASSERT_NE(url, "") << printed;

    // 25600 bytes, which is 200 blocks of 128 bytes.
    const std::vector<u8> m = XmModule(128 * 200);
    {
        zTcpIp t;
        t.quiet = 1;
        t.onDleCode = IgnoreCode;
        ASSERT_EQ(std::string(t.Open(zString(url.c_str()), kTcpIpDefaultPort).GetPtr()), "");
        ASSERT_EQ(t.EmulateSio(1, 0, 1152), 1u);
        t.DropInput(0, 100);
        EXPECT_EQ(t.DetectModem(1000), 0u) << t.lastReply.GetPtr();
        // The 14-byte command names the module type that the load record later reports as Data_D.
        t.Write("AATL0=Data_D\r\n", 14, 0, 0);
        XmSendResult r = XmSender(t, false, 10).Load(m);
        ASSERT_TRUE(r.ok) << r.why;
        // No block was refused despite the small segments.
        EXPECT_EQ(r.naks, 0u);
        EXPECT_TRUE(port.WaitFor([&] { return port.State() == SimSerialState::kSetup; }, 3000));
        EXPECT_EQ(t.GetErrorCode(), 0u) << t.errText.GetPtr();
        // Closing ends the only connection; the server process is then waited for and must exit
        // with status 0.
        t.Close();
    }
    const std::vector<SimXmodemLoad> loads = port.Loads();
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.back().end, SimXmodemEnd::kComplete);
    EXPECT_EQ(loads.back().Module(), m);
    EXPECT_EQ(loads.back().type, "Data_D");
    int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    port.Stop();
    rmdir(dir);
}

} // namespace
