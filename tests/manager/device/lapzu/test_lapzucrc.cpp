/*
 * Checks LapZuCrc16, fed one byte at a time from LAPZU_CRC_INIT, against known values.
 */
#include "lapzucrc.h"

#include <gtest/gtest.h>

namespace
{

u16 Crc(const char* text)
{
    u16 reg = LAPZU_CRC_INIT;
    for (const char* p = text; *p; p++)
        LapZuCrc16(static_cast<u8>(*p), reg);
    return reg;
}

TEST(LapZuCrc16, CheckValues)
{
    // Cross-checked with python3 binascii.crc_hqx(data, 0xFFFF).
    EXPECT_EQ(Crc("123456789"), 0x29B1);
    // With no bytes the register keeps its initial 0xFFFF.
    EXPECT_EQ(Crc(""), 0xFFFF);
    EXPECT_EQ(Crc("A"), 0xB915);
    u16 reg = LAPZU_CRC_INIT;
    for (int i = 0; i < 4; i++)
        LapZuCrc16(0xFF, reg);
    EXPECT_EQ(reg, 0x1D0F);
}

} // namespace
