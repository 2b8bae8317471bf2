// The indicators' pass as a pure function: which rows change at which phase,
// the phase stepping once per pass, and its cycle for every phase count.
#include "tslotmonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The states of the rows that changed, one string per pass: "row:state ...".
std::vector<std::string> Passes(TSlotMonitor& m, const TSlotIndicators& in, int passes)
{
    std::vector<std::string> out;
    for (int p = 0; p < passes; ++p) {
        TLedChange changes[kSlotRows];
        const u32 n = m.Pass(in, changes);
        std::string s;
        for (u32 i = 0; i < n; ++i)
            s += (s.empty() ? "" : " ") + std::to_string(changes[i].row) + ":" +
                 std::to_string(changes[i].state);
        out.push_back(s);
    }
    return out;
}

TSlotIndicators Ports(u32 numSlaves, u64 mask, u32 phaseCount = 16)
{
    TSlotIndicators in;
    in.numSlaves = numSlaves;
    in.validSlotMask = mask;
    in.phaseCount = phaseCount;
    return in;
}

TEST(SlotMonitor, StatesOfOnePhaseAndOnlyChangesReported)
{
    TSlotIndicators in = Ports(4, 0xF);
    in.red[1] = in.green[1] = ~0u; // yellow, steady
    in.green[2] = ~0u;             // green
    in.red[3] = ~0u;               // red
    // row 4 all zeros: neutral
    TSlotMonitor m;
    // The first pass paints every active row once; then nothing moves.
    EXPECT_EQ((std::vector<std::string>{"1:3 2:1 3:2 4:0", "", ""}), Passes(m, in, 3));
    in.green[3] = ~0u;
    EXPECT_EQ((std::vector<std::string>{"3:3"}), Passes(m, in, 1));
}

TEST(SlotMonitor, ActiveRows)
{
    const struct {
        const char* what;
        u32 numSlaves;
        u64 mask;
        std::string changed;
    } rows[] = {
        {"ports 1 and 3 present", 3, 0x5, "1:3 3:3"},
        {"the master row needs bit 63", 3, 0x7FFFFFFFFFFFFFFFull, "1:3 2:3 3:3"},
        {"the master row with bit 63", 0, u64{1} << 63, "0:3"},
        {"rows above the ports are not read", 2, 0xFF, "1:3 2:3"},
        {"more than 60 ports count as 60", 200, ~0ull, ""}, // checked below
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TSlotIndicators in = Ports(r.numSlaves, r.mask);
        for (u32 i = 0; i < kSlotRows; ++i)
            in.red[i] = in.green[i] = ~0u;
        TSlotMonitor m;
        const std::string got = Passes(m, in, 1)[0];
        if (r.numSlaves <= kMaxSlotPorts) {
            EXPECT_EQ(r.changed, got);
        } else {
            EXPECT_EQ(std::string("0:3 1:3"), got.substr(0, 7)) << got;
            EXPECT_EQ(std::string(" 60:3"), got.substr(got.size() - 5)) << got;
        }
    }
}

TEST(SlotMonitor, PhaseStepsOncePerPass)
{
    // Red in the first 8 of 16 phases: 8 passes red, 8 neutral, for every
    // row alike, whatever the number of rows.
    TSlotIndicators in = Ports(60, (u64{1} << 60) - 1);
    in.red[1] = in.red[60] = 0x00FF;
    TSlotMonitor m;
    std::vector<std::string> got = Passes(m, in, 33);
    std::vector<std::string> want(33, "");
    want[0] = "1:2";
    for (u32 row = 2; row < 60; ++row)
        want[0] += " " + std::to_string(row) + ":0";
    want[0] += " 60:2";
    want[8] = want[24] = "1:0 60:0";
    want[16] = want[32] = "1:2 60:2";
    EXPECT_EQ(want, got);
}

TEST(SlotMonitor, PhaseCycleOfEveryCount)
{
    const struct {
        u32 phaseCount;
        u32 cycle; // passes until the phase is 1 again
    } rows[] = {{16, 16}, {1, 1}, {8, 8}, {31, 31}, {0, 32}, {32, 32}, {40, 8}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.phaseCount);
        TSlotMonitor m;
        const TSlotIndicators in = Ports(0, 0, r.phaseCount);
        TLedChange changes[kSlotRows];
        for (u32 p = 0; p < 2 * r.cycle; ++p) {
            EXPECT_EQ(u32{1} << (p % r.cycle), m.Phase()) << "pass " << p;
            m.Pass(in, changes);
        }
        EXPECT_EQ(1u, m.Phase());
    }
}

TEST(SlotMonitor, ThirtyTwoPhasesNeverGoDark)
{
    // With a count of 0 the last phase lights a pattern of bit 31 alone, and
    // the next pass starts the cycle again instead of showing nothing.
    TSlotIndicators in = Ports(1, 0x1, 0);
    in.green[1] = 0x80000001u;
    TSlotMonitor m;
    const std::vector<std::string> got = Passes(m, in, 34);
    EXPECT_EQ("1:1", got[0]);
    EXPECT_EQ("1:0", got[1]);
    EXPECT_EQ("1:1", got[31]);
    EXPECT_EQ("", got[32]);
    EXPECT_EQ("1:0", got[33]);
}

TEST(SlotMonitor, ShrunkCountStartsTheCycleAgain)
{
    TSlotMonitor m;
    TLedChange changes[kSlotRows];
    TSlotIndicators in = Ports(0, 0, 16);
    for (int p = 0; p < 10; ++p)
        m.Pass(in, changes);
    EXPECT_EQ(u32{1} << 10, m.Phase());
    in.phaseCount = 4;
    m.Pass(in, changes);
    EXPECT_EQ(1u, m.Phase());
}

} // namespace
