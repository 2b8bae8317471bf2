/*
 * Turns a snapshot of the window's settings into the unit's configuration records and its IP
 * settings record. kKdrConfigRows pairs each variable's name, XMI type and write mode with a
 * function that derives its value from the snapshot. EncodeKdrConfiguration walks that table in
 * order and wraps each value as a 32- or 64-bit variable record. Selector indices are mapped
 * through small code tables, and free texts go through the kdrconvert readers, which saturate
 * instead of wrapping. The IP path packs each address's four octet texts into one word, or sends
 * zeros when DHCP is chosen.
 */
#include "kdrconfigwrite.h"

#include "kdrconvert.h"
#include "xmivariable.h"
#include "zformat.h"

#include <iterator>

namespace
{

// KDR_Operations_Mask by operation mode, then its option bits.
constexpr u32 kOpModeMask[] = {6, 2, 4, 0x10};
// Option bits ORed onto the mode's base mask by OperationsMask.
constexpr u32 kOpEraseBefore = 0x1;
constexpr u32 kOpBurnIn = 0x20;
constexpr u32 kOpEraseAfter = 0x10000000;
// KDR_Data_Source_Code by data source.
constexpr u32 kDataSourceCode[] = {0, 1, 4};
// Upper limit for the 16-bit fields: the fill pattern and the fans-on temperature.
constexpr u32 kWordLimit = 0xFFFF;
constexpr u32 kSafeModeFlag = 0x2;
constexpr u32 kRecoverHardware = 0x1;
constexpr u32 kRecoverSoftware = 0x2;

// Gives bit when on is set, else 0, so several options can be ORed into one word.
u32 Flag(bool on, u32 bit)
{
    return on ? bit : 0;
}

// Reinterprets a selector index as unsigned, so a negative index prints as a large number in the
// fatal texts.
u32 AsWord(i32 index)
{
    return static_cast<u32>(index);
}

u64 OperationsMask(const KdrConfigSnapshot& s)
{
    // An opMode outside the four entries of kOpModeMask is fatal, so the table is never read out
    // of range.
    if (s.opMode < 0 || s.opMode >= static_cast<i32>(std::size(kOpModeMask))) {
        zString text;
        ZuFatal(zSprintf(text, "Undefined CfgOpMode index: %u", AsWord(s.opMode)));
    }
    return kOpModeMask[s.opMode] | Flag(s.eraseBefore, kOpEraseBefore) |
           Flag(s.eraseAfter, kOpEraseAfter) | Flag(s.burnIn, kOpBurnIn);
}

// A dataSource of -1 is mapped to index 0 before the range check, so it sends code 0.
u64 DataSourceCode(const KdrConfigSnapshot& s)
{
    // No selection sends the master card, as the first entry does.
    i32 index = s.dataSource == -1 ? 0 : s.dataSource;
    if (index < 0 || index >= static_cast<i32>(std::size(kDataSourceCode))) {
        zString text;
        ZuFatal(zSprintf(text, "Undefined CfgDataSource index: %u", AsWord(s.dataSource)));
    }
    return kDataSourceCode[index];
}

u64 FillPattern(const KdrConfigSnapshot& s)
{
    // A larger hex text is clamped, not truncated: "1FFFF" sends 0xFFFF, and "-1" (read as
    // 0xFFFFFFFF) also sends 0xFFFF.
    u32 v = HexTextToUInt(s.fillPattern);
    return v > kWordLimit ? kWordLimit : v;
}

u64 SizeUnit(const KdrConfigSnapshot& s)
{
    return AsWord(s.sizeUnit);
}

} // namespace

// The rows in the order they are sent. The count selector items are sent as index plus one, so
// item 0 sends 1. The wait-state adjusts are sent as index minus two, so item 4 sends 2. Auto stop
// is always 1. The two LBN rows read their texts in the unit chosen by sizeUnit, so "*" sends
// every bit set.
const KdrConfigRow kKdrConfigRows[KDR_CONFIG_ROWS] = {
    {"KDR_Operations_Mask", XMI_VAR_U32, XMI_VAR_WRITE, OperationsMask},
    {"KDR_Data_Source_Code", XMI_VAR_U32, XMI_VAR_WRITE, DataSourceCode},
    {"KDR_File_System_Usage", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 { return s.filesOnly ? 1 : 0; }},
    {"KDR_Mismatching_Size_Action", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 { return AsWord(s.misSizeAction); }},
    {"KDR_Operation_Auto_Start", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 { return s.autoStart ? 1 : 0; }},
    {"KDR_Operation_Auto_Stop", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot&) -> u64 { return 1; }},
    {"KDR_Verify_Count", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 { return AsWord(s.verifyCount) + 1u; }},
    {"KDR_PreTest_Count", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 { return AsWord(s.preTestCount) + 1u; }},
    {"KDR_Max_WV_Retry_Count", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 { return AsWord(s.retryCount) + 1u; }},
    {"KDR_Fill_Pattern", XMI_VAR_U32, XMI_VAR_WRITE, FillPattern},
    {"KDR_Fans_On_Temperature", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 {
         return DecTextToUInt(s.fansOnTemperature, kWordLimit);
     }},
    {"KDR_Master_Ws_Adjust", XMI_VAR_U32, XMI_VAR_WRITE6,
     [](const KdrConfigSnapshot& s) -> u64 { return AsWord(s.masterWsAdjust) - 2u; }},
    {"KDR_Slaves_Ws_Adjust", XMI_VAR_U32, XMI_VAR_WRITE6,
     [](const KdrConfigSnapshot& s) -> u64 { return AsWord(s.slavesWsAdjust) - 2u; }},
    {"KDR_Misc_Config_Flags", XMI_VAR_U32, XMI_VAR_WRITE6,
     [](const KdrConfigSnapshot& s) -> u64 { return Flag(s.safeMode, kSafeModeFlag); }},
    {"KDR_Modules_Auto_Recover", XMI_VAR_U32, XMI_VAR_WRITE,
     [](const KdrConfigSnapshot& s) -> u64 {
         return Flag(s.recoverHardware, kRecoverHardware) |
                Flag(s.recoverSoftware, kRecoverSoftware);
     }},
    {"KDR_Debug_Mode", XMI_VAR_U32, XMI_VAR_WRITE6,
     [](const KdrConfigSnapshot& s) -> u64 { return HexTextToUInt(s.debugMode); }},
    {"KDR_Manager_Settings", XMI_VAR_U32, XMI_VAR_WRITE6, SizeUnit},
    {"KDR_Starting_LBN", XMI_VAR_U64, XMI_VAR_WRITE6,
     [](const KdrConfigSnapshot& s) -> u64 {
         return TextToLbn(s.startingLbn, AsWord(s.sizeUnit));
     }},
    {"KDR_Operation_Size", XMI_VAR_U64, XMI_VAR_WRITE6,
     [](const KdrConfigSnapshot& s) -> u64 {
         return TextToLbn(s.operationSize, AsWord(s.sizeUnit));
     }},
};

namespace
{

// Octet 0 goes in the lowest byte, and each text is limited to 255: "192","168","1","10" gives
// 0x0A01A8C0, and "300" counts as 255.
u32 OctetsWord(const zString (&octets)[4])
{
    u32 word = 0;
    for (u32 i = 0; i < 4; ++i)
        word |= DecTextToUInt(octets[i], 255) << (8 * i);
    return word;
}

} // namespace

std::vector<zData> EncodeKdrConfiguration(const KdrConfigSnapshot& s)
{
    std::vector<zData> records;
    // One record per row, so the vector never reallocates.
    records.reserve(KDR_CONFIG_ROWS);
    for (const KdrConfigRow& row : kKdrConfigRows) {
        // Every value comes back as u64; for the 32-bit rows the static_cast below keeps only the
        // low 32 bits.
        u64 value = row.value(s);
        if (row.type == XMI_VAR_U64)
            records.push_back(XmiVariableU64(row.name, row.mode, value));
        else
            records.push_back(XmiVariableU32(row.name, row.mode, static_cast<u32>(value)));
    }
    return records;
}

void KdrIpWords(const KdrIpSnapshot& s, u32& address, u32& mask, u32& gateway)
{
    // With DHCP the octet texts are ignored and all three words are zero.
    if (s.dhcp) {
        address = mask = gateway = 0;
        return;
    }
    address = OctetsWord(s.address);
    mask = OctetsWord(s.mask);
    gateway = OctetsWord(s.gateway);
}

zData EncodeIpSettings(const KdrIpSnapshot& s)
{
    u32 address, mask, gateway;
    KdrIpWords(s, address, mask, gateway);
    return IpSettingsRecord(address, mask, gateway);
}
