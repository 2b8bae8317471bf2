// The unit's load receiver byte by byte: both start forms, the frame checks,
// the key check, the reboot block and every fault switch.
#include "simxmodemreceiver.h"
#include "xmodemframes.h"

#include <gtest/gtest.h>

namespace
{

typedef SimXmodemReceiver::Event Event;

// The own-form loader's whole answer to a request byte 'A': 'A', 0x11, the loader version digit
// and 0x15, which are compared as one string.
const std::string kRequestAnswer = Bytes({'A', 0x11, kVokLoaderVersionDigit, 0x15});
const std::string kAck = Bytes({0x06});
const std::string kNak = Bytes({0x15});
const std::string kEot = Bytes({0x04});

struct Rx {
    // Both 1000 values are timings in ms. The tests below see a repeated 'C' and the NAK for a
    // torn frame each after exactly 1000 ms of quiet.
    SimXmodemReceiver r{1000, 1000, kVokLoaderVersionDigit};
    // Collects every byte the receiver writes. Take empties it, so each Send or Elapse returns
    // only what that call brought.
    std::vector<u8> out;
    // Holds the latest event other than kNone from any Send. It is not reset between calls, so a
    // check sees the last event of the whole burst.
    Event last = Event::kNone;

    explicit Rx(SimXmodemForm form = SimXmodemForm::kOwn,
                const SimXmodemFaults& faults = SimXmodemFaults())
    {
        // Faults are set before Start so they apply from the first byte. In the ARM form Start
        // already writes the first 'C' into out.
        r.SetFaults(faults);
        r.Start(form, out);
    }
    // Feeds the bytes one at a time; the answer they brought.
    std::string Send(const std::string& bytes)
    {
        for (char c : bytes) {
            Event e = r.TakeByte(static_cast<u8>(c), out);
            if (e != Event::kNone)
                last = e;
        }
        // Returns the answer to the whole burst, not to each byte, so a frame and its trailing
        // noise are compared together.
        return Take();
    }
    std::string Elapse(u32 ms)
    {
        r.Elapse(ms, out);
        return Take();
    }
    std::string Take()
    {
        std::string s(out.begin(), out.end());
        out.clear();
        return s;
    }
    // Each new request starts a new entry in Loads, so this is always the current or latest
    // attempt.
    const SimXmodemLoad& Load() const { return r.Loads().back(); }
};

// The frame of module block `index` (own form: 0 the control block).
std::string OwnFrame(const std::vector<u8>& m, u32 index)
{
    // The own form numbers frames from 1, so the control block goes out as wire 1. The u8 cast
    // wraps, so index 255 goes out as wire 0.
    return XmFrame(false, static_cast<u8>(index + 1), m.data() + 128 * index);
}

std::string ArmFrame(const std::vector<u8>& m, u32 index)
{
    // The ARM form uses the CRC frame with wire equal to index. The tests send only from index 1,
    // so byte 128 of the module is the first stored.
    return XmFrame(true, static_cast<u8>(index), m.data() + 128 * index);
}

// Request, control block and key check of the own form.
void OwnStart(Rx& rx, const std::vector<u8>& m)
{
    ASSERT_EQ(rx.Send("A"), kRequestAnswer);
    // With default faults the key check accepts, and the control block is answered "Rr" followed
    // by ACK.
    ASSERT_EQ(rx.Send(OwnFrame(m, 0)), "Rr" + kAck);
    ASSERT_EQ(rx.last, Event::kKeyPassed);
}

TEST(SimXmodemReceiver, OwnFormStoresTheModuleAndVerifiesIt)
{
    // One block, a few, and past the 8-bit block number.
    for (u32 blocks : {1u, 3u, 300u}) {
        SCOPED_TRACE(blocks);
        // The block count includes the control block. With 1 the module is the control block alone
        // and no data frame follows. Below 256 bytes XmModule writes no configuration area.
        const std::vector<u8> m = XmModule(blocks * 128);
        Rx rx;
        EXPECT_EQ(rx.Send("zz"), "") << "nothing but 'A' starts the dialogue";
        OwnStart(rx, m);
        for (u32 i = 1; i < blocks; i++)
            ASSERT_EQ(rx.Send(OwnFrame(m, i)), kAck) << i;
        // The own form ends in two steps. The first EOT is NAKed, and the second gets "Ff" and ACK
        // once the final check passes.
        EXPECT_EQ(rx.Send(kEot), kNak);
        EXPECT_EQ(rx.Send(kEot), "Ff" + kAck);
        EXPECT_EQ(rx.last, Event::kComplete);
        EXPECT_EQ(rx.Load().end, SimXmodemEnd::kComplete);
        // Module() puts the control block back in front of the data, so it must equal the module
        // that was sent.
        EXPECT_EQ(rx.Load().Module(), m);
        EXPECT_EQ(rx.Load().naks, 0u);
        EXPECT_EQ(rx.Send(kRequestAnswer + "A"), "") << "a finished loader takes nothing";
    }
}

TEST(SimXmodemReceiver, ArmFormAsksWithCAndStoresFromByte128)
{
    // Wire numbers 1..259 wrap past 255 in the ARM form as well.
    const std::vector<u8> m = XmModule(128 * 260);
    Rx rx(SimXmodemForm::kArm);
    EXPECT_EQ(rx.Take(), "C");
    // The 'C' request repeats only once a full 1000 ms passes without a frame.
    EXPECT_EQ(rx.Elapse(999), "");
    EXPECT_EQ(rx.Elapse(1), "C");
    EXPECT_EQ(rx.Send("A"), "") << "the ARM loader does not answer 'A'";
    for (u32 i = 1; i < 260; i++)
        ASSERT_EQ(rx.Send(ArmFrame(m, i)), kAck) << i;
    EXPECT_EQ(rx.Elapse(5000), "") << "no more requests once frames came";
    // Unlike the own form, the ARM form takes a single EOT with ACK.
    EXPECT_EQ(rx.Send(kEot), kAck);
    EXPECT_EQ(rx.last, Event::kComplete);
    EXPECT_TRUE(rx.Load().control.empty());
    EXPECT_EQ(rx.Load().data, std::vector<u8>(m.begin() + 128, m.end()));
}

TEST(SimXmodemReceiver, EveryFrameGetsOneAnswer)
{
    const std::vector<u8> m = XmModule(128 * 4);
    std::string badSum = OwnFrame(m, 1);
    // Layout: SOH at 0, wire at 1, complement at 2, data at 3..130, checksum at 131. Flipping bit
    // 0 of byte 131 spoils only the checksum.
    badSum[131] ^= 1;
    std::string badComplement = OwnFrame(m, 1);
    // Byte 2 is the complement of the block number.
    badComplement[2] ^= 1;
    std::string badCrc = ArmFrame(m, 1);
    // CRC frames carry the high byte at 131 and the low byte at 132, so this spoils the low CRC
    // byte.
    badCrc[132] ^= 1;
    const struct {
        const char* what;
        bool arm;
        std::string frame;
        std::string answer;
        u32 storedBlocks; // after the frame
    } rows[] = {
        {"sound", false, OwnFrame(m, 1), kAck, 1},
        {"checksum off", false, badSum, kNak, 0},
        {"complement off", false, badComplement, kNak, 0},
        {"CRC off", true, badCrc, kNak, 0},
        {"a block ahead", false, OwnFrame(m, 2), kNak, 0},
        {"the control block again", false, OwnFrame(m, 0), kAck, 0},
        {"bytes between frames", false, "!!!!" + OwnFrame(m, 1), kAck, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The ARM receiver's opening 'C' is dropped so that row.answer is compared alone. In the
        // own form Take returns nothing here.
        Rx rx(row.arm ? SimXmodemForm::kArm : SimXmodemForm::kOwn);
        rx.Take();
        if (!row.arm)
            OwnStart(rx, m);
        // For "a block ahead", wire 3 arrives when 2 is due, so it is NAKed and nothing is stored.
        // For "the control block again", wire 1 repeats and is ACKed but not stored. The leading
        // '!' bytes are skipped until SOH.
        EXPECT_EQ(rx.Send(row.frame), row.answer);
        EXPECT_EQ(rx.Load().data.size(), 128 * row.storedBlocks);
        // The sound block is taken after any of them.
        const std::string next =
            row.arm ? ArmFrame(m, row.storedBlocks + 1) : OwnFrame(m, row.storedBlocks + 1);
        EXPECT_EQ(rx.Send(next), kAck);
        EXPECT_EQ(rx.Load().data.size(), 128 * (row.storedBlocks + 1));
    }
}

TEST(SimXmodemReceiver, TornFrameIsAnsweredAfterTheGap)
{
    const std::vector<u8> m = XmModule(128 * 3);
    Rx rx;
    OwnStart(rx, m);
    const std::string f = OwnFrame(m, 1);
    // A frame is 132 bytes (SOH, number, complement, 128 data, sum), so 100 bytes leave it
    // incomplete and unanswered.
    EXPECT_EQ(rx.Send(f.substr(0, 100)), "");
    EXPECT_EQ(rx.Elapse(999), "");
    EXPECT_EQ(rx.Send(f.substr(100, 10)), "") << "a byte restarts the gap";
    EXPECT_EQ(rx.Elapse(999), "");
    // 1000 ms pass after the last byte, so the partial frame is dropped, NAKed and counted. The
    // whole frame sent next starts clean.
    EXPECT_EQ(rx.Elapse(1), kNak);
    EXPECT_EQ(rx.Load().badFrames, 1u);
    EXPECT_EQ(rx.Send(f), kAck);
}

TEST(SimXmodemReceiver, KeyCheckVerdicts)
{
    const std::vector<u8> m = XmModule(128 * 2);
    SimXmodemFaults f;
    const struct {
        SimKeyCheck key;
        std::string answer;
        SimXmodemEnd end;
    } rows[] = {
        {SimKeyCheck::kAccept, "Rr" + kAck, SimXmodemEnd::kRunning},
        {SimKeyCheck::kIllegal, "RU", SimXmodemEnd::kRejected},
        {SimKeyCheck::kMismatch, "Ru" + std::string(reinterpret_cast<const char*>(f.mismatch), 8),
         SimXmodemEnd::kRejected},
        {SimKeyCheck::kPartMismatch, "RpKSKX", SimXmodemEnd::kRejected},
        {SimKeyCheck::kSilent, "R", SimXmodemEnd::kRunning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        f.keyCheck = row.key;
        Rx rx(SimXmodemForm::kOwn, f);
        EXPECT_EQ(rx.Send("A"), kRequestAnswer);
        EXPECT_EQ(rx.Send(OwnFrame(m, 0)), row.answer);
        EXPECT_EQ(rx.Load().end, row.end);
        // The control block is stored whatever the verdict.
        EXPECT_EQ(rx.Load().control, std::vector<u8>(m.begin(), m.begin() + 128));
        // A rejected or unanswered module takes no data; the next request
        // starts over.
        if (row.key != SimKeyCheck::kAccept) {
            // After a silent key check a data frame is NAKed, while after a rejection it gets no
            // answer at all. In both cases 'A' then starts a new attempt.
            EXPECT_EQ(rx.Send(OwnFrame(m, 1)), row.key == SimKeyCheck::kSilent ? kNak : "");
            EXPECT_EQ(rx.Send("A"), kRequestAnswer);
        }
    }
}

TEST(SimXmodemReceiver, RebootBlockNamesItsCode)
{
    // XmRebootBlock writes the code reversed after "SBC=". Reading it back as "SmRq" shows the
    // receiver undoes that order.
    const std::vector<u8> block = XmRebootBlock("SmRq");
    Rx rx;
    rx.Send("A");
    // A reboot block is answered by 'R' alone, with no 'r' and no ACK.
    EXPECT_EQ(rx.Send(XmFrame(false, 1, block.data())), "R");
    EXPECT_EQ(rx.last, Event::kReboot);
    EXPECT_EQ(rx.Load().rebootCode, "SmRq");
    EXPECT_EQ(rx.Load().end, SimXmodemEnd::kReboot);
}

TEST(SimXmodemReceiver, NewRequestInTheMiddleStartsOver)
{
    const std::vector<u8> m = XmModule(128 * 4);
    Rx rx;
    OwnStart(rx, m);
    rx.Send(OwnFrame(m, 1));
    // A request in the middle of a load closes the open attempt as kAbandoned and opens a second
    // entry in Loads.
    EXPECT_EQ(rx.Send("A"), kRequestAnswer);
    ASSERT_EQ(rx.r.Loads().size(), 1u);
    EXPECT_EQ(rx.r.Loads()[0].end, SimXmodemEnd::kAbandoned);
    OwnStart(rx, m);
    EXPECT_EQ(rx.r.Loads().size(), 2u);
    EXPECT_EQ(rx.Load().control.size(), 128u);
}

TEST(SimXmodemReceiver, ShortModuleFailsTheFinalCheck)
{
    // Declares four blocks, sends three.
    const std::vector<u8> m = XmModule(128 * 4);
    Rx rx;
    OwnStart(rx, m);
    rx.Send(OwnFrame(m, 1));
    rx.Send(OwnFrame(m, 2));
    EXPECT_EQ(rx.Send(kEot), kNak);
    // A failed final check answers "Fu" with no ACK.
    EXPECT_EQ(rx.Send(kEot), "Fu");
    EXPECT_EQ(rx.Load().end, SimXmodemEnd::kChecksumBad);
    // The loader waits for the next request.
    EXPECT_EQ(rx.Send("A"), kRequestAnswer);
}

// Each fault at data block 2 of a five-block module; the frames of block 2
// are sent `tries` times and each answer compared.
TEST(SimXmodemReceiver, FaultSwitches)
{
    // The module is the control block plus data blocks 1..4. Data block 2 goes out as wire 3.
    const std::vector<u8> m = XmModule(128 * 5);
    struct Row {
        const char* what;
        void (*set)(SimXmodemFaults&);
        std::vector<std::string> answers; // to the arrivals of block 2
        SimXmodemEnd end;                 // of the attempt after them
    };
    const Row rows[] = {
        {"NAK twice",
         [](SimXmodemFaults& f) { f.nakAt = 2, f.nakTimes = 2; },
         {kNak, kNak, kAck},
         SimXmodemEnd::kRunning},
        {"no answer once",
         [](SimXmodemFaults& f) { f.timeoutAt = 2; },
         {"", kAck},
         SimXmodemEnd::kRunning},
        {"restart",
         [](SimXmodemFaults& f) { f.restartAt = 2; },
         {Bytes({0x11})},
         SimXmodemEnd::kRestarted},
        {"cancel",
         [](SimXmodemFaults& f) { f.cancelAt = 2; },
         {Bytes({0x18, 0x18})},
         SimXmodemEnd::kCancelled},
        {"programming error",
         [](SimXmodemFaults& f) { f.progErrorAt = 2; },
         {Bytes({'x', 0x00, 0x12, 0x00, 0x5A})},
         SimXmodemEnd::kProgError},
        {"device error",
         [](SimXmodemFaults& f) { f.devErrorAt = 2; },
         {"e" + Bytes({0x00, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0, 0x10, 0, 3, 0, 0, 0, 0, 0, 0, 0})},
         SimXmodemEnd::kDevError},
        {"silent from",
         [](SimXmodemFaults& f) { f.silentFrom = 2; },
         {"", ""},
         SimXmodemEnd::kRunning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimXmodemFaults f;
        // Each row applies one fault to a default set, so the rows do not affect each other.
        row.set(f);
        Rx rx(SimXmodemForm::kOwn, f);
        OwnStart(rx, m);
        // Block 1 comes before the fault point and must pass untouched.
        EXPECT_EQ(rx.Send(OwnFrame(m, 1)), kAck);
        for (const std::string& answer : row.answers)
            EXPECT_EQ(rx.Send(OwnFrame(m, 2)), answer);
        EXPECT_EQ(rx.Load().end, row.end);
        // A fault that ends an attempt fires once per receiver, so the second attempt passes block
        // 2 with ACK.
        if (row.end != SimXmodemEnd::kRunning) {
            // The attempt is over: the loader asks again and this time the
            // fault is spent.
            OwnStart(rx, m);
            EXPECT_EQ(rx.Send(OwnFrame(m, 1)), kAck);
            EXPECT_EQ(rx.Send(OwnFrame(m, 2)), kAck);
        }
        // From block 2 on nothing is answered or stored, so only block 1's 128 bytes remain.
        if (f.silentFrom) {
            EXPECT_EQ(rx.Send(OwnFrame(m, 3)), "") << "silence holds";
            EXPECT_EQ(rx.Load().data.size(), 128u);
        }
    }
}

TEST(SimXmodemReceiver, DroppedByteTearsTheFrameOnce)
{
    const std::vector<u8> m = XmModule(128 * 3);
    SimXmodemFaults f;
    // The receiver loses one byte at offset 50 of the first data frame, so it holds 131 of 132
    // bytes and keeps waiting for the last.
    f.dropByteAt = 1;
    f.dropOffset = 50;
    Rx rx(SimXmodemForm::kOwn, f);
    OwnStart(rx, m);
    EXPECT_EQ(rx.Send(OwnFrame(m, 1)), "") << "one byte short: still collecting";
    // Only after the 1000 ms gap is the short frame given up and NAKed. The fault is then spent,
    // and the resend is taken in full.
    EXPECT_EQ(rx.Elapse(1000), kNak);
    EXPECT_EQ(rx.Send("!!!!" + OwnFrame(m, 1)), kAck);
    EXPECT_EQ(rx.Send(OwnFrame(m, 2)), kAck);
    EXPECT_EQ(rx.Send(kEot), kNak);
    EXPECT_EQ(rx.Send(kEot), "Ff" + kAck);
    EXPECT_EQ(rx.Load().Module(), m);
}

TEST(SimXmodemReceiver, FinalBadAndSilent)
{
    const std::vector<u8> m = XmModule(128 * 2);
    SimXmodemFaults f;
    f.finalBad = true;
    // finalBad fails the final check even though every block arrived.
    Rx bad(SimXmodemForm::kOwn, f);
    OwnStart(bad, m);
    bad.Send(OwnFrame(m, 1));
    EXPECT_EQ(bad.Send(kEot), kNak);
    EXPECT_EQ(bad.Send(kEot), "Fu");

    f = SimXmodemFaults();
    f.silent = true;
    Rx quiet(SimXmodemForm::kArm, f);
    // A silent receiver sends no opening 'C', no timed request and no answer, and in the own form
    // it does not answer 'A' either.
    EXPECT_EQ(quiet.Take(), "");
    EXPECT_EQ(quiet.Elapse(5000), "");
    EXPECT_EQ(quiet.Send(ArmFrame(m, 1) + kEot), "");
    Rx quietOwn(SimXmodemForm::kOwn, f);
    EXPECT_EQ(quietOwn.Send("A"), "");
}

TEST(SimXmodemReceiver, ModuleTooBigIsCancelled)
{
    const std::vector<u8> m = XmModule(128 * 4);
    // The fourth argument caps the stored data at 256 bytes. The third ARM data frame would pass
    // that cap, so the load is cancelled with two 0x18 bytes.
    SimXmodemReceiver r(1000, 1000, kVokLoaderVersionDigit, 128 * 2);
    std::vector<u8> out;
    r.Start(SimXmodemForm::kArm, out);
    for (u32 i = 1; i < 4; i++) {
        // out is cleared for each frame, so only the answer to the last frame is checked.
        out.clear();
        for (char c : ArmFrame(m, i))
            r.TakeByte(static_cast<u8>(c), out);
    }
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes({0x18, 0x18}));
    EXPECT_EQ(r.Loads().back().end, SimXmodemEnd::kCancelled);
    EXPECT_EQ(r.Loads().back().data.size(), 128u * 2);
}

TEST(SimXmodemReceiver, RestartInTheArmFormAsksAgainWithC)
{
    const std::vector<u8> m = XmModule(128 * 3);
    SimXmodemFaults f;
    f.restartAt = 2;
    Rx rx(SimXmodemForm::kArm, f);
    rx.Take();
    EXPECT_EQ(rx.Send(ArmFrame(m, 1)), kAck);
    // The restart answer 0x11 ends this attempt. The ARM receiver then asks again with 'C' after
    // its 1000 ms wait.
    EXPECT_EQ(rx.Send(ArmFrame(m, 2)), Bytes({0x11}));
    EXPECT_EQ(rx.Elapse(1000), "C");
    // The second attempt must receive blocks 1 and 2 again and take EOT. Its three ACKs arrive as
    // one string.
    EXPECT_EQ(rx.Send(ArmFrame(m, 1) + ArmFrame(m, 2) + kEot), kAck + kAck + kAck);
    EXPECT_EQ(rx.Load().data, std::vector<u8>(m.begin() + 128, m.end()));
    EXPECT_EQ(rx.r.Loads().front().end, SimXmodemEnd::kRestarted);
}

} // namespace
