#include "zureportgate.h"

#include <gtest/gtest.h>

TEST(ReportGate, FirstShownRepeatsCountedOnce)
{
    ZuReportGate gate(100);
    struct Step {
        char op; // 'a' Admit, 's' Shown, 't' TakeRepeats
        u32 now;
        u32 want; // Admit: 1 shown, 0 counted; TakeRepeats: the count
    };
    const Step steps[] = {
        {'t', 0, 0},           {'a', 10, 1},   {'a', 11, 0},   {'a', 12, 0},
        {'s', 50, 0}, // answered at 50: the period runs to 150
        {'t', 149, 0},         {'a', 149, 0},  {'t', 150, 3},  {'t', 151, 0},
        {'a', 151, 1},         {'t', 300, 0}, // a period without repeats ends quietly
        {'a', 0xFFFFFFF0u, 1}, {'a', 0x20, 0}, {'t', 0x54, 1}, // across the wrap
    };
    for (const Step& s : steps) {
        switch (s.op) {
        case 'a':
            EXPECT_EQ(gate.Admit(s.now, zString("x")) ? 1u : 0u, s.want) << s.now;
            break;
        case 's':
            gate.Shown(s.now);
            break;
        default:
            EXPECT_EQ(gate.TakeRepeats(s.now), s.want) << s.now;
        }
    }
}

TEST(ReportGate, TheCountTextAndTakeAll)
{
    ZuReportGate gate;
    EXPECT_TRUE(gate.Admit(5, zString("? Bad size = 3\r\n")));
    EXPECT_FALSE(gate.Admit(6, zString("? Bad size = 4\r\n")));
    EXPECT_FALSE(gate.Admit(7, zString("? Bad size = 5\r\n")));
    EXPECT_EQ(gate.TakeAll(), 2u);
    EXPECT_EQ(gate.TakeAll(), 0u);
    EXPECT_STREQ(gate.RepeatText(2).GetPtr(),
                 "Warning repeated 2. more times within 10. s: ? Bad size = 3");
}
