// The unit list of a search and the choice among its units, through the
// window's side faked.
#include "searchfake.h"
#include "unitchoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// UDP lines end with " at " and an address. USB lines carry only the hardware text and the serial.
const char kUdp1[] = "KDR-1 S/N:SIM1 at 127.0.0.2";
const char kUdp2[] = "KDR-2 S/N:SIM0000000002 at 127.0.0.3";
const char kUsb1[] = "KS.01.00.02.05  S/N:KD1";
const char kUsb2[] = "KS.01.00.02.05  S/N:KD2";

TEST(UnitChoice, TheListIsMirroredWithoutRepeats)
{
    searchfake::Host host;
    TUnitChoice choice(host.ui);
    choice.Clear();
    EXPECT_TRUE(choice.Add(kUdp1));
    EXPECT_FALSE(choice.Add("KDR-1b S/N:OTHER at 127.0.0.2")); // the same address again
    EXPECT_TRUE(choice.Add(kUdp2));
    // USB lines carry no address: equal lines are two units.
    EXPECT_TRUE(choice.Add(kUsb1));
    EXPECT_TRUE(choice.Add(kUsb1));
    EXPECT_EQ(choice.Count(), 4u);
    EXPECT_EQ(host.ui.lines, (Lines{kUdp1, kUdp2, kUsb1, kUsb1}));
    choice.Clear();
    EXPECT_EQ(choice.Count(), 0u);
    EXPECT_TRUE(host.ui.lines.empty());
    // Two clears, one for each Clear call, and the second one also empties the window's lines.
    EXPECT_EQ(host.ui.clears, 2u);
}

TEST(UnitChoice, TheOperatorsAnswer)
{
    const u32 kBefore = 0x0900007F;
    struct Row {
        const char* name;
        Lines lines;
        bool offered;
        searchfake::ChoiceAnswer answer;
        const char* serial;
        u32 ip;
        Lines chosen; // empty: the main window's list untouched
        i32 chosenIndex;
        u32 allDetected;
    } rows[] = {
        {"UDP, the first",
         {kUdp1, kUdp2},
         true,
         {0, false},
         "SIM1 at 127.0.0.2",
         0x0200007F,
         {kUdp1},
         0,
         0},
        // The serial text is cut to the field; the address comes from the line.
        {"UDP, the second",
         {kUdp1, kUdp2},
         true,
         {1, false},
         "SIM0000000002 at 12",
         0x0300007F,
         {kUdp2},
         0,
         0},
        {"UDP, all detected",
         {kUdp1, kUdp2},
         true,
         {1, true},
         "SIM0000000002 at 12",
         0x0300007F,
         {"<All detected>", kUdp1, kUdp2},
         2,
         1},
        {"UDP, cancelled", {kUdp1, kUdp2}, true, {-1, true}, "", kBefore, {}, -1, 0},
        // The box counts only after a UDP search.
        {"USB, box ticked", {kUsb1, kUsb2}, false, {1, true}, "KD2", kBefore, {kUsb2}, 0, 0},
        {"USB, cancelled", {kUsb1, kUsb2}, false, {-1, false}, "", kBefore, {}, -1, 0},
        {"an index not listed", {kUsb1, kUsb2}, false, {2, false}, "", kBefore, {}, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        searchfake::Host host;
        TUnitChoice choice(host.ui);
        for (const std::string& l : r.lines)
            choice.Add(l.c_str());
        host.ui.script = {r.answer};
        TSearchResult result;
        result.unitIp = kBefore;
        // The serial starts as "X", so rows that expect "" show that Choose clears it.
        result.unitSerial[0] = 'X';
        // Choose shows the listed lines with the all-detected box offered or not, then takes the
        // scripted answer.
        choice.Choose(r.offered, result);
        EXPECT_EQ(host.ui.offered, std::vector<bool>{r.offered});
        EXPECT_EQ(host.ui.shownLines[0], r.lines);
        EXPECT_STREQ(result.unitSerial, r.serial);
        EXPECT_EQ(result.unitIp, r.ip);
        EXPECT_EQ(result.allDetected, r.allDetected);
        // The main window's list is set only when a unit is picked, once per Choose. Cancelling or
        // giving an index not listed leaves it alone.
        EXPECT_EQ(host.ui.chosenCalls, r.chosen.empty() ? 0u : 1u);
        EXPECT_EQ(host.ui.chosen, r.chosen);
        EXPECT_EQ(host.ui.chosenIndex, r.chosenIndex);
    }
}

} // namespace
