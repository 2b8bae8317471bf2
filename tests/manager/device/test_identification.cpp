// The identification's readers and the address text of messages.
#include "identification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

const u8* B(const char* text)
{
    return reinterpret_cast<const u8*>(text);
}

} // namespace

TEST(Identification, AddressText)
{
    EXPECT_EQ(S(AddressText("192.168.1.10", 0x0A01A8C0)), "\"192.168.1.10\"");
    EXPECT_EQ(S(AddressText("kdr-lab", 0x0A01A8C0)), "\"kdr-lab\" (192.168.1.10)");
    // A dotted text of another address, or with leading zeros, is not the same.
    EXPECT_EQ(S(AddressText("192.168.001.010", 0x0A01A8C0)), "\"192.168.001.010\" (192.168.1.10)");
    EXPECT_EQ(S(AddressText("", 0)), "\"\" (0.0.0.0)");
}

TEST(Identification, HardwareVersion)
{
    struct Row {
        const char* text;
        u32 fields;
        const char* shown; // after reading into a record of "ZZ.99.99.99.99"
    } rows[] = {
        {"KD.01.02.03.04", 6, "KD.01.02.03.04"},
        {"KD.1.2.3.4", 6, "KD.01.02.03.04"},
        // Fewer fields fill only the leading ones.
        {"KD.01.02", 4, "KD.01.02.99.99"},
        {"K", 1, "KZ.99.99.99.99"},
        {"", 0, "ZZ.99.99.99.99"},
        {"KD-01.02", 2, "KD.99.99.99.99"},
        {"KD.xx.02", 2, "KD.99.99.99.99"},
        // Two digits at most; a third starts the next (missing) dot.
        {"KD.123.45", 3, "KD.12.99.99.99"},
        {"KD. 7.08.09.10 rev B", 6, "KD.07.08.09.10"},
        {"KD.-1.02.03.04", 2, "KD.99.99.99.99"},
    };
    for (const Row& r : rows) {
        TDeviceHwVersion v;
        v.letters[0] = v.letters[1] = 'Z';
        for (u32& n : v.numbers)
            n = 99;
        EXPECT_EQ(ParseHwVersion(B(r.text), static_cast<u32>(std::string(r.text).size()), v),
                  r.fields)
            << r.text;
        EXPECT_EQ(S(HwVersionText(v)), r.shown) << r.text;
    }
    // The reading stops at the length given, even without a zero byte.
    TDeviceHwVersion v;
    EXPECT_EQ(ParseHwVersion(B("KD.01.02.03.04"), 8, v), 4u);
}

TEST(Identification, SerialReply)
{
    struct Row {
        std::vector<u8> data;
        bool ok;
        const char* text;
    } rows[] = {
        {{1, 0, 0, 0, 'K', 'D', '1', 0}, true, "KD1"},
        {{1, 0, 0, 0, 'K', 'D', '1'}, true, "KD1"},
        {{1, 0, 0, 0, 'K', 0, '1'}, true, "K"},
        {{1, 0, 0, 0, 0}, true, ""},
        {{1, 0, 0, 0}, false, ""},
        {{}, false, ""},
    };
    for (const Row& r : rows) {
        zString text("unchanged");
        EXPECT_EQ(ReadSerialReply(r.data.data(), static_cast<u32>(r.data.size()), text), r.ok);
        EXPECT_EQ(S(text), r.ok ? r.text : "unchanged");
    }
}

TEST(Identification, IpSettingsReply)
{
    std::vector<u8> d;
    for (u32 w : {0x33221100u, 0x5544u, 0x00FFFFFFu, 0x0101A8C0u, 0x10Fu})
        for (int i = 0; i < 4; ++i)
            d.push_back(static_cast<u8>(w >> (8 * i)));
    TIpSettingsReply r;
    ASSERT_TRUE(ReadIpSettingsReply(d.data(), 20, r));
    EXPECT_EQ(r.macLow, 0x33221100u);
    EXPECT_EQ(r.macHigh, 0x5544u);
    EXPECT_EQ(r.mask, 0x00FFFFFFu);
    EXPECT_EQ(r.gateway, 0x0101A8C0u);
    EXPECT_EQ(r.flags,
              IP_LINK_UP | IP_LINK_FULL_DUPLEX | IP_LINK_100M | IP_LINK_AUTONEG | IP_LINK_DHCP);
    // Six to nineteen bytes passed the old test and read past the reply.
    for (u32 length : {0u, 6u, 19u}) {
        TIpSettingsReply untouched;
        EXPECT_FALSE(ReadIpSettingsReply(d.data(), length, untouched)) << length;
        EXPECT_EQ(untouched.mask, 0u);
    }
}
