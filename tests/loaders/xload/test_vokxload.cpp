// VokXLoad as a process over a pseudo-terminal against a scripted device
// (boot block reply, the loader's dialogue, the restart message): the
// manager's boot block and setup-entry command lines, the manager-mode lines
// on standard error, the dumps, the command-line errors and exit codes.
#include "childprocess.h"
#include "deliverables.h"
#include "ftsimpeer.h"
#include "imagebuilder.h"
#include "ptypeer.h"
#include "testdir.h"
#include "vokdevice.h"
#include "xmpeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The scripted device: answers the first complete boot block burst with the
// boot block's reply, everything else through the loader peer.
struct Device {
    // Runs the load dialogue on the bytes that get past the boot block filter; tests read its
    // frames, replies and EOT count.
    XmPeer loader;
    // Length of the current unbroken run of boot block fill bytes. Any other byte before the
    // answer resets it, and a run split across calls keeps counting.
    size_t fill = 0;
    bool bootBlockAnswered = false;
    // Take runs on the pty or socket pump thread while the test body reads frames and commands, so
    // both sides take this lock.
    std::mutex mutex;

    // Set: a complete burst unplugs the device instead.
    std::function<void()> onBurst;
    // After the load the device takes AT command lines: each is echoed and
    // answered "OK" ("ERROR" for ATBAD).
    std::vector<std::string> commands;
    // The command line gathered so far, kept across calls until its '\r' arrives.
    std::string line;

    // Routes each chunk the program writes. Before the load ends, fill bytes are held back and
    // counted. When a run reaches 11520, the device either calls onBurst or appends ten "BBK\x03"
    // groups to its reply; ten is what the boot block step needs in a row. Any other byte ends the
    // run, and if the burst is still unanswered the held fill bytes go to the loader ahead of it,
    // so 5 fill bytes then 'A' hand the loader 5 fill bytes and 'A'.
    std::string Take(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Two EOTs end an own-form load; from then on bytes are AT command lines, not loader data.
        if (loader.eots >= 2)
            return iCommandLines(bytes);
        std::string out;
        std::string rest;
        for (char c : bytes) {
            // Once it has answered, the boot block is gone: fill bytes are
            // then the loader's data.
            if (!bootBlockAnswered && static_cast<uint8_t>(c) == kVokBootBlockFill) {
                // With onBurst set the burst is never answered; fill keeps counting past 11520, so
                // neither branch fires a second time.
                if (++fill == 11520 && !bootBlockAnswered && onBurst) {
                    onBurst();
                } else if (fill == 11520 && !bootBlockAnswered) {
                    bootBlockAnswered = true;
                    for (int i = 0; i < 10; ++i)
                        out += std::string("BBK\x03", 4);
                }
                // Fill bytes never reach the loader before the answer.
                continue;
            }
            if (!bootBlockAnswered)
                rest.append(fill, static_cast<char>(kVokBootBlockFill));
            fill = 0;
            rest += c;
        }
        // The boot block reply goes ahead of whatever the loader answers in the same chunk.
        return out + loader.Take(rest);
    }

private:
    // Only '\r' ends a line, so any '\n' the program sends becomes part of the next line. Each
    // line is recorded, echoed with "\r\n" and answered; bytes after the last '\r' stay in line
    // for the next call.
    std::string iCommandLines(const std::string& bytes)
    {
        std::string out;
        for (char c : bytes) {
            if (c != '\r') {
                line += c;
                continue;
            }
            commands.push_back(line);
            out += line + "\r\n" + (line == "ATBAD" ? "ERROR\r\n" : "OK\r\n");
            line.clear();
        }
        return out;
    }
};

// The device behind the simulated FT library: a Unix socket served by a
// pump thread.
class FtDevice
{
public:
    // Members are built in declaration order, so peer and stop_ exist before the body starts the
    // thread. The thread polls the socket, hands each non-empty chunk to the shared Device and
    // writes back any reply.
    FtDevice(const std::string& path, Device& device) : peer(path), device_(device)
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::string bytes = peer.TakeData(1, 20);
                if (bytes.empty())
                    continue;
                std::string reply = device_.Take(bytes);
                if (!reply.empty())
                    peer.SendData(reply);
            }
        });
    }
    // Joining here stops the pump while peer is still alive; device_ belongs to the fixture and
    // outlives this object.
    ~FtDevice()
    {
        stop_ = true;
        thread_.join();
    }
    // Environment for the child: load the simulated FT library and list one device, serial SIM001,
    // described as "KDR Duplicator" and served on this socket.
    std::vector<std::string> Env() const
    {
        return {"KDR_FTDI_LIBRARY=" + DeliverablesDir() + "libVokFtdiSim.so",
                "KDR_FTDI_SIM_DEVICES=SIM001|KDR Duplicator|" + peer.Path()};
    }

    // Public so a test can inject events such as an unplug.
    FtSimPeer peer;

private:
    Device& device_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each test gets a fresh directory, pseudo-terminal and Device; SetUp writes an image of two
// modules and connects the pty to the device.
class VokXLoad : public testing::Test
{
protected:
    TestDir dir{"vokxload"};
    PtyPeer pty;
    Device device;
    std::string image;
    std::string module0, module1;

    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        ModuleSpec a;
        // The two modules differ in size and fill, so Loaded() shows which one the /ModIdx index
        // picked.
        a.size = a.bytes = 2048;
        ModuleSpec b;
        b.size = b.bytes = 4096;
        b.fill = 0x40;
        module0 = MakeModule(a);
        module1 = MakeModule(b);
        image = dir.Path() + "/fw.xmd";
        // Module 0 first, with module 1 straight after it in the same file.
        std::ofstream(image, std::ios::binary) << module0 + module1;
        // Default end of the dialogue: the checksum answer, then the restart text the reboot wait
        // looks for.
        device.loader.finalAnswer = std::string("Ff\x06") + "DEV_REBOOT\r\n";
        // Every byte the child writes to the pty goes through Device::Take, and its return value
        // is written back to the child.
        pty.Start([this](const std::string& bytes) { return device.Take(bytes); });
    }
    // The environment maps port number com to the pty's path, so "/Com:1", or a bare trailing "3"
    // with com 3, opens the pty.
    ChildResult Run(const std::vector<std::string>& args, int com = 1)
    {
        return RunChild(VOKXLOAD_PATH, args, {"KDR_COM" + std::to_string(com) + "=" + pty.Path()},
                        "", 120000);
    }
    // The module as the device got it: the control block and the data of
    // each block number once, in order.
    std::string Loaded()
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        const std::vector<XmFrameSeen>& f = device.loader.frames;
        // No frames at all means nothing was loaded.
        if (f.empty())
            return "";
        std::string data = f[0].data;
        // In the own form block 1 is the control block, so data starts at number 2. Frames
        // carrying another number are repeats and are skipped; after a restart, the resent lower
        // numbers pass by until the expected one comes again. The count wraps from 255 to 0 with
        // the one-byte block number.
        uint8_t expect = 2;
        for (size_t i = 1; i < f.size(); ++i) {
            if (f[i].number != expect)
                continue;
            data += f[i].data;
            expect = static_cast<uint8_t>(expect + 1);
        }
        return data;
    }
};

// Manager-mode lines on standard error start with one letter (L, W, F and P here); this keeps the
// lines with the given letter.
std::vector<std::string> Letters(const std::string& err, char letter)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(err))
        if (!line.empty() && line[0] == letter)
            out.push_back(line);
    return out;
}

TEST_F(VokXLoad, BootBlockFlowLoadsModuleByteForByte)
{
    // The manager's COM boot block run. The restarting device says a line
    // and a code in DLE sequences first.
    device.loader.finalAnswer =
        std::string("Ff\x06") + "\x10Xboot ok\r\n\x10.\x10\x05" + "DEV_REBOOT\r\n";
    ChildResult r = Run({"/Com:1", "/MgrMode", "/BbkSig:30", "/ModIdx:0", "/PostInit:", image});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Loaded(), module0);
    std::vector<std::string> l = Letters(r.err, 'L');
    ASSERT_GE(l.size(), 3u) << r.err;
    EXPECT_EQ(l.front(), "L:  0%");
    EXPECT_EQ(l.back(), "L:100%");
    // In manager mode a successful load writes nothing to standard error except its L progress
    // lines.
    for (const std::string& line : Lines(r.err))
        EXPECT_TRUE(line.empty() || line[0] == 'L') << line;
    EXPECT_NE(r.out.find("call signature ...............  0/30, Done."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Waiting for the device reset ....................... Ok, Done."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Ok, Done.\r\n* Received <DLE> codes: 05h, Done.\r\n>> boot ok\r\n"
                         "* Load success. NAK:TMO:RES:CPS counts are ........... 0:0:0:"),
              std::string::npos)
        << r.out;
}

TEST_F(VokXLoad, SetupEntryWritesNoProgressLines)
{
    // Reply "R" to the first frame. With /RbtAc:SmRq that frame is the reboot block, and no image
    // is named.
    device.loader.replies[0] = {"R"};
    ChildResult r = Run({"/Com:1", "/BbkSig", "/RbtAc:SmRq", "/PostInit:", "/MgrMode"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::lock_guard<std::mutex> lock(device.mutex);
    ASSERT_EQ(device.loader.frames.size(), 1u);
    // The reboot block begins with the request text, laid out as XmRebootBlock builds it.
    EXPECT_EQ(device.loader.frames[0].data.substr(0, 9), std::string("SBC=qRmS\0", 9));
}

TEST_F(VokXLoad, RestartIsAWarningAndTheDumpsKeepEverything)
{
    // The second module, the digit form of the port, a restart in the middle.
    device.loader.replies[6] = {"\x11", "\x06"};
    std::string rx = dir.Path() + "/rx", tx = dir.Path() + "/tx";
    ChildResult r = Run({"/MgrMode", "/BbkSig", "/ModIdx:1", "/PostInit:", "/XShow",
                         "/RxDump:" + rx, "/TxDump:" + tx, image, "3"},
                        3);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("* External configuration area: XCfg=01:V1.0\r\n"), std::string::npos);
    EXPECT_EQ(Loaded(), module1);
    std::vector<std::string> w = Letters(r.err, 'W');
    ASSERT_EQ(w.size(), 1u) << r.err;
    EXPECT_EQ(w[0], "W:Device requests loading re-start");
    // The third count is the restart count, 1 here.
    EXPECT_NE(r.out.find("counts are ........... 0:0:1:"), std::string::npos) << r.out;
    // The dumps hold the whole run, after the warning too.
    EXPECT_EQ(ReadFile(tx + ".Dmp"), pty.Received());
    std::string received = ReadFile(rx + ".Dmp");
    EXPECT_NE(received.find("DEV_REBOOT"), std::string::npos);
}

TEST_F(VokXLoad, PreDelayWritesItsPercentLines)
{
    device.loader.replies[0] = {"R"};
    ChildResult r =
        Run({"/Com:1", "/PreDelay:1200", "/BbkSig", "/RbtAc:SmRq", "/PostInit:", "/MgrMode"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // With /PreDelay:1200 the delay reports in quarters, each on its own P line.
    EXPECT_EQ(r.err, "P:  0%\r\nP: 25%\r\nP: 50%\r\nP: 75%\r\nP:100%\r\n");
    EXPECT_NE(r.out.find("Pre-delaying ....."), std::string::npos);
}

TEST_F(VokXLoad, FatalInManagerModeIsOneLine)
{
    // "RU" to the first frame refuses the image: exit code 2 and a single F line.
    device.loader.replies[0] = {"RU"};
    ChildResult r = Run({"/Com:1", "/MgrMode", "/BbkSig", "/PostInit:", image});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "F:Image file has illegal format for this device or purpose\r\n");
}

TEST_F(VokXLoad, UsbBySerialWithTheWindow)
{
    // The manager's USB setup-mode load: pre-request, then the window.
    FtDevice ft(dir.Path() + "/ft.sock", device);
    ChildResult r = RunChild(VOKXLOAD_PATH,
                             {"/UsbSn:SIM001", "/Type:Data_D", "/NoAck:10", "/ModIdx:1", "/MgrMode",
                              "/PostInit:", image},
                             ft.Env(), "", 120000);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Loaded(), module1);
    EXPECT_NE(r.out.find("Opening FTDI USB device by S/N=SIM001"), std::string::npos);
    EXPECT_NE(r.out.find("Pre-requesting internal device loader .............. IR, Done."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Letters(r.err, 'L').back(), "L:100%");
}

TEST_F(VokXLoad, UsbByNumberZeroAndTheSetupEntry)
{
    // /UsbF:0 is the first device, though 0 is also the default.
    device.loader.replies[0] = {"R"};
    FtDevice ft(dir.Path() + "/ft.sock", device);
    ChildResult r = RunChild(VOKXLOAD_PATH, {"/UsbF:0", "/BbkSig", "/RbtAc:SmRq", "/PostInit:"},
                             ft.Env(), "", 120000);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Opening FTDI USB device #0"), std::string::npos) << r.out;
    std::lock_guard<std::mutex> lock(device.mutex);
    ASSERT_EQ(device.loader.frames.size(), 1u);
}

TEST_F(VokXLoad, UsbDeviceGoneDuringTheBurstEndsWithoutLoading)
{
    FtDevice ft(dir.Path() + "/ft.sock", device);
    // The complete burst makes the simulator report an unplug instead of a reply; the program
    // still exits 0, with a channel code, and never reaches the main load.
    device.onBurst = [&] { ft.peer.SendUnplug(); };
    ChildResult r = RunChild(VOKXLOAD_PATH, {"/UsbSn:SIM001", "/BbkSig:3", "/MgrMode", image},
                             ft.Env(), "", 120000);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", Code="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Loading main code"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST_F(VokXLoad, PostLoadCommandAndScripts)
{
    std::string a = dir.Path() + "/first.cfg", b = dir.Path() + "/second.Cfg";
    // The first script checks parsing: text after ';' and the blanks before it go, blank and
    // remark-only lines send nothing, and leading tabs are dropped. Its lowercase ".cfg" is still
    // found from a "/Cfg:" name without extension.
    std::ofstream(a) << "ATK5 ; the first\r\n\r\n; only a remark\r\n\tATZ_\r\n";
    std::ofstream(b) << "ATQ0\n";
    // /PostCmd is sent before the scripts, and the scripts run in the order listed.
    ChildResult r = Run({"/Com:1", "/BbkSig", "/PostInit:", "/PostCmd:ATS1=2",
                         "/Cfg:" + dir.Path() + "/first," + dir.Path() + "/second", image});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    {
        std::lock_guard<std::mutex> lock(device.mutex);
        EXPECT_EQ(device.commands, (std::vector<std::string>{"ATS1=2", "ATK5", "ATZ_", "ATQ0"}));
    }
    EXPECT_NE(r.out.find("Command: \"ATS1=2\" ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Opening script file \"" + a + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Command: \"ATZ_\" (60 sec.) ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Opening script file \"" + b + "\""), std::string::npos) << r.out;
}

TEST_F(VokXLoad, ErrorAnswerToAPostLoadCommandIsFatal)
{
    // The device answers "ATBAD" with ERROR.
    ChildResult bad = Run({"/Com:1", "/BbkSig", "/PostInit:", "/PostCmd:ATBAD", image});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE((bad.out + bad.err).find("ERROR reply from the device"), std::string::npos)
        << bad.out << bad.err;
}

TEST_F(VokXLoad, MissingScriptIsFatal)
{
    ChildResult r =
        Run({"/Com:1", "/BbkSig", "/PostInit:", "/MgrMode", "/Cfg:" + dir.Path() + "/none", image});
    EXPECT_EQ(r.code, 2);
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    // ".Cfg" is added to a name without extension, and the failure is the last F line.
    EXPECT_EQ(lines.back().rfind("F:Could not open file \"" + dir.Path() + "/none.Cfg\"", 0), 0u)
        << r.err;
}

TEST(VokXLoadCommandLine, UsageErrorsAndExitCodes)
{
    // No arguments prints usage and exits 1; every error case below exits 2.
    ChildResult usage = RunChild(VOKXLOAD_PATH, {});
    EXPECT_EQ(usage.code, 1);
    EXPECT_NE(usage.out.find("  VokXLoad /Sw1 /SwN DataImageToLoad[.Xmd]\r\n"), std::string::npos);
    EXPECT_EQ(usage.out.find(".exe"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"/Com:10", "a"}, "Too high numeric value \"10\" -- max. 9. enabled"},
        {{"/Com:1", "a", "b"},
         "More than one file name specified in command line: \"a\" and \"b\""},
        {{"/RbtAc:SmRq"}, "Neither /Com, /UsbF nor /RmtC switches specified"},
        {{"/NoFc:1", "a"}, "Switch \"NoFc\" may not have argument(s)"},
    };
    for (const Case& c : cases) {
        // Each case runs the child with no port environment.
        ChildResult r = RunChild(VOKXLOAD_PATH, c.args);
        EXPECT_EQ(r.code, 2) << c.text;
        EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
}

TEST(VokXLoadCommandLine, DefaultExtensionIgnoresCase)
{
    TestDir dir("vokxload-ext");
    std::ofstream(dir.Path() + "/fw.xmd", std::ios::binary) << std::string(100, 'x');
    // Found as fw.xmd, then refused for its size (100 is not whole blocks).
    ChildResult r = RunChild(VOKXLOAD_PATH, {"/Com:1", "/MgrMode", dir.Path() + "/fw"},
                             {"KDR_COM1=/nonexistent/port"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("Opening source file \"" + dir.Path() + "/fw.xmd\""), std::string::npos)
        << r.out;
}

} // namespace
