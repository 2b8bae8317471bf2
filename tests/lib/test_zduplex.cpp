// The channel base over the in-memory channel: the line reader, the DLE
// filter, the byte filters, the AT-command dialogue and the error record.
#include "zmemduplex.h"
#include "zutest.h"

#include "osclock.h"
#include "oserror.h"
#include "zucontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Copies exactly GetLen bytes, so zero bytes inside the text are compared as well.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Each reading of the clock moves it on by 10 ms, so waits bounded by ZuClock
// pass at once. It starts from the real reading: ZuClock never goes back.
std::atomic<uint32_t> fastNow{0};

uint32_t fastTicks()
{
    return fastNow += 10;
}

// The fake tick source lasts for the scope of one test; the destructor puts the real clock back so
// later tests are timed normally.
struct FastClock {
    FastClock()
    {
        fastNow = OsTickCount();
        OsSetTickSource(fastTicks);
    }
    ~FastClock() { OsSetTickSource(nullptr); }
};

struct ReadLnCase {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<std::string> lines; // expected, in order; all returned 1
};

class ReadLnTable : public testing::TestWithParam<ReadLnCase>
{
};

TEST_P(ReadLnTable, YieldsTheLines)
{
    const ReadLnCase& c = GetParam();
    zMemDuplex ch;
    // Quiet makes errors get recorded instead of ending the process, so a wrong case fails an
    // assertion rather than exiting.
    ch.quiet = 1;
    for (const std::string& b : c.blocks)
        ch.Feed(b);
    for (const std::string& want : c.lines) {
        zString line;
        ASSERT_EQ(ch.ReadLn(line, 3, 100), 1u) << "waiting for " << want;
        EXPECT_EQ(str(line), want);
    }
    zString rest;
    // Once all lines are read, the next mode 3 read times out with 0, an empty line and no error
    // code.
    EXPECT_EQ(ch.ReadLn(rest, 3, 100), 0u);
    EXPECT_EQ(str(rest), "");
    EXPECT_EQ(ch.GetErrorCode(), 0u);
}

// Lines end at CR, LF or CR LF, and CR is searched for first, so "a\nb\r" is one line with the LF
// inside; a zero byte is dropped from the line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLnTable,
    testing::Values(ReadLnCase{"SplitAcrossReads", {"AB", "C\r\n"}, {"ABC"}},
                    ReadLnCase{"CrLfAcrossBlocks", {"x\r", "\ny\r"}, {"x", "y"}},
                    ReadLnCase{"LoneLf", {"one\ntwo\n"}, {"one", "two"}},
                    ReadLnCase{"CrCrIsTwoLines", {"a\r\r"}, {"a", ""}},
                    ReadLnCase{"CrSearchedBeforeLf", {"a\nb\r"}, {"a\nb"}},
                    ReadLnCase{"ZeroByteDroppedAlone", {std::string("a\0b\r", 4)}, {"ab"}},
                    ReadLnCase{"ManyLinesOneBlock", {"1\r\n2\r\n3\r\n"}, {"1", "2", "3"}}),
    [](const testing::TestParamInfo<ReadLnCase>& i) { return std::string(i.param.name); });

TEST(ReadLn, TimeoutInMode3KeepsThePartialLine)
{
    zMemDuplex ch;
    ch.Feed("AB");
    zString line;
    // A mode 3 timeout returns 0 but keeps the partial "AB" in line and in the channel; the next
    // call completes it to "ABC" and empties savedLine.
    EXPECT_EQ(ch.ReadLn(line, 3, 50), 0u);
    EXPECT_EQ(str(line), "AB");
    EXPECT_EQ(ch.GetErrorCode(), 0u);
    ch.Feed("C\r");
    EXPECT_EQ(ch.ReadLn(line, 3, 50), 1u);
    EXPECT_EQ(str(line), "ABC");
    EXPECT_EQ(str(ch.savedLine), "");
}

TEST(ReadLn, Mode0QuietRecordsTheTimeout)
{
    zMemDuplex ch;
    ch.quiet = 1;
    zString line;
    // Mode 0 ignores the given time; quiet records the timeout as code 21 with its text instead of
    // exiting.
    EXPECT_EQ(ch.ReadLn(line, 0, 0), 0u);
    EXPECT_EQ(ch.GetErrorCode(), 21u);
    EXPECT_EQ(str(ch.errText), "User timeout to ReadLn zDuplex data while ReadLn");
    // 5000 ms in slices of 10 ms.
    EXPECT_EQ(ch.Calls().size(), 500u);
}

TEST(ReadLn, Mode0NotQuietIsFatal)
{
    // Mode 1 without quiet: the timeout ends the process with exit code 2.
    EXPECT_REPORT_EXIT(
        {
            zMemDuplex ch;
            zString line;
            ch.ReadLn(line, 1, 30);
        },
        2, "User timeout to ReadLn zDuplex data while ReadLn");
}

TEST(ReadLn, ShorterThanASliceDoesNotReadTheDevice)
{
    zMemDuplex ch;
    ch.Feed("late\r");
    zString line;
    // 5 ms is shorter than a slice, so the device is not read at all; pushBack is used before the
    // device, so the next call returns "z" and not the fed text.
    EXPECT_EQ(ch.ReadLn(line, 3, 5), 0u);
    EXPECT_TRUE(ch.Calls().empty());
    ch.pushBack += 'z';
    ch.pushBack += '\r';
    EXPECT_EQ(ch.ReadLn(line, 3, 100), 1u);
    EXPECT_EQ(str(line), "z");
}

TEST(ReadLn, KeepsTheFirstErrorAndReadsAtMostOnceAfterIt)
{
    zMemDuplex ch;
    ch.quiet = 1;
    // Reads fail with 5 while failRead is set, and that becomes the error code.
    ch.failRead = 5;
    zString line;
    EXPECT_EQ(ch.ReadLn(line, 0, 0), 0u);
    std::string first = str(ch.errText);
    EXPECT_EQ(first.rfind("Could not read from the MEM -- ", 0), 0u) << first;
    EXPECT_EQ(ch.GetErrorCode(), 5u);
    size_t calls = ch.Calls().size();
    ch.failRead = 0;
    // Once reads work again, the second call keeps the first error text and code and looks at the
    // device at most once.
    EXPECT_EQ(ch.ReadLn(line, 0, 0), 0u);
    EXPECT_EQ(str(ch.errText), first);
    EXPECT_EQ(ch.GetErrorCode(), 5u);
    EXPECT_LE(ch.Calls().size() - calls, 1u);
}

TEST(ReadLn, LinkClosed)
{
    zMemDuplex ch;
    ch.quiet = 1;
    ch.activity = "waiting";
    // With linkClosed set, ReadLn ends with code 21 and names the activity, even though bytes are
    // waiting.
    ch.linkClosed = 1;
    ch.Feed("gone");
    zString line;
    EXPECT_EQ(ch.ReadLn(line, 3, 100), 0u);
    EXPECT_EQ(str(ch.errText), "Link was closed while (ReadLn) waiting");
    EXPECT_EQ(ch.GetErrorCode(), 21u);
}

TEST(ReadSaved, ServesBytesReadAheadBeforeTheDevice)
{
    zMemDuplex ch;
    ch.Feed("line\r\nrest");
    zString line;
    ASSERT_EQ(ch.ReadLn(line, 3, 10), 1u);
    ch.Feed("!");
    char buf[8] = {0};
    // The LF after the CR is skipped; the read-ahead bytes come first.
    EXPECT_EQ(ch.Read(buf, 5, 3, 10), 5u);
    EXPECT_EQ(std::string(buf, 5), "rest!");
}

TEST(zMemDuplex, RealTimeReadWaitsForAnotherThread)
{
    zMemDuplex ch;
    // With realTime the read waits for Feed from the other thread; fewer than 100 device calls
    // show that it did not keep polling.
    ch.realTime = true;
    std::thread feeder([&ch] {
        OsSleep(30);
        ch.Feed("late\r");
    });
    zString line;
    EXPECT_EQ(ch.ReadLn(line, 1, 2000), 1u);
    EXPECT_EQ(str(line), "late");
    feeder.join();
    EXPECT_LT(ch.Calls().size(), 100u); // it waited, it did not spin
}

// DLE filter --------------------------------------------------------------

std::vector<std::string> deviceTexts;
// These are globals because the hooks are plain function pointers with no context; each test
// clears them first.
std::string dleCodes;

void onText(zString* t)
{
    deviceTexts.push_back(str(*t));
}

void onCode(u8 c)
{
    dleCodes += static_cast<char>(c);
}

struct DleCase {
    const char* name;
    std::vector<std::string> blocks;
    std::string data;
    std::vector<std::string> texts;
    std::string codes;
};

class DleTable : public testing::TestWithParam<DleCase>
{
};

TEST_P(DleTable, Filters)
{
    const DleCase& c = GetParam();
    deviceTexts.clear();
    dleCodes.clear();
    zMemDuplex ch;
    ch.onDeviceText = onText;
    ch.onDleCode = onCode;
    std::string data;
    for (std::string b : c.blocks) {
        // The filter rewrites the block in place and returns how many data bytes are left at its
        // start.
        u32 n = ch.FilterDleCodes(reinterpret_cast<u8*>(b.data()), static_cast<u32>(b.size()));
        data += b.substr(0, n);
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(deviceTexts, c.texts);
    EXPECT_EQ(dleCodes, c.codes);
}

// DLE, the 0x10 control byte that the filter reacts to.
const std::string D(1, '\x10');

// DLE DLE gives one data DLE; DLE X starts device text that runs to DLE . and goes whole to
// onDeviceText; DLE followed by any other byte goes to onDleCode. The state carries across blocks,
// and text is handed over every 128 bytes.
INSTANTIATE_TEST_SUITE_P(
    Codes, DleTable,
    testing::Values(
        DleCase{"Plain", {"abc"}, "abc", {}, ""},
        DleCase{"DoubledDle", {D + D + "a"}, D + "a", {}, ""},
        DleCase{"TextLine", {"a" + D + "Xhi\n" + D + ".b"}, "ab", {"hi\n"}, ""},
        DleCase{"Code", {D + "\x05"}, "", {}, "\x05"},
        DleCase{"DleEndsABlock", {"x" + D, "\x07y"}, "xy", {}, "\x07"},
        DleCase{"TextAcrossBlocks", {D + "Xab", "cd" + D + ".e"}, "e", {"abcd"}, ""},
        DleCase{"DleInText", {D + "Xa" + D + D + "b" + D + "."}, "", {"a" + D + "b"}, ""},
        DleCase{
            "TextRestarts", {D + "Xa" + D + "Xb" + D + "\x01" + D + "."}, "", {"a", "b"}, "\x01"},
        DleCase{"LongTextFlushedAt128",
                {D + "X" + std::string(130, 'q') + D + "."},
                "",
                {std::string(128, 'q'), "qq"},
                ""}),
    [](const testing::TestParamInfo<DleCase>& i) { return std::string(i.param.name); });

TEST(FilterDleCodes, ReadFiltersWhenAHookIsSet)
{
    deviceTexts.clear();
    dleCodes.clear();
    zMemDuplex ch;
    ch.onDleCode = onCode;
    // Read runs the filter because onDleCode is set: 'O', DLE 3, 'K' gives the data "OK" and the
    // code 3.
    ch.Feed("O" + D + "\x03K");
    char buf[4] = {0};
    EXPECT_EQ(ch.Read(buf, 2, 3, 100), 2u);
    EXPECT_EQ(std::string(buf, 2), "OK");
    EXPECT_EQ(dleCodes, "\x03");
}

TEST(FilterDleCodes, UnexpectedStateIsInternal)
{
    EXPECT_REPORT_EXIT(
        {
            zMemDuplex ch;
            ch.DleState = 7;
            u8 b = 'a';
            ch.FilterDleCodes(&b, 1);
        },
        3, "FilterDleCodes - Unexpected DleState = 7");
}

TEST(DropInput, IdleChannelPollsOnceAndWaitsOnce)
{
    zMemDuplex ch;
    // An idle channel: one read of 0 ms, then one of the given 50 ms, both mode 3 as the call log
    // shows, and 0 bytes dropped.
    EXPECT_EQ(ch.DropInput(0, 50), 0u);
    EXPECT_EQ(ch.Calls(), (std::vector<std::string>{"Read 3 0", "Read 3 50"}));
}

TEST(DropInput, DiscardsEverythingAndResetsTheFilter)
{
    zMemDuplex ch;
    ch.Feed("partial");
    zString line;
    ch.ReadLn(line, 3, 10);
    ch.Feed("12345");
    ch.Feed("678");
    ch.DleState = 2;
    ch.deviceText = "half";
    // Only the 8 device bytes ("12345" and "678") are counted; the partial line, the DLE state and
    // the device text are reset as well.
    EXPECT_EQ(ch.DropInput(1, 20), 8u);
    EXPECT_EQ(ch.lineFill, 0u);
    EXPECT_EQ(ch.DleState, 0u);
    EXPECT_EQ(str(ch.deviceText), "");
}

TEST(DropInput, EndlessInputIsBounded)
{
    FastClock fast;
    zMemDuplex ch;
    // onIdle feeds more bytes each time the channel is idle, so input never ends; the fast clock
    // lets the 100 ms bound arrive and DropInput return.
    ch.onIdle = [](zMemDuplex& c) { c.Feed("noise"); };
    EXPECT_GT(ch.DropInput(0, 100), 0u);
}

// Byte filters ----------------------------------------------------------------

// 'x' becomes ESC 'X'; every other byte passes once.
u32 escapeX(zDuplex*, u8* b)
{
    if (*b == 'x') {
        *b = 0x1B;
        // The test shows that the filter then outputs ESC followed by 'X', the second byte coming
        // from the ESC branch below.
        return 2;
    }
    if (*b == 0x1B) {
        *b = 'X';
        return 1;
    }
    return 1;
}

TEST(FilterRxStream, ExpandsAndSpillsWhatDoesNotFit)
{
    zMemDuplex ch;
    ch.rxFilter = escapeX;
    u8 buf[4] = {'a', 'x', 'b', 0};
    // Three input bytes become four; only 3 fit, so 'b' is kept in rxSpill for the next read.
    EXPECT_EQ(ch.FilterRxStream(buf, 3, 3), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "a\x1BX");
    EXPECT_EQ(ch.rxSpillCount, 1u);
    EXPECT_EQ(ch.rxSpill.Data()[0], 'b');
}

// WaitFor and Command -----------------------------------------------------------

TEST(WaitFor, SkipsOtherLinesAndCollectsThem)
{
    zMemDuplex ch;
    ch.Feed("hello\r\nMSG=progress\r\n\r\nOK\r\n");
    // Lines before OK are skipped; here "hello" is collected with CR LF, while the MSG= line and
    // the empty line are not.
    EXPECT_EQ(ch.WaitFor("OK", 0, 3, 100), 1u);
    EXPECT_EQ(str(ch.lastReply), "OK");
    EXPECT_EQ(str(ch.unexpectedReplies), "hello\r\n");
}

TEST(WaitFor, PrefixMatch)
{
    zMemDuplex ch;
    ch.Feed("OKAY then\r");
    // Match mode 2 accepts a line that begins with the text; mode 0 needs the whole line, so
    // "OKAY" is not a match and the wait times out with 0.
    EXPECT_EQ(ch.WaitFor("OK", 2, 3, 100), 1u);
    EXPECT_EQ(str(ch.lastReply), "OKAY then");
    ch.Feed("OKAY\r");
    EXPECT_EQ(ch.WaitFor("OK", 0, 3, 100), 0u);
}

TEST(WaitFor, ErrorReplyOnAQuietChannelIsRecorded)
{
    zMemDuplex ch;
    ch.quiet = 1;
    ch.Feed("first\rERROR 3\rOK\r");
    // An ERROR line ends the wait at once, even with OK after it, and the error text includes the
    // lines collected before it.
    EXPECT_EQ(ch.WaitFor("OK", 0, 3, 100), 0u);
    EXPECT_EQ(ch.GetErrorCode(), ZU_DUPLEX_ERROR_REPLY);
    EXPECT_EQ(str(ch.errText), "ERROR reply from the device: first\r\nERROR 3");
}

TEST(WaitFor, ErrorReplyIsFatalOtherwise)
{
    EXPECT_REPORT_EXIT(
        {
            zMemDuplex ch;
            ch.Feed("ERROR\r");
            ch.WaitFor("OK", 0, 3, 100);
        },
        2, "ERROR reply from the device: ERROR");
}

TEST(WaitFor, TimeoutNamesWhatWasAwaitedAndReceived)
{
    zMemDuplex ch;
    ch.quiet = 1;
    ch.Feed("abc\r");
    // A quiet mode 1 timeout: the text names what was awaited and what arrived, with CR LF shown
    // as <Cr><Lf>.
    EXPECT_EQ(ch.WaitFor("OK", 0, 1, 50), 0u);
    EXPECT_EQ(str(ch.errText),
              "User timeout to ReadLn zDuplex data while WaitFor \"OK\", received \"abc<Cr><Lf>\"");
    EXPECT_EQ(str(ch.activity), "ReadLn");
}

TEST(WaitFor, DleCodesInLines)
{
    zMemDuplex ch;
    // With lineDleCodes set, the codes inside a line are removed from it and gathered in dleCodes.
    ch.lineDleCodes = 1;
    ch.Feed("O" + D + "1K" + D + "\r");
    EXPECT_EQ(ch.WaitFor("OK", 0, 3, 100), 1u);
    EXPECT_EQ(str(ch.dleCodes), "1");
}

TEST(WaitFor, ATalkativeDeviceIsBoundedInTimeAndText)
{
    FastClock fast;
    zMemDuplex ch;
    ch.quiet = 1;
    ch.onIdle = [](zMemDuplex& c) { c.Feed("chatter chatter chatter\r"); };
    // The device keeps talking, so the wait ends on the fast clock with 0 and no error code; the
    // collected text passes 1000 bytes but stops at ZU_COLLECT_LIMIT.
    EXPECT_EQ(ch.WaitFor("OK", 0, 3, 100), 0u);
    EXPECT_EQ(ch.GetErrorCode(), 0u);
    EXPECT_LE(ch.unexpectedReplies.GetLen(), ZU_COLLECT_LIMIT);
    EXPECT_GT(ch.unexpectedReplies.GetLen(), 1000u);
}

TEST(Command, SendsTheLineAndEatsItsEcho)
{
    zMemDuplex ch;
    ch.commandSuffix = '~';
    ch.commandSuffixCount = 2;
    ch.Feed("ATX\r\n");
    // The line is written with CR and the suffix repeated commandSuffixCount times, then the
    // echoed "ATX" line is read, so no fed block is left.
    ch.Command("ATX");
    EXPECT_EQ(ch.Written(), "ATX\r~~");
    EXPECT_EQ(ch.PendingBlocks(), 0u);
}

TEST(Command, SlowCommandSendsThreeCharactersAlone)
{
    zMemDuplex ch;
    ch.slowCommand = 1;
    ch.Feed("ATI2\r");
    ch.Command("ATI2");
    // With slowCommand, each character of the command is written as its own block, followed by the
    // CR.
    EXPECT_EQ(ch.WriteBlocks(), (std::vector<std::string>{"A", "T", "I", "2", "\r"}));
}

// DetectModem -------------------------------------------------------------

// A device that echoes each 'A' and answers the rest from a script.
struct AtDevice {
    bool echoA = true;
    std::string garbage; // instead of the echo, when set
    std::string afterT;  // answer to "T\r"
    std::string afterI2; // answer to "ATI2\r" (after its echo)
    void Attach(zMemDuplex& ch)
    {
        // The answer depends on what was written: "A" gets the echo or the garbage, "T\r" gets the
        // scripted reply, and a lone CR gets the echo of ATI2 plus the identity reply.
        ch.onWrite = [this](zMemDuplex& c, const std::string& w) {
            if (w == "A")
                c.Feed(garbage.empty() ? (echoA ? "A" : "") : garbage);
            else if (w == "T\r")
                c.Feed(afterT);
            else if (w == "\r")
                c.Feed("ATI2\r" + afterI2);
        };
    }
};

struct ModemCase {
    const char* name;
    AtDevice device;
    u32 code;
    const char* lastReply;
};

class DetectModemTable : public testing::TestWithParam<ModemCase>
{
};

TEST_P(DetectModemTable, Code)
{
    // A copy, because Attach is not const and the hook keeps a pointer to c.device, which lives
    // until the test ends.
    ModemCase c = GetParam();
    zMemDuplex ch;
    ch.quiet = 1;
    c.device.Attach(ch);
    // The expected code comes from the case, and the case name says which step of the dialogue
    // failed, from 0 when found up to 6 for a wrong identity.
    EXPECT_EQ(ch.DetectModem(1000), c.code);
    if (c.lastReply) {
        EXPECT_EQ(str(ch.lastReply), c.lastReply);
    }
    std::vector<std::string> calls = ch.Calls();
    ASSERT_GE(calls.size(), 2u);
    // As the call log shows, every detection starts with SetFc 0 and then DropDtr 2.
    EXPECT_EQ(calls[0], "SetFc 0");
    EXPECT_EQ(calls[1], "DropDtr 2");
}

const std::string OK_LINES = "T\r\r\nOK\r\n";

// "VOK" alone as the identity gives 6, while the longer boot line followed by OK is accepted.
INSTANTIATE_TEST_SUITE_P(
    Codes, DetectModemTable,
    testing::Values(ModemCase{"Found", {true, "", OK_LINES, "*** VOK boot\r\nOK\r\n"}, 0, "OK"},
                    ModemCase{"Silent", {false, "", "", ""}, 1, ""},
                    ModemCase{"NoEcho", {true, "z", "", ""}, 2, nullptr},
                    ModemCase{"NoEchoLine", {true, "", "", ""}, 3, nullptr},
                    ModemCase{"LineAfterEcho", {true, "", "T\rjunk\r", ""}, 4, nullptr},
                    ModemCase{"NoOk", {true, "", "T\r\r\nNO CARRIER\r\n", ""}, 5, "NO CARRIER"},
                    ModemCase{"WrongIdent", {true, "", OK_LINES, "VOK\r\n"}, 6, "VOK"}),
    [](const testing::TestParamInfo<ModemCase>& i) { return std::string(i.param.name); });

TEST(DetectModem, SilentLineTakesAHundredProbes)
{
    zMemDuplex ch;
    ch.dtrPulse = 0;
    // dtrPulse 0 leaves out the DTR pulse, and a silent line gets 100 "A" probes before detection
    // gives up with 1.
    EXPECT_EQ(ch.DetectModem(1000), 1u);
    u32 probes = 0;
    for (const std::string& b : ch.WriteBlocks())
        probes += b == "A";
    EXPECT_EQ(probes, 100u);
    EXPECT_EQ(ch.Calls()[1], "Write 3"); // no DTR pulse
}

TEST(DetectModem, NoEchoKeepsWhatCameBack)
{
    zMemDuplex ch;
    AtDevice d{true, "zz", "", ""};
    d.Attach(ch);
    EXPECT_EQ(ch.DetectModem(1000), 2u);
    // Two garbage bytes per probe over 100 probes leave 200 'z' bytes in lastReply.
    EXPECT_EQ(str(ch.lastReply), std::string(200, 'z'));
}

// The shared read loop --------------------------------------------------------

// A device whose looks are scripted: each look takes the next step (none
// left: nothing arrives) and records how long it was allowed to wait.
class ScriptDevice : public zDuplex
{
public:
    struct Step {
        zDeviceRead result;
        std::string bytes;
    };
    // 30 ms slices, so the expected waits in the table come in steps of 30.
    ScriptDevice() { sliceTmo = 30; }
    u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override
    {
        iSetOp("ScriptDevice::Read");
        // iReadLoop cuts the time into slices and calls iDeviceRead below; shortfall tells whether
        // fewer bytes came than the mode required.
        u32 got = iReadLoop(buffer, count, mode, ms, &shortfall);
        lastOp = opName_;
        return got;
    }
    std::deque<Step> steps;
    std::vector<u32> waits;
    bool shortfall = false;
    std::string lastOp;

protected:
    zDeviceRead iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got) override
    {
        waits.push_back(wait);
        if (steps.empty())
            return zDeviceRead::kData;
        Step s = steps.front();
        steps.pop_front();
        // Bytes beyond room are dropped and not kept for a later look.
        u32 n = s.bytes.size() < room ? static_cast<u32>(s.bytes.size()) : room;
        memcpy(bytes, s.bytes.data(), n);
        *got = n;
        return s.result;
    }
};

struct LoopCase {
    const char* name;
    std::vector<ScriptDevice::Step> steps;
    u32 linkClosed;
    u32 count, mode, ms;
    std::string got;
    std::vector<u32> waits;
    bool shortfall;
};

class ReadLoopTable : public testing::TestWithParam<LoopCase>
{
};

TEST_P(ReadLoopTable, LooksAtTheDeviceInSlices)
{
    const LoopCase& c = GetParam();
    ScriptDevice d;
    // These set the totals for modes 0 and 2: 90 ms is three slices of 30, and 45 ms rounds up to
    // two.
    d.defaultTmo = 90;
    d.shortTmo = 45;
    d.linkClosed = c.linkClosed;
    d.steps.assign(c.steps.begin(), c.steps.end());
    // Cleared so that the final check sees only what the read loop set.
    OsSetLastError(0);
    char buf[16] = {0};
    u32 n = d.Read(buf, c.count, c.mode, c.ms);
    EXPECT_EQ(std::string(buf, n), c.got);
    EXPECT_EQ(d.waits, c.waits);
    EXPECT_EQ(d.shortfall, c.shortfall);
    // A shortfall leaves the time-out as the last error, for every device.
    EXPECT_EQ(OsGetLastError(), c.shortfall ? 21u : 0u);
    EXPECT_EQ(d.lastOp, "ScriptDevice::Read");
}

using St = ScriptDevice::Step;
constexpr zDeviceRead kData = zDeviceRead::kData;
constexpr zDeviceRead kEnded = zDeviceRead::kEnded;
constexpr zDeviceRead kFailed = zDeviceRead::kFailed;

// Mode 3 with 0 ms polls once and is never short; mode 1 is strict, so an empty result is short;
// 100 ms is four 30 ms looks. kEnded with linkClosed 1 ends without a shortfall and with 2 ends
// short; kFailed discards bytes already collected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLoopTable,
    testing::Values(
        LoopCase{"PollLooksOnce", {}, 0, 4, 3, 0, "", {0}, false},
        LoopCase{"StrictPollIsShort", {}, 0, 4, 1, 0, "", {0}, true},
        LoopCase{"SlicesUntilTheTimeIsUp", {}, 0, 4, 1, 100, "", {30, 30, 30, 30}, true},
        LoopCase{"Mode0TakesDefaultTmo", {}, 0, 4, 0, 1, "", {30, 30, 30}, true},
        LoopCase{"Mode2TakesShortTmoAndIsNotStrict", {}, 0, 4, 2, 1000, "", {30, 30}, false},
        LoopCase{"LessThanASliceStillWaitsOne", {}, 0, 4, 3, 5, "", {30}, false},
        LoopCase{"CollectsBlocksUntilCount",
                 {St{kData, "ab"}, St{kData, ""}, St{kData, "cdef"}},
                 0,
                 5,
                 1,
                 1000,
                 "abcde",
                 {30, 30, 30},
                 false},
        LoopCase{
            "PeerClosedEndsAtOnceWithoutError", {St{kEnded, "xy"}}, 1, 4, 0, 0, "xy", {30}, false},
        LoopCase{"NoLinkEndsAtOnceButIsShort", {St{kEnded, ""}}, 2, 4, 0, 0, "", {30}, true},
        LoopCase{"FailureDeliversNothing",
                 {St{kData, "ab"}, St{kFailed, ""}},
                 0,
                 4,
                 0,
                 0,
                 "",
                 {30, 30},
                 false}),
    [](const testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

std::string dumped;

void dumpHook(const u8* bytes, u32 count)
{
    // rxDump receives each raw block before the DLE filter runs.
    dumped.append(reinterpret_cast<const char*>(bytes), count);
}

std::string loopCodes;

void loopCode(u8 code)
{
    loopCodes += static_cast<char>(code);
}

TEST(ReadLoop, EachBlockGoesToTheDumpRawAndThroughTheDleFilter)
{
    ScriptDevice d;
    dumped.clear();
    loopCodes.clear();
    d.rxDump = dumpHook;
    d.onDleCode = loopCode;
    d.steps = {St{kData, "a\x10"}, St{kData, "\x05"
                                             "bc"}};
    char buf[8] = {0};
    // The DLE at the end of the first block pairs with 0x05 at the start of the next, so 3 data
    // bytes come out of 5 raw ones, while the dump holds all 5.
    EXPECT_EQ(d.Read(buf, 4, 3, 100), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(dumped, "a\x10\x05"
                      "bc");
    EXPECT_EQ(loopCodes, "\x05");
}

TEST(ReadLoop, LineBufferAndSpillComeBeforeTheDevice)
{
    ScriptDevice d;
    d.rxSpill += 's';
    d.rxSpillCount = 1;
    d.lineFill = 2;
    // Three bytes copy the terminating zero as well; lineFill says only 2 of them count.
    memcpy(d.lineBuf, "lb", 3);
    d.steps = {St{kData, "dev"}};
    char buf[8] = {0};
    // Spilled filter output is served alone, without a look at the device.
    EXPECT_EQ(d.Read(buf, 8, 3, 100), 1u);
    EXPECT_EQ(buf[0], 's');
    EXPECT_TRUE(d.waits.empty());
    EXPECT_EQ(d.Read(buf, 5, 3, 100), 5u);
    EXPECT_EQ(std::string(buf, 5), "lbdev");
}

TEST(ReadLoop, TheBaseLookIsAbstract)
{
    // Bare overrides Read but not iDeviceRead, so the loop reaches the base look, which exits with
    // code 3.
    struct Bare : zDuplex {
        u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override
        {
            bool shortfall;
            return iReadLoop(buffer, count, mode, ms, &shortfall);
        }
    };
    EXPECT_REPORT_EXIT(
        {
            Bare b;
            char c;
            b.Read(&c, 1, 3, 0);
        },
        3, "Call to the abstract method ZuDuplex::Read");
}

// The abstract slots ------------------------------------------------------

TEST(zDuplex, AbstractSlotsReportTheirNames)
{
    struct Slot {
        const char* name;
        void (*call)(zDuplex&);
    };
    // A plain zDuplex: each slot left to the base class ends with code 3 and names its method.
    static const Slot slots[] = {
        {"Read", [](zDuplex& d) { d.Read(nullptr, 0, 0, 0); }},
        {"Write", [](zDuplex& d) { d.Write(nullptr, 0, 0, 0); }},
        {"GetDeviceName", [](zDuplex& d) { d.GetDeviceName(); }},
        {"GetErrorName", [](zDuplex& d) { d.GetErrorName(0); }},
        {"SetFc", [](zDuplex& d) { d.SetFc(0); }},
        {"GetModemStatus", [](zDuplex& d) { d.GetModemStatus(); }},
        {"DropDtr", [](zDuplex& d) { d.DropDtr(0); }},
        {"DropRts", [](zDuplex& d) { d.DropRts(0); }},
        {"DropBreak", [](zDuplex& d) { d.DropBreak(0); }},
        {"Close", [](zDuplex& d) { d.Close(); }},
    };
    for (const Slot& s : slots) {
        std::string regex = std::string("Call to the abstract method ZuDuplex::") + s.name;
        EXPECT_REPORT_EXIT(
            {
                zDuplex d;
                s.call(d);
            },
            3, regex);
    }
}

} // namespace
