// The pre-checks and the four flows over fakes: what is sent and run, in
// which order, with which waits, and every status a flow ends with.
#include "testdir.h"
#include "tupdateworker.h"
#include "updatefakes.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace
{

using namespace updatetest;

const u32 kIp = 0x0A01A8C0; // 192.168.1.10
const std::string kIpText = "192.168.1.10";
// Ends with a zero byte; the pre-check reads the reply text up to the first zero.
const std::string kMatching = std::string("VOK_OS_DEVICE=KS.1.0.2.5,Sender=IpAcp") + '\0';

// One worker over a recording view and fakes. State carries over between calls, such as the local
// port the pre-check got, which the UDP flow reuses.
struct Worker : testing::Test {
    TestDir dir{"kdr-updateworker"};
    RecordingView view;
    FakeClock clock;
    FakeNet net{clock};
    FakeRunner runner;
    FakeChannels channels;
    TUpdateWorker worker{view, runner, net, channels, clock};

    Worker() { worker.SetExpectedHwVersion(Unit()); }
    zString Folder() const { return (dir.Path() + "/").c_str(); }
    std::string F() const { return dir.Path() + "/"; }
    // Both loader files must exist, because each flow checks for its loader before any run.
    void Loaders()
    {
        WriteScript(F() + "VokTLoad", "exit 0");
        WriteScript(F() + "VokXLoad", "exit 0");
    }
    // The unit answers every request with these replies, from its address.
    void Answer(std::vector<std::string> replies)
    {
        net.answer = [replies](FakeNet& n, const std::string&) {
            for (const std::string& r : replies)
                n.Reply(kIp, r);
        };
    }
    // Keeps only the send lines of the net log, giving one entry per request sent.
    std::vector<std::string> Sends() const
    {
        std::vector<std::string> s;
        for (const std::string& l : net.log)
            if (l.rfind("send ", 0) == 0)
                s.push_back(l);
        return s;
    }
};

// The pre-check binds to port 0, sends one enumeration request to 20069, and closes. The port the
// socket got, 50123 from the fake, is kept as LocalUdpPort.
TEST_F(Worker, PreCheckOfAMatchingUnit)
{
    Answer({kMatching});
    EXPECT_EQ(1u, worker.CheckUdpDevice(kIp, 1));
    EXPECT_EQ(50123u, worker.LocalUdpPort());
    const std::vector<std::string> log = {
        "socket", "bind 0", "send 192.168.1.10:20069 VOK_ENUMERATION_REQUEST", "close"};
    EXPECT_EQ(log, net.log);
    const std::vector<std::string> statuses = {"Checking 192.168.1.10...",
                                               "192.168.1.10 OK, continuing load..."};
    EXPECT_EQ(statuses, view.Statuses());
}

// A reply passes when it starts with VOK_OS_DEVICE= followed by the expected letters and first
// three numbers; anything after that, or after a zero byte, is ignored. Numbers are compared
// whole, so 20 is not 2, and letters keep their case. An empty datagram counts as no answer. The
// 3000-byte reply is quoted cut to kUpdateReplyMax.
TEST_F(Worker, PreCheckJudgesTheReply)
{
    const std::string unsupported = "Error: Unsupported device detected on 192.168.1.10:\r\n\"";
    const struct {
        const char* what;
        std::string reply;
        u32 result;
        std::string status;
    } rows[] = {
        {"more after the prefix", "VOK_OS_DEVICE=KS.1.0.2.9,whatever", 1,
         "192.168.1.10 OK, continuing load..."},
        {"the prefix alone", "VOK_OS_DEVICE=KS.1.0.2", 1, "192.168.1.10 OK, continuing load..."},
        {"text to the first zero", std::string("VOK_OS_DEVICE=KS.1.0.2\0.junk", 28), 1,
         "192.168.1.10 OK, continuing load..."},
        {"another vendor", "VOK_OS_DEVICE=KS.3.0.2.5,Sender=IpAcp", 0,
         unsupported + "VOK_OS_DEVICE=KS.3.0.2.5,Sender=IpAcp\""},
        {"version 2 is not 20", "VOK_OS_DEVICE=KS.1.0.20.5", 0,
         unsupported + "VOK_OS_DEVICE=KS.1.0.20.5\""},
        {"letters compared with their case", "VOK_OS_DEVICE=ks.1.0.2.5", 0,
         unsupported + "VOK_OS_DEVICE=ks.1.0.2.5\""},
        {"an empty datagram", "", 0,
         "Error: 192.168.1.10:20069 does not respond. Check network connection or firewall."},
        {"the longest reply", std::string(3000, 'x'), 0,
         unsupported + std::string(kUpdateReplyMax, 'x') + "\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        view.Clear();
        Answer({r.reply});
        EXPECT_EQ(r.result, worker.CheckUdpDevice(kIp, 1));
        EXPECT_EQ(r.status, view.LastStatus());
    }
}

// With no answer each call waits out 3000 ms on the clock. With verifying off (0) it still sends
// and waits, then returns 1 whatever came back.
TEST_F(Worker, PreCheckWithoutAnAnswer)
{
    EXPECT_EQ(0u, worker.CheckUdpDevice(kIp, 1));
    EXPECT_EQ("Error: 192.168.1.10:20069 does not respond. Check network connection or firewall.",
              view.LastStatus());
    EXPECT_EQ(1000u + 3000u, clock.now);

    // Not verifying still asks and waits the whole time.
    view.Clear();
    EXPECT_EQ(1u, worker.CheckUdpDevice(kIp, 0));
    EXPECT_EQ("Check disabled, continuing load...", view.LastStatus());
    EXPECT_EQ(1000u + 6000u, clock.now);
    EXPECT_EQ(2u, Sends().size());
}

// A reply from another address is skipped and the wait goes on, so a matching reply from kIp that
// follows still passes.
TEST_F(Worker, RepliesFromOtherAddressesAreDropped)
{
    net.answer = [](FakeNet& n, const std::string&) { n.Reply(0x0B01A8C0, kMatching); };
    EXPECT_EQ(0u, worker.CheckUdpDevice(kIp, 1));
    EXPECT_EQ(0u, view.LastStatus().find("Error: 192.168.1.10:20069 does not respond."));

    net.answer = [](FakeNet& n, const std::string&) {
        n.Reply(0x0B01A8C0, "VOK_OS_DEVICE=XX.9.9.9");
        n.Reply(kIp, kMatching);
    };
    EXPECT_EQ(1u, worker.CheckUdpDevice(kIp, 1));
}

// net.fail makes the named step fail. Each failure returns 0 even with verifying off and resets
// the local port to 0. The socket is closed every time except when it could not be created.
TEST_F(Worker, PreCheckSocketFaults)
{
    const std::string at = " 192.168.1.10:20069 -- fake socket error";
    const struct {
        const char* fail;
        std::string status;
    } rows[] = {
        {"socket", "Error: Could not create UDP socket -- fake socket error"},
        {"bind", "Error: Could not bind UDP socket -- fake socket error"},
        {"send", "Error: Could not send UDP enumeration request to" + at},
        {"wait", "Error: UDP Select() error during enumeration accessing" + at},
        {"recv", "Error: Unable to receive UDP reply from" + at},
        {"name", "Error: Could not get data socket name -- fake socket error"},
    };
    Answer({kMatching});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fail);
        net.fail = r.fail;
        net.log.clear();
        // Socket errors stop the update also when the reply is not judged.
        EXPECT_EQ(0u, worker.CheckUdpDevice(kIp, 0));
        EXPECT_EQ(r.status, view.LastStatus());
        EXPECT_EQ(0u, worker.LocalUdpPort());
        if (std::string(r.fail) != "socket")
            EXPECT_EQ("close", net.log.back());
    }
}

// The modem status values come from the fake channel. A failed read (0xFFFFFFFF) is reported as
// RING being on, and an absent port gives the open error.
TEST_F(Worker, ComPortPreCheck)
{
    const struct {
        const char* what;
        UnitState state;
        u32 modem;
        u32 result;
        std::string status;
    } rows[] = {
        {"ready", UnitState::kRunning, 0x30, 1, "COM3 OK, continuing load..."},
        {"no CTS", UnitState::kRunning, 0x20, 0,
         "Error: COM3 state: CTS is not ON (check connection)"},
        {"RING", UnitState::kRunning, 0x50, 0, "Error: COM3 state: RING is ON (check connection)"},
        {"a failed status read", UnitState::kRunning, 0xFFFFFFFF, 0,
         "Error: COM3 state: RING is ON (check connection)"},
        {"no port", UnitState::kAbsent, 0x30, 0,
         "Error: Cannot open COM3: No such port or directory. (2.)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        channels.comStates = {r.state};
        channels.comModem = r.modem;
        EXPECT_EQ(r.result, worker.CheckComPort(3));
        EXPECT_EQ(r.status, view.LastStatus());
    }
}

TEST_F(Worker, ExecuteRunsThePreCheckThenStopsTheSession)
{
    Loaders();
    TUpdateJob job;
    job.ProgramFolder = Folder();
    job.ImagePath = "/fw.xmd";
    job.HostIp = kIp;
    job.Password = "PSW";
    job.UpdateInterfaceType = kUpdateUdp;
    Answer({kMatching});
    worker.Execute(job);
    std::vector<std::string> calls = view.Calls();
    // The first sleep the worker makes is 500 ms.
    EXPECT_EQ(500u, clock.sleeps.front());
    const auto stop = std::find(calls.begin(), calls.end(), "stop");
    ASSERT_NE(calls.end(), stop);
    // The pre-check's OK status comes immediately before the session is stopped.
    EXPECT_EQ("status 192.168.1.10 OK, continuing load...", *(stop - 1));
    EXPECT_EQ("ok", calls.back());
    EXPECT_EQ(2u, runner.runs.size());

    // A failed pre-check stops nothing and runs nothing, but ends with OK.
    view.Clear();
    runner.runs.clear();
    net.answer = nullptr;
    worker.Execute(job);
    calls = view.Calls();
    EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "stop"));
    EXPECT_EQ("ok", calls.back());
    EXPECT_TRUE(runner.runs.empty());

    // COM pre-checks that fail on an absent port also stop nothing.
    for (u32 type : {kUpdateComSetup, kUpdateComBootBlock}) {
        view.Clear();
        job.UpdateInterfaceType = type;
        job.ComPort = 4;
        channels.comStates = {UnitState::kAbsent};
        worker.Execute(job);
        calls = view.Calls();
        EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "stop"));
        EXPECT_EQ("ok", calls.back());
    }

    // USB has no pre-check.
    view.Clear();
    job.UpdateInterfaceType = kUpdateUsbSetup;
    job.UsbSerial = "FT1";
    channels.usbStates = {UnitState::kAbsent};
    worker.Execute(job);
    calls = view.Calls();
    EXPECT_EQ("stop", calls[0]);
    EXPECT_EQ("ok", calls.back());

    // 4 is outside the four interfaces, and Execute reports it and exits with code 2.
    job.UpdateInterfaceType = 4;
    EXPECT_REPORT_EXIT(worker.Execute(job), 2,
                       "Undefined target interface type in TUpdateThread: 0004");
}

// VokTLoad runs twice, with module index 0 and then 1. Both runs pass /SrcPort:50123, the port
// from the pre-check, and put the password in braces at the end. The echo poll then binds that
// same port.
TEST_F(Worker, UdpFlowLoadsBothModulesThenAsksTheFirmware)
{
    Loaders();
    Answer({kMatching});
    ASSERT_EQ(1u, worker.CheckUdpDevice(kIp, 1));
    net.log.clear();
    worker.UpdateFlowUdp(kIp, "PSW_1", Folder(), "/fw.xmd");
    const std::string tload = "\"" + F() + "VokTLoad\" /Dev:192.168.1.10 /Wait:50 /ModIdx:";
    const std::vector<std::string> runs = {
        tload + "0 /MgrMode /SrcPort:50123 -- \"/fw.xmd\" {KDR_TLOAD_PASSWORD=PSW_1}",
        tload + "1 /MgrMode /SrcPort:50123 -- \"/fw.xmd\" {KDR_TLOAD_PASSWORD=PSW_1}"};
    EXPECT_EQ(runs, runner.runs);
    // The echo poll asks from the port of the pre-check.
    const std::vector<std::string> log = {
        "socket", "bind 50123", "send 192.168.1.10:20069 VOK_ENUMERATION_REQUEST", "close"};
    EXPECT_EQ(log, net.log);
    const std::vector<std::string> calls = view.Calls();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "caption Updating Firmware using UDP on 192.168.1.10:20069"));
    const std::vector<std::string> statuses = view.Statuses();
    const std::vector<std::string> tail(statuses.end() - 3, statuses.end());
    const std::vector<std::string> want = {"Checking firmware response...",
                                           "Checking firmware response (1/50)...",
                                           "Firmware updated successfully."};
    EXPECT_EQ(want, tail);
}

// A reply carrying StpMode ends in success with the setup-mode note, and a reply without a Sender
// key leaves the first poll's status as the last one. Silence polls 50 times and then reports the
// error. Sleeps are cleared per row, so the check below covers only the silence row. The send
// count adds up all three rows, 1 + 1 + 50.
TEST_F(Worker, UdpFlowEndings)
{
    Loaders();
    const struct {
        const char* what;
        std::vector<std::string> replies;
        std::string status;
    } rows[] = {
        {"still in setup mode",
         {"VOK_OS_DEVICE=KS.1.0.2.5,Sender=StpMode"},
         "Firmware updated successfully.\r\nDevice is in setup mode. Please cycle the power"},
        {"a reply without a key",
         {"VOK_OS_DEVICE=KS.1.0.2.5"},
         "Checking firmware response (1/50)..."},
        {"silence", {}, "Error: Firmware updated; device does not respond to ECHO requests."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        view.Clear();
        clock.sleeps.clear();
        Answer(r.replies);
        worker.UpdateFlowUdp(kIp, "PSW", Folder(), "/fw.xmd");
        EXPECT_EQ(r.status, view.LastStatus());
    }
    // Fifty polls of 3 s each, with a second after each.
    EXPECT_EQ(std::vector<u32>(50, 1000), clock.sleeps);
    EXPECT_EQ(1u + 1u + 50u, Sends().size());
}

TEST_F(Worker, UdpFlowStopsAtTheFirstFailure)
{
    Loaders();
    Answer({kMatching});
    // A 0 in runner.results makes that run fail: module 0 fails, so no module 1 runs and no echo
    // poll follows.
    runner.results = {0};
    worker.UpdateFlowUdp(kIp, "PSW", Folder(), "/fw.xmd");
    EXPECT_EQ(1u, runner.runs.size());
    EXPECT_TRUE(net.log.empty()); // no echo poll

    runner.runs.clear();
    // A password with a space is refused before any loader runs.
    worker.UpdateFlowUdp(kIp, "bad password", Folder(), "/fw.xmd");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ(0u, view.LastStatus().find("Error: The unit's password cannot be passed"));

    WriteScript(F() + "VokTLoad", "");
    // With the loader file gone, the flow stops with an error naming the full path it looked for.
    unlink((F() + "VokTLoad").c_str());
    worker.UpdateFlowUdp(kIp, "PSW", Folder(), "/fw.xmd");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ("Error: Could not find loader, \"" + F() +
                  "VokTLoad\".\r\nMake sure VokTLoad is located in the same folder as KdrMgr",
              view.LastStatus());
}

// The BootBlock flow makes a single VokXLoad run of module 0 only, and its success status asks for
// a full upgrade afterwards.
TEST_F(Worker, ComBootBlockFlow)
{
    Loaders();
    worker.UpdateFlowComBootBlock(2, Folder(), "/fw.xmd");
    const std::vector<std::string> runs = {"\"" + F() +
                                           "VokXLoad\" /Com:2 /MgrMode /BbkSig:30 /ModIdx:0 "
                                           "/PostInit: -- \"/fw.xmd\""};
    EXPECT_EQ(runs, runner.runs);
    EXPECT_EQ(
        "OS updated successfully.\r\nPlease do a full firmware upgrade using UDP or Setup Mode",
        view.LastStatus());
    EXPECT_EQ("caption Updating Firmware on COM2, BootBlock Mode", view.Calls()[0]);

    runner.results = {0};
    view.Clear();
    worker.UpdateFlowComBootBlock(2, Folder(), "/fw.xmd");
    // When that run fails, the flow adds no status of its own.
    EXPECT_TRUE(view.Statuses().empty()); // the run's own failure status stays
}

// The first open finds the unit running and the next finds it in setup mode, so two entry runs
// come before the two module loads and the ATX reset.
TEST_F(Worker, ComSetupFlowEntersSetupModeOnTheSecondAttempt)
{
    Loaders();
    channels.comStates = {UnitState::kRunning, UnitState::kSetupMode};
    worker.UpdateFlowComSetup(5, Folder(), "/fw.xmd");
    const std::string x = "\"" + F() + "VokXLoad\" /Com:5 ";
    const std::vector<std::string> runs = {
        x + "/BbkSig /RbtAc:SmRq /PostInit: /MgrMode",
        x + "/BbkSig /RbtAc:SmRq /PostInit: /MgrMode",
        x + "/Type:Data_D /NoAck:10 /ModIdx:0 /MgrMode -- \"/fw.xmd\"",
        x + "/Type:Data_D /NoAck:10 /ModIdx:1 /MgrMode -- \"/fw.xmd\""};
    EXPECT_EQ(runs, runner.runs);
    const std::vector<std::string> log = {"open COM5 running", "open COM5 setup", "open COM5 setup",
                                          "COM5 ATX"};
    EXPECT_EQ(log, channels.log);
    EXPECT_EQ((std::vector<u32>{1000, 1000, 500, 5000}), clock.sleeps);
    const std::vector<std::string> statuses = {
        "Entering Setup Mode, 1/3", "Entering Setup Mode, 2/3",
        "Setup Mode Entered, preparing to load firmware", "Resetting device...",
        "Firmware updated successfully."};
    EXPECT_EQ(statuses, view.Statuses());
}

TEST_F(Worker, ComSetupFlowFaults)
{
    Loaders();
    const std::string noSetup =
        "Error: Cannot enter Setup Mode.\r\nPlease upgrade firmware using the BootBlock mode";
    // A unit that answers "ERROR" is no unit in setup mode, and no end of
    // the program: the probe itself passes, the channel keeps the error.
    std::vector<std::string> log;
    // Both channels write to the one log, tagged "e" and "f".
    FakeUnitChannel erring(UnitState::kErrorReply, log, "e"), fine(UnitState::kSetupMode, log, "f");
    EXPECT_EQ(0u, erring.DetectModem(1000));
    EXPECT_EQ(ZU_DUPLEX_ERROR_REPLY, erring.GetErrorCode());
    EXPECT_EQ(0u, fine.DetectModem(1000));
    EXPECT_EQ(0u, fine.GetErrorCode());
    // A running, erring or absent unit gets three entry runs, then the no-setup error.
    for (UnitState s : {UnitState::kRunning, UnitState::kErrorReply, UnitState::kAbsent}) {
        SCOPED_TRACE(static_cast<int>(s));
        runner.runs.clear();
        channels.comStates = {s};
        worker.UpdateFlowComSetup(1, Folder(), "/fw.xmd");
        EXPECT_EQ(3u, runner.runs.size());
        EXPECT_EQ(noSetup, view.LastStatus());
    }
    // A module that fails: no module 1, no reset.
    runner.runs.clear();
    channels.log.clear();
    channels.comStates = {UnitState::kSetupMode};
    // The second run fails, so the flow stops there: no further run and only one channel entry in
    // the log.
    runner.results = {1, 0};
    worker.UpdateFlowComSetup(1, Folder(), "/fw.xmd");
    EXPECT_EQ(2u, runner.runs.size());
    EXPECT_EQ(1u, channels.log.size());
}

// USB makes one entry run, then both modules with /PostInit:. The channel log ends with the ATX
// reset, after the waits listed below.
TEST_F(Worker, UsbSetupFlow)
{
    Loaders();
    channels.usbStates = {UnitState::kRunning, UnitState::kSetupMode};
    worker.UpdateFlowUsbSetup(Folder(), "/fw.xmd", "FT9xK2");
    const std::string x = "\"" + F() + "VokXLoad\" /UsbSn:FT9xK2 ";
    const std::vector<std::string> runs = {
        x + "/BbkSig /RbtAc:SmRq /PostInit:",
        x + "/Type:Data_D /NoAck:10 /ModIdx:0 /MgrMode /PostInit: -- \"/fw.xmd\"",
        x + "/Type:Data_D /NoAck:10 /ModIdx:1 /MgrMode /PostInit: -- \"/fw.xmd\""};
    EXPECT_EQ(runs, runner.runs);
    EXPECT_EQ((std::vector<u32>{7000, 7000, 5000, 7000}), clock.sleeps);
    EXPECT_EQ("caption Updating Firmware on USB, S/N:FT9xK2, Setup Mode", view.Calls()[0]);
    const std::vector<std::string> log = {"open USB FT9xK2 running", "open USB FT9xK2 setup",
                                          "open USB FT9xK2 setup", "USB FT9xK2 ATX"};
    EXPECT_EQ(log, channels.log);
    const std::vector<std::string> statuses = view.Statuses();
    const std::vector<std::string> tail(statuses.end() - 3, statuses.end());
    const std::vector<std::string> want = {"Resetting device...", "Reset issued...",
                                           "Firmware updated successfully."};
    EXPECT_EQ(want, tail);
}

TEST_F(Worker, UsbSetupFlowFaults)
{
    Loaders();
    // A unit that never opens gets no entry run.
    channels.usbStates = {UnitState::kAbsent};
    worker.UpdateFlowUsbSetup(Folder(), "/fw.xmd", "FT1");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ(6u, channels.log.size());
    EXPECT_EQ("Error: Cannot enter Setup Mode.\r\nPlease upgrade firmware using the COM-port "
              "BootBlock mode",
              view.LastStatus());

    // Without the FT library the attempts fail the same way.
    channels.usbLibrary = false;
    worker.UpdateFlowUsbSetup(Folder(), "/fw.xmd", "FT1");
    EXPECT_TRUE(runner.runs.empty());
    channels.usbLibrary = true;

    // The reset cannot open the device.
    channels.usbStates = {UnitState::kSetupMode, UnitState::kSetupMode, UnitState::kAbsent};
    worker.UpdateFlowUsbSetup(Folder(), "/fw.xmd", "FT1");
    EXPECT_EQ(3u, runner.runs.size());
    EXPECT_EQ("Firmware updated, error occured resetting device.\r\nCycle power off/on or use "
              "COM-port update.",
              view.LastStatus());

    // A serial number that could be more than one is never passed.
    runner.runs.clear();
    clock.sleeps.clear();
    // A serial number containing a space is refused before any run or sleep.
    worker.UpdateFlowUsbSetup(Folder(), "/fw.xmd", "FT1 /Com:1");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(0u, view.LastStatus().find("Error: The unit's USB serial number cannot be passed"));
}

} // namespace
