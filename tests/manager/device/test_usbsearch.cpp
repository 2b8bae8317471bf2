// The FTDI device list lines and the tally of a USB search.
#include "usbdevicelist.h"
#include "usbunittally.h"
#include "zformat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

using V = UsbLineVerdict;

} // namespace

TEST(UsbDeviceList, Lines)
{
    struct Row {
        const char* line;
        V verdict;
        const char* serial;
    } rows[] = {
        // As zUsbF lists them.
        {"2:8:VID_0403&PID_C8D2:00000021h:\"KD000123\":\"KDR1 USB\"", V::Unit, "KD000123"},
        {"2:8:VID_0403&PID_6001:00000022h:\"A1B2\":\"FT232R USB UART\"", V::Other, "A1B2"},
        // A ':' inside the description stays in it.
        {"2:8:VID_0403&PID_C8D2:00000021h:\"KD9\":\"Port: A:B\"", V::Unit, "KD9"},
        {"2:8:VID_0403&PID_6010:00000023h:\"X\":\"Dual: RS232\"", V::Other, "X"},
        // Pieces are trimmed; the ids must match exactly.
        {" 2 : 8 : VID_0403&PID_C8D2 : 21h : \"KD7\" : \"d\"", V::Unit, "KD7"},
        {"2:8:vid_0403&pid_c8d2:21h:\"KD7\":\"d\"", V::Other, "KD7"},
        {"2:8:VID_0403&PID_C8D2X:21h:\"KD7\":\"d\"", V::Other, "KD7"},
        // One closing, then one opening quote go; unquoted serials stay.
        {"0:0:VID_0403&PID_C8D2:0h:KD5:\"\"", V::Unit, "KD5"},
        {"0:0:VID_0403&PID_C8D2:0h:\"\"KD5\"\":\"\"", V::Unit, "\"KD5\""},
        {"0:0:VID_0403&PID_C8D2:0h:\"\":\"\"", V::Unit, ""},
        // Too few fields.
        {"2:8:VID_0403&PID_C8D2:00000021h:\"KD1\"", V::Malformed, ""},
        {"2:8:VID_0403&PID_C8D2:00000021h:\"KD1\":", V::Malformed, ""},
        {"", V::Malformed, ""},
    };
    for (const Row& r : rows) {
        UsbDeviceLine d = ParseUsbDeviceLine(r.line);
        EXPECT_EQ(d.verdict, r.verdict) << r.line;
        if (r.verdict != V::Malformed) {
            EXPECT_EQ(S(d.serial), r.serial) << r.line;
        }
    }
    EXPECT_EQ(S(ParseUsbDeviceLine("2:8:VID_0403&PID_C8D2:21h:\"KD9\":\"Port: A:B\"").description),
              "\"Port: A:B\"");
    EXPECT_EQ(S(ParseUsbDeviceLine("a:b:c").reason),
              "Bad N of parameters: 3./6 + in the USB device ID string \"a:b:c\"");
}

TEST(UsbDeviceList, WholeList)
{
    std::vector<zString> lines = {
        "2:8:VID_0403&PID_6001:1h:\"OTHER\":\"FT232R\"",
        "2:8:VID_0403&PID_C8D2:2h:\"KD1\":\"KDR1\"",
        "broken",
        "2:8:VID_0403&PID_C8D2:3h:\"KD2\":\"KDR1\"",
    };
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        lines[i].link = &lines[i + 1];
    std::vector<zString> skipped;
    std::vector<UsbDeviceLine> units = UsbUnitsOfList(&lines[0], &skipped);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(S(units[0].serial), "KD1");
    EXPECT_EQ(S(units[1].serial), "KD2");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(S(skipped[0]), "Bad N of parameters: 1./6 + in the USB device ID string \"broken\"");
    EXPECT_TRUE(UsbUnitsOfList(nullptr).empty());
    EXPECT_EQ(S(UsbUnitLine("KD.01.02.03.04", units[1].serial)), "KD.01.02.03.04  S/N:KD2");
    for (zString& l : lines)
        l.link = nullptr;
}

TEST(UsbUnitTally, Outcomes)
{
    using O = UsbUnitTally::Outcome;
    {
        UsbUnitTally t(0);
        EXPECT_EQ(t.Decide(), O::None);
        EXPECT_FALSE(t.Identified("FT1", 1001));
        EXPECT_EQ(t.Decide(), O::Take);
        EXPECT_EQ(S(t.Serial()), "FT1");
        EXPECT_FALSE(t.Identified("FT2", 1002));
        EXPECT_EQ(t.Decide(), O::Choose);
    }
    {
        // The first unit is the one of the last session: the walk stops.
        UsbUnitTally t(1001);
        EXPECT_TRUE(t.Identified("FT1", 1001));
        EXPECT_EQ(t.Decide(), O::Take);
        EXPECT_EQ(S(t.Serial()), "FT1");
    }
    {
        // The second one is: both listed, the second taken.
        UsbUnitTally t(1002);
        EXPECT_FALSE(t.Identified("FT1", 1001));
        EXPECT_TRUE(t.Identified("FT2", 1002));
        EXPECT_EQ(t.Count(), 2u);
        EXPECT_EQ(t.Decide(), O::Take);
        EXPECT_EQ(S(t.Serial()), "FT2");
    }
    {
        // A unit that reports serial number 0 never matches "none".
        UsbUnitTally t(0);
        EXPECT_FALSE(t.Identified("FT1", 0));
        EXPECT_FALSE(t.Identified("FT2", 0));
        EXPECT_EQ(t.Decide(), O::Choose);
    }
}
