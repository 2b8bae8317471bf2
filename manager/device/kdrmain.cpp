/*
 * Describes the unit's main-task messages and reads their data. Two function tables are searched
 * linearly for a function code; each row's minData is the byte count a message must reach before
 * its words are read with KdWord or KdQWord. The words are assembled byte by byte in little-endian
 * order. The remaining helpers build the self-test summary from the valid-slot mask, take text up
 * to a zero byte, and darken indicator entries.
 */
#include "kdrmain.h"

#include "zformat.h"

namespace
{

// Kd_Id needs 57 words (228 bytes). Kd_MasterCard needs 28 bytes, enough to reach the cylinders
// word at index 6.
const KdrMainFunctionInfo kUnitFunctions[] = {
    {Kd_Id, "Kd_Id", KD_ID_WORDS * 4},
    {Kd_NotAllowed, "Kd_NotAllowed", 0},
    {Kd_Config, "Kd_Config", KD_CONFIG_WORDS * 4},
    {Kd_Color, "Kd_Color", 16},
    {Kd_LogText, "Kd_LogText", 0},
    {Kd_ButtonState, "Kd_ButtonState", 0},
    {Kd_ValidSlots, "Kd_ValidSlots", 8},
    {Kd_SlotText, "Kd_SlotText", 0},
    {Kd_PageText, "Kd_PageText", 0},
    {Kd_Percent, "Kd_Percent", 0},
    {Kd_UnitState, "Kd_UnitState", 0},
    {Kd_Temperatures, "Kd_Temperatures", 12},
    {Kd_MasterCard, "Kd_MasterCard", (KD_CARD_CYLINDERS + 1) * 4},
    // The blocks it carries are checked against the length with their count.
    {Kd_ImageData, "Kd_ImageData", 0},
};

const KdrMainFunctionInfo kManagerFunctions[] = {
    {Kd_SessionStart, "Kd_SessionStart", 0},
    {Kd_Operation, "Kd_Operation", 0},
    {Kd_IdAck, "Kd_IdAck", 0},
    {Kd_LoadSettings, "Kd_LoadSettings", 0},
    {Kd_ImageSaveStart, "Kd_ImageSaveStart", 0},
    {Kd_ImageRequest, "Kd_ImageRequest", 8},
    {Kd_ModuleKey, "Kd_ModuleKey", KD_MODULE_KEY_SIZE},
};

// Returns the first row whose code matches, or nullptr when no row has it.
template <size_t N>
const KdrMainFunctionInfo* Find(const KdrMainFunctionInfo (&table)[N], u32 function)
{
    for (const auto& row : table)
        if (row.function == function)
            return &row;
    return nullptr;
}

} // namespace

const KdrMainFunctionInfo* KdrMainUnitFunctionInfo(u32 function)
{
    return Find(kUnitFunctions, function);
}

const KdrMainFunctionInfo* KdrMainManagerFunctionInfo(u32 function)
{
    return Find(kManagerFunctions, function);
}

u32 KdWord(const u8* data, u32 index)
{
    // The index is widened before multiplying, so a large index cannot wrap the byte offset in 32
    // bits.
    const u8* p = data + size_t(index) * 4;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

u64 KdQWord(const u8* data, u32 index)
{
    // The low word comes first: words 4 and 5 give word 5 as the high 32 bits.
    return u64(KdWord(data, index)) | u64(KdWord(data, index + 1)) << 32;
}

zString KdSelfTestText(u32 numSlaves, u64 validMask)
{
    zString list;
    zString number;
    // Port n tests bit n-1; the 64 limit keeps the shift inside the 64-bit mask.
    for (u32 port = 1; port <= numSlaves && port <= 64; port++) {
        if ((validMask >> (port - 1) & 1) == 0) {
            list += zSprintf(number, "%u", port);
            list += ',';
        }
    }
    if (list.GetLen() == 0)
        return zString("OK");
    // The trailing comma becomes the closing bracket: failed ports 3 and 5 give "3,5," and then
    // "Error!!! (3,5)".
    list[list.GetLen() - 1] = ')';
    return zString("Error!!! (") + list;
}

zString KdDataText(const u8* data, u32 length)
{
    u32 n = 0;
    while (n < length && data[n] != 0)
        n++;
    zString text;
    for (u32 i = 0; i < n; i++)
        text += static_cast<char>(data[i]);
    return text;
}

void TPortIndicators::Clear(u32 last)
{
    // A last beyond 60 is bounded by Entries; each word is stored on its own with relaxed order.
    for (u32 i = 0; i <= last && i < Entries; i++)
        for (auto& p : pattern)
            p[i].store(0, std::memory_order_relaxed);
}
