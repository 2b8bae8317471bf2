// The unit's loader side behind the remote COM port server: zTcpIp on
// 127.0.0.1 to KdrRmtCom, which reaches the unit's stream socket, with the
// server cutting what it sends into small segments.
#include "childpid.h"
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

void IgnoreCode(u8) {}

TEST(SimXmodemRemotePort, SetupProbeAndWindowedLoadThroughKdrRmtCom)
{
    char dir[] = "/tmp/kdr-xmodemrmt-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sock = std::string(dir) + "/unit.sock";
    SimXmodemPortConfig pc;
    pc.unixSocket = sock;
    pc.device.start = SimSerialState::kSetup;
    SimXmodemPort port(pc);
    ASSERT_TRUE(port.Start()) << port.LastError();

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string local = "unix:" + sock;
    const char* argv[] = {KDR_RMTCOM_PROGRAM, "--port",    "0", "--local", local.c_str(),
                          "--once",           "--segment", "5", nullptr};
    ChildPid child;
    ASSERT_EQ(posix_spawn(&child.pid, KDR_RMTCOM_PROGRAM, &actions, nullptr,
                          const_cast<char* const*>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0 &&
           read(out[0], &c, 1) == 1)
        line += c;
    close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string url =
        "127.0.0.1:" + line.substr(prefix.size(), line.size() - prefix.size() - 1);

    const std::vector<u8> m = XmModule(128 * 200);
    {
        zTcpIp t;
        t.quiet = 1;
        t.onDleCode = IgnoreCode;
        ASSERT_EQ(std::string(t.Open(zString(url.c_str()), kTcpIpDefaultPort).GetPtr()), "");
        ASSERT_EQ(t.EmulateSio(1, 0, 1152), 1u);
        t.DropInput(0, 100);
        EXPECT_EQ(t.DetectModem(1000), 0u) << t.lastReply.GetPtr();
        t.Write("AATL0=Data_D\r\n", 14, 0, 0);
        XmSendResult r = XmSender(t, false, 10).Load(m);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(r.naks, 0u);
        EXPECT_TRUE(port.WaitFor([&] { return port.State() == SimSerialState::kSetup; }, 3000));
        EXPECT_EQ(t.GetErrorCode(), 0u) << t.errText.GetPtr();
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
