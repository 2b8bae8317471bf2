// The unit list's de-duplication, the reading of a chosen line, the unit
// list of the main window, and the interface-card progress.
#include "interrogprogress.h"
#include "unitlist.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

UnitList ListOf(std::initializer_list<const char*> lines)
{
    UnitList list;
    for (const char* l : lines)
        list.Add(l);
    return list;
}

} // namespace

TEST(UnitList, SameAddressListedOnce)
{
    UnitList list;
    // One unit answering all three discovery cycles.
    for (int cycle = 0; cycle < 3; ++cycle)
        list.Add("KDR1 S/N:100 at 127.0.0.2");
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_TRUE(list.Add("KDR1 S/N:101 at 127.0.0.3"));
    // The address must match whole, not as a prefix.
    EXPECT_TRUE(list.Add("KDR1 S/N:102 at 127.0.0.20"));
    EXPECT_FALSE(list.Add("Renamed S/N:999 at 127.0.0.2"));
    EXPECT_EQ(list.Count(), 3u);
    u32 ip = 0;
    EXPECT_TRUE(list.AddressOf(1, ip));
    EXPECT_EQ(ip, 0x0300007Fu);
    EXPECT_FALSE(list.AddressOf(3, ip));

    // USB lines carry no address: equal lines are two units.
    UnitList usb = ListOf({"KD.01.02.03.04  S/N:FT1", "KD.01.02.03.04  S/N:FT1"});
    EXPECT_EQ(usb.Count(), 2u);
    EXPECT_FALSE(usb.AddressOf(0, ip));
    // An " at " in a unit's own name is not its address.
    UnitList named =
        ListOf({"Box at lab  S/N:FT1", "Box at lab  S/N:FT2", "Box at lab S/N:7 at 10.0.0.1"});
    EXPECT_EQ(named.Count(), 3u);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
}

TEST(UnitList, AddressText)
{
    struct Row {
        const char* text;
        bool ok;
        u32 ip;
    } rows[] = {
        {"192.168.1.10", true, 0x0A01A8C0},
        {"127.0.0.2", true, 0x0200007F},
        {"1.2.3.4.", false, 0},
        {".1.2.3.4", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.256", false, 0},
        {"1..3.4", false, 0},
        {"a.b.c.d", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        u32 ip = 0xDEADBEEF;
        zString error = UnitAddressToIp(r.text, ip);
        EXPECT_EQ(error.GetLen() == 0, r.ok) << r.text << ": " << S(error);
        EXPECT_EQ(ip, r.ok ? r.ip : 0xDEADBEEF) << r.text;
    }
}

TEST(UnitChoice, ChosenLine)
{
    UnitList list = ListOf({"KDR1 S/N:100 at 127.0.0.2", "KDR1 S/N:101 at 127.0.0.3"});
    UnitChoice c = ApplyUnitChoice(list, true, 1, true, false);
    ASSERT_TRUE(c.chosen);
    EXPECT_STREQ(c.unitSerial, "101 at 127.0.0.3");
    EXPECT_TRUE(c.hasIp);
    EXPECT_EQ(c.ip, 0x0300007Fu);
    ASSERT_EQ(c.devSelItems.size(), 1u);
    EXPECT_EQ(S(c.devSelItems[0]), "KDR1 S/N:101 at 127.0.0.3");
    EXPECT_EQ(c.devSelIndex, 0u);
    EXPECT_EQ(c.allDetected, 0u);

    // A serial text longer than the field is cut inside it; the address is
    // still read from the whole text.
    list = ListOf({"KDR1 S/N:SERIAL-0123456789 at 192.168.100.200"});
    c = ApplyUnitChoice(list, true, 0, false, false);
    EXPECT_EQ(std::string(c.unitSerial), "SERIAL-0123456789 a");
    EXPECT_EQ(c.ip, 0xC864A8C0u);

    // A USB line: the serial alone, no address.
    list = ListOf({"KD.01.02.03.04  S/N:FT12345"});
    c = ApplyUnitChoice(list, true, 0, false, false);
    EXPECT_STREQ(c.unitSerial, "FT12345");
    EXPECT_FALSE(c.hasIp);

    // A line break ends the serial text; the unit's own "S/N:" comes first.
    list = ListOf({"S/N: box  S/N:FT9\r\nrest"});
    EXPECT_STREQ(ApplyUnitChoice(list, true, 0, false, false).unitSerial, "FT9");
    // ... but the address after it still counts.
    list = ListOf({"KDR S/N:12\r\n34 at 10.0.0.9"});
    c = ApplyUnitChoice(list, true, 0, false, false);
    EXPECT_STREQ(c.unitSerial, "12");
    EXPECT_EQ(c.ip, 0x0900000Au);
    // A bad address leaves UnitIp alone instead of ending the program.
    list = ListOf({"KD  S/N:FT1 at home"});
    c = ApplyUnitChoice(list, true, 0, false, false);
    EXPECT_TRUE(c.chosen);
    EXPECT_FALSE(c.hasIp);
}

TEST(UnitChoice, AllDetectedAndCancel)
{
    UnitList list = ListOf({"A S/N:1 at 10.0.0.1", "B S/N:2 at 10.0.0.2", "C S/N:3 at 10.0.0.3"});
    UnitChoice c = ApplyUnitChoice(list, true, 1, true, true);
    ASSERT_EQ(c.devSelItems.size(), 4u);
    EXPECT_EQ(S(c.devSelItems[0]), "<All detected>");
    EXPECT_EQ(S(c.devSelItems[3]), "C S/N:3 at 10.0.0.3");
    EXPECT_EQ(c.devSelIndex, 2u);
    EXPECT_EQ(c.allDetected, 1u);
    EXPECT_EQ(c.ip, 0x0200000Au);

    // Ticked after a USB search, where it is not offered: no effect.
    c = ApplyUnitChoice(list, true, 1, false, true);
    EXPECT_EQ(c.allDetected, 0u);
    EXPECT_EQ(c.devSelItems.size(), 1u);

    for (UnitChoice cancelled : {ApplyUnitChoice(list, false, 0, true, true),
                                 ApplyUnitChoice(list, true, 3, true, true)}) {
        EXPECT_FALSE(cancelled.chosen);
        EXPECT_STREQ(cancelled.unitSerial, "");
        EXPECT_TRUE(cancelled.devSelItems.empty());
    }
}

TEST(UnitChoiceDeath, LineWithoutSerial)
{
    UnitList list = ListOf({"no serial here"});
    EXPECT_REPORT_EXIT(ApplyUnitChoice(list, true, 0, false, false), 2,
                       "S/N not found in string: \"no serial here\"");
}

TEST(UnitSerialField, CopyIsBounded)
{
    char field[UNIT_SERIAL_SIZE];
    std::memset(field, 'x', sizeof field);
    CopyUnitSerial(field, zString("0123456789012345678901234"));
    EXPECT_EQ(std::string(field), "0123456789012345678");
    CopyUnitSerial(field, zString(""));
    EXPECT_STREQ(field, "");
}

TEST(InterrogProgress, DetectedLines)
{
    struct Row {
        const char* text;
        bool detected;
        bool hasPercent;
        u32 percent;
    } rows[] = {
        {"Interface Card detected: 3/12", true, true, 25},
        {"Interface Card detected: 12/12", true, true, 100},
        // No total: the connect window restarts, the bar stays.
        {"Interface Card detected: 3/0", true, false, 0},
        {"Interface Card detected: ", true, false, 0},
        {"Interface Card detected: 3", true, false, 0},
        {"Interface Card detected: 3 /12", true, false, 0},
        {"detected:  7/ 14", true, true, 50},
        // Counts the unit got wrong stay inside the bar.
        {"detected: 30/12", true, true, 100},
        {"detected: -3/12", true, true, 0},
        {"detected: 50000000/50000001", true, true, 99},
        {"detected: 99999999999999/1", true, true, 100},
        {"Interface Active", false, false, 0},
        {"Detected: 3/12", false, false, 0},
    };
    for (const Row& r : rows) {
        InterrogProgress p = ParseInterrogProgress(r.text);
        EXPECT_EQ(p.detected, r.detected) << r.text;
        EXPECT_EQ(p.hasPercent, r.hasPercent) << r.text;
        EXPECT_EQ(p.percent, r.percent) << r.text;
    }
}
