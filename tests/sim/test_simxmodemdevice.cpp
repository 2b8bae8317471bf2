// The unit's loader side as a whole over the in-memory channel: the AT
// interpreter against the library's own dialogue, the boot block calls, the
// manager's update flows at byte level, and the DLE-escaped output.
#include "simxmodemdevice.h"
#include "xmodemsender.h"
#include "zduplexat.h"
#include "zmemduplex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{

// Collects the device texts and DLE codes that the channel's filter takes out of the stream;
// MemUnit's constructor clears both, so each test sees only its own unit's output. The tests drive
// a SimXmodemDevice in one of two ways. Either they call Take, Lines and Elapse directly and read
// back TakeOutput, or they go through MemUnit, which hands every channel write to the device,
// turns every idle slice into device time, and feeds whatever the device queued back into the
// channel straight away. XmSender and the AT helpers then talk to the unit as they would to a real
// port.
std::vector<std::string> gTexts;
std::string gCodes;

// Copies by pointer and length, so text that holds zero bytes is kept whole.
void OnText(zString* text)
{
    gTexts.emplace_back(text->GetPtr(), text->GetLen());
}

// Appends each code as one char, so a test can compare gCodes with a string of the expected codes.
void OnCode(u8 code)
{
    gCodes.push_back(static_cast<char>(code));
}

// The unit at the far end of an in-memory line: what is written reaches it at
// once, and the channel's idle slices are its clock.
struct MemUnit {
    // Declared before ch, so dev is built first and destroyed last, and it outlives the channel
    // whose callbacks capture this.
    SimXmodemDevice dev;
    zMemDuplex ch;

    explicit MemUnit(const SimXmodemConfig& config) : dev(config)
    {
        gTexts.clear();
        gCodes.clear();
        ch.quiet = 1;
        ch.onDeviceText = OnText;
        ch.onDleCode = OnCode;
        // A write reaches the device at once, and the device's reply is fed back inside the same
        // callback, so the answer is already in the channel when the writer next reads.
        ch.onWrite = [this](zMemDuplex&, const std::string& b) {
            dev.Take(reinterpret_cast<const u8*>(b.data()), static_cast<u32>(b.size()));
            Out();
        };
        // Each idle slice counts as sliceTmo milliseconds for the device, which is the only way
        // time passes for it over this channel.
        ch.onIdle = [this](zMemDuplex&) {
            dev.Elapse(ch.sliceTmo);
            Out();
        };
        // Delivers anything the device queued when it was built, before any input arrives.
        Out();
    }
    void Out()
    {
        // TakeOutput drains the device's queue, so each byte is fed to the channel exactly once.
        const std::vector<u8> o = dev.TakeOutput();
        if (!o.empty())
            ch.Feed(o.data(), static_cast<u32>(o.size()));
    }
    // A throwaway sender used only to collect whatever arrives within ms milliseconds.
    std::string Read(u32 ms = 100)
    {
        XmSender s(ch, false);
        return s.GetAll(ms);
    }
    void Put(const std::string& bytes)
    {
        // Unlike Command, this sends the bytes exactly as given, with nothing added.
        ch.Write(bytes.data(), static_cast<u32>(bytes.size()), 0, 0);
    }
};

// Default configuration, except for the state the unit starts in.
SimXmodemConfig Config(SimSerialState start)
{
    SimXmodemConfig c;
    c.start = start;
    return c;
}

TEST(SimAtMode, CommandsAndAnswers)
{
    // The ATI2 answer is the first configuration string behind a fixed prefix.
    const std::string id = "*** KDR simulated unit, setup mode";
    const struct {
        std::string in;
        std::string answer; // after the echo
        SimAtMode::Action action;
    } rows[] = {
        {"AT\r", "\r\nOK\r\n", SimAtMode::Action::kNone},
        {"at!\r", "\r\nOK\r\n", SimAtMode::Action::kNone},
        {"AT!Z!\r", "\r\nOK\r\n", SimAtMode::Action::kNone},
        {"AT~~\r", "\r\nVOK\r\n\r\nOK\r\n", SimAtMode::Action::kNone},
        {"ATI2\r", "\r\n" + id + "\r\n\r\nOK\r\n", SimAtMode::Action::kNone},
        {"ATIX\b2\r", "\r\n" + id + "\r\n\r\nOK\r\n", SimAtMode::Action::kNone},
        {"ATI9\r", "\r\nERROR\r\n", SimAtMode::Action::kNone},
        {"AAATL0=Data_D\r", "\r\nREADY=Data_D\r\n", SimAtMode::Action::kEnterLoader},
        {"ATL=YES\r", "\r\nERROR\r\n", SimAtMode::Action::kNone},
        {"ATTA3\r", "\r\nREADY\r\n", SimAtMode::Action::kSelectModule},
        {"ATX\r", "\r\nOK\r\n", SimAtMode::Action::kReset},
        {"AT$KDR=5\r", "\r\nOK\r\n", SimAtMode::Action::kNone},
        {"ATQQ1\r", "\r\nERROR\r\n", SimAtMode::Action::kNone},
        {"AT" + std::string(200, 'S') + "\r", "\r\nERROR\r\n", SimAtMode::Action::kNone},
        {"\rA\r", "", SimAtMode::Action::kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        // A fresh interpreter for each row, so no partial line carries over into the next row.
        SimAtMode at({"KDR simulated unit, setup mode", "KDR-SIM", "1.21", "qq"});
        std::vector<u8> out;
        SimAtMode::Action action = SimAtMode::Action::kNone;
        // Keeps the last action other than kNone that any byte reported.
        for (char c : row.in) {
            SimAtMode::Action a = at.TakeByte(static_cast<u8>(c), out);
            if (a != SimAtMode::Action::kNone)
                action = a;
        }
        // Every byte is echoed as typed, including the backspace, the erased X and the extra
        // leading A's. Then comes the answer: none for "\rA\r", and ERROR for the 200-character
        // line.
        EXPECT_EQ(std::string(out.begin(), out.end()), row.in + row.answer);
        EXPECT_EQ(action, row.action);
        if (action == SimAtMode::Action::kEnterLoader) {
            // ATL0=Data_D splits into object "0" and type "Data_D".
            EXPECT_EQ(at.Object(), "0");
            EXPECT_EQ(at.Type(), "Data_D");
        }
        if (action == SimAtMode::Action::kSelectModule) {
            EXPECT_EQ(at.Module(), 3u);
        }
    }
}

TEST(SimXmodemDevice, SetupModeAnswersTheLibraryDialogue)
{
    MemUnit u(Config(SimSerialState::kSetup));
    // 0 means the unit answered as an AT-command device; on failure the last reply is printed.
    EXPECT_EQ(u.ch.DetectModem(1000), 0u) << u.ch.lastReply.GetPtr();
    InitModem(u.ch, 0);
    InitModem(u.ch, 1);
    u.ch.Command("ATL0=YES");
    EXPECT_EQ(u.ch.WaitFor("READY=", 2, 0, 0), 1u);
    EXPECT_EQ(u.dev.State(), SimSerialState::kLoader);
    // The unit logs each command line without its CR, so the test can look for the library's
    // probes in the log.
    const std::deque<std::string>& c = u.dev.AtCommands();
    EXPECT_NE(std::find(c.begin(), c.end(), "ATI2"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "AT~~"), c.end());
    EXPECT_EQ(c.back(), "ATL0=YES");

    // The running firmware is no AT-command device.
    MemUnit f(Config(SimSerialState::kFirmware));
    // A running firmware gives 1 where setup mode gave 0.
    EXPECT_EQ(f.ch.DetectModem(1000), 1u);
}

// The manager's setup-mode update over COM, byte for byte: the entry run
// (call, reboot block "SmRq"), the probe, both module runs with their
// pre-request, and the reset.
TEST(SimXmodemDevice, SetupFlow)
{
    MemUnit u(Config(SimSerialState::kFirmware));
    XmSender s(u.ch, false);
    // The call moves the unit from firmware into its loader.
    ASSERT_TRUE(s.Call());
    EXPECT_EQ(u.dev.State(), SimSerialState::kLoader);
    XmSendResult r = s.Reboot("SmRq");
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(u.Read(), "DEV_REBOOT\r\n");
    EXPECT_EQ(u.dev.State(), SimSerialState::kSetup);
    // The reboot block's code is recorded, and the reboot lands the unit in setup mode.
    ASSERT_EQ(u.dev.RebootCodes(), std::vector<std::string>{"SmRq"});
    EXPECT_EQ(u.ch.DetectModem(1000), 0u);

    for (u32 module = 0; module < 2; module++) {
        SCOPED_TRACE(module);
        // 20 blocks of 128 bytes in the first run and 21 in the second, so each stored load can be
        // matched to its run.
        const std::vector<u8> m = XmModule(128 * (20 + module));
        // The pre-request and the "J" that follows it put the setup-mode unit back into its
        // loader.
        u.Put("AATL0=Data_D\r\n");
        u.Put("J");
        EXPECT_EQ(u.dev.State(), SimSerialState::kLoader);
        r = s.Load(m);
        ASSERT_TRUE(r.ok) << r.why;
        EXPECT_EQ(u.Read(), "LOAD_END\r\n");
        EXPECT_EQ(u.dev.State(), SimSerialState::kSetup);
        // Loads() keeps every load in order, so back() is this run's.
        const SimXmodemLoad& l = u.dev.Loads().back();
        EXPECT_EQ(l.Module(), m);
        EXPECT_EQ(l.type, "Data_D");
        EXPECT_EQ(l.object, "0");
    }
    // ATX leaves setup mode for the firmware, and the unit then fails the AT probe again.
    u.ch.Command("ATX");
    EXPECT_EQ(u.dev.State(), SimSerialState::kFirmware);
    EXPECT_EQ(u.dev.Resets(), 1u);
    EXPECT_EQ(u.ch.DetectModem(1000), 1u);
}

// The boot block flow: a call, the module, then the firmware again; and the
// ARM boot block's own form.
TEST(SimXmodemDevice, BootBlockAndArmLoads)
{
    const std::vector<u8> m = XmModule(128 * 40);
    MemUnit u(Config(SimSerialState::kFirmware));
    XmSender s(u.ch, false);
    // Until it is called, the firmware sends nothing at all.
    EXPECT_EQ(u.Read(), "") << "the firmware says nothing";
    ASSERT_TRUE(s.Call());
    XmSendResult r = s.Load(m);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(u.Read(), "LOAD_END\r\n");
    // A load that began with a call from the firmware returns the unit to the firmware, not to
    // setup mode.
    EXPECT_EQ(u.dev.State(), SimSerialState::kFirmware);
    EXPECT_EQ(u.dev.Loads().back().Module(), m);
    EXPECT_EQ(u.dev.Calls(), 1u);

    MemUnit a(Config(SimSerialState::kArmLoader));
    // The second argument puts the sender in ARM form.
    XmSender sa(a.ch, true);
    r = sa.Load(m);
    ASSERT_TRUE(r.ok) << r.why;
    // In ARM form the first 128-byte block is not stored as data.
    EXPECT_EQ(a.dev.Loads().back().data, std::vector<u8>(m.begin() + 128, m.end()));
    // The ARM boot block waits for the next load.
    EXPECT_EQ(a.Read(0).substr(0, 10), "LOAD_END\r\n");
    // After LOAD_END the unit asks again with 'C' within 1100 ms and stays in kArmLoader.
    EXPECT_EQ(sa.Get(1100), 'C');
    EXPECT_EQ(a.dev.State(), SimSerialState::kArmLoader);
}

TEST(SimXmodemDevice, FaultsReachTheSenderWhole)
{
    const std::vector<u8> m = XmModule(128 * 8);
    SimXmodemConfig c = Config(SimSerialState::kLoader);
    // NAK block 3 twice and restart the transfer at block 5; the sender must count both NAKs and
    // the one restart and still deliver the module unchanged.
    c.faults.nakAt = 3;
    c.faults.nakTimes = 2;
    c.faults.restartAt = 5;
    MemUnit u(c);
    XmSender s(u.ch, false);
    XmSendResult r = s.Load(m);
    ASSERT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.naks, 2u);
    EXPECT_EQ(r.restarts, 1u);
    EXPECT_EQ(u.dev.Loads().back().Module(), m);

    // A device error's words hold DLE bytes: escaped by the unit, whole at
    // the sender.
    c.faults = SimXmodemFaults();
    // A device error at 1 makes the sender give up with the answer it got to block 2.
    c.faults.devErrorAt = 1;
    MemUnit e(c);
    XmSender se(e.ch, false);
    r = se.Load(m);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "answer 101 to block 2");
    const std::string words = e.Read();
    // 20 bytes after the channel has undone the escaping; offset 8 shows DLE bytes in the words
    // arriving as plain data.
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words.substr(8, 4), Bytes({0x10, 0x00, 0x10, 0x00}));
}

TEST(SimXmodemDevice, OutputIsDleEscaped)
{
    SimXmodemConfig c = Config(SimSerialState::kLoader);
    c.loadText = "Flash erased";
    c.loadCode = 0x05;
    c.faults.progErrorAt = 1;
    c.faults.progErrorAddress = 0x00101000;
    // Driven directly, with no channel, so the output is seen raw, escaping included.
    SimXmodemDevice d(c);
    const std::vector<u8> m = XmModule(128 * 2);
    d.Take(reinterpret_cast<const u8*>("A"), 1);
    const std::string control = XmFrame(false, 1, m.data());
    // Passes all 132 bytes that XmFrame built for the first block.
    d.Take(reinterpret_cast<const u8*>(control.data()), 132);
    const std::string block = XmFrame(false, 2, m.data() + 128);
    d.Take(reinterpret_cast<const u8*>(block.data()), 132);
    const std::vector<u8> o = d.TakeOutput();
    // The raw stream holds the answers to the start byte and to each block, then the load text
    // between DLE X and DLE ".", then the load code as DLE plus the code. Last come the program
    // error's bytes, where each data byte equal to DLE is doubled.
    const std::string expected = Bytes({'A', 0x11, '3', 0x15, 'R', 'r', 0x06}) +
                                 "\x10XFlash erased\x10." + Bytes({0x10, 0x05}) +
                                 Bytes({'x', 0x10, 0x10, 0x10, 0x10, 0x00, 0x5A});
    EXPECT_EQ(std::string(o.begin(), o.end()), expected);

    // Through a channel with the DLE filter the text and the code come out
    // of the stream.
    MemUnit u(c);
    // Queued by the device, and sent only when Out feeds them to the channel.
    u.dev.SendText("Setup mode");
    u.dev.SendCode(0x07);
    u.Out();
    // The filter hands both items to the callbacks, so no bytes are left for the reader.
    EXPECT_EQ(u.Read(1000), "");
    EXPECT_EQ(gTexts, std::vector<std::string>{"Setup mode"});
    EXPECT_EQ(gCodes, "\x07");
}

TEST(SimXmodemDevice, ModemLines)
{
    // Per pass: DTR off, BREAK pulse, DTR on, BREAK pulse.
    const u8 dtr = kSimLineDtr | kSimLineRts, low = kSimLineRts;
    const u8 pass[] = {low, low | kSimLineBreak, low, dtr, dtr | kSimLineBreak, dtr};
    SimXmodemDevice d(Config(SimSerialState::kFirmware));
    // Line states are applied in order, one call per change.
    for (u8 l : pass)
        d.Lines(l);
    std::vector<u8> o = d.TakeOutput();
    // One full pass is answered with the signature acknowledgement and moves the firmware into its
    // loader.
    EXPECT_EQ(std::string(o.begin(), o.end()), kVokDtrSignatureAck);
    EXPECT_EQ(d.State(), SimSerialState::kLoader);
    EXPECT_EQ(d.DtrSignatures(), 1u);

    // In setup mode with a module selected, a DTR pulse de-selects it.
    SimXmodemDevice s(Config(SimSerialState::kSetup));
    const std::string select = "ATTA2\r";
    s.Take(reinterpret_cast<const u8*>(select.data()), static_cast<u32>(select.size()));
    EXPECT_EQ(s.SelectedModule(), 2u);
    // Throws away the echo and the answer to the selection.
    s.TakeOutput();
    // DTR low and then high again; the unit answers OK and clears the selection to 0.
    s.Lines(low);
    s.Lines(dtr);
    o = s.TakeOutput();
    EXPECT_EQ(std::string(o.begin(), o.end()), "\r\nOK\r\n");
    EXPECT_EQ(s.SelectedModule(), 0u);

    // A boot block that does not answer.
    SimXmodemConfig quiet = Config(SimSerialState::kFirmware);
    quiet.bootSilent = true;
    SimXmodemDevice q(quiet);
    for (u8 l : pass)
        q.Lines(l);
    // Neither the signature nor a burst of fill bytes gets an answer from a silent boot block, and
    // the unit stays in the firmware.
    const std::string burst(100, static_cast<char>(kVokBootBlockFill));
    q.Take(reinterpret_cast<const u8*>(burst.data()), 100);
    EXPECT_TRUE(q.TakeOutput().empty());
    EXPECT_EQ(q.State(), SimSerialState::kFirmware);
}

TEST(SimXmodemDevice, RebootTimeAndUnplug)
{
    SimXmodemConfig c = Config(SimSerialState::kSetup);
    c.rebootMs = 200;
    SimXmodemDevice d(c);
    const std::string atx = "ATX\r";
    d.Take(reinterpret_cast<const u8*>(atx.data()), 4);
    // ATX sends the unit away for rebootMs instead of returning it to the firmware at once.
    EXPECT_EQ(d.State(), SimSerialState::kAway);
    const std::string burst(100, static_cast<char>(kVokBootBlockFill));
    // Bytes that arrive while the unit is away are dropped.
    d.Take(reinterpret_cast<const u8*>(burst.data()), 100);
    d.Elapse(199);
    EXPECT_EQ(d.State(), SimSerialState::kAway);
    // The reboot ends exactly when the elapsed time reaches rebootMs: 199 ms is not enough, 200 ms
    // is.
    d.Elapse(1);
    EXPECT_EQ(d.State(), SimSerialState::kFirmware);
    EXPECT_EQ(d.Calls(), 0u) << "a rebooting unit hears nothing";

    c = Config(SimSerialState::kFirmware);
    c.callUnplugs = true;
    SimXmodemDevice u(c);
    // With callUnplugs, the fill burst in the firmware raises a single unplug, reported once by
    // TakeUnplug, and the unit comes back in setup mode.
    u.Take(reinterpret_cast<const u8*>(burst.data()), 100);
    EXPECT_TRUE(u.TakeUnplug());
    EXPECT_FALSE(u.TakeUnplug());
    EXPECT_EQ(u.State(), SimSerialState::kSetup);
}

} // namespace
