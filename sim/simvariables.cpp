/*
 * Keeps the unit's variables as name, type and little-endian value bytes. The list is built once
 * in the constructor, so the set of names never changes. Parse turns a wire record into a
 * SimVariableRecord. Write checks that record against the stored entry before replacing its value,
 * and ReadReply serialises an entry back. ConfigBlock and the typed getters read the same entries,
 * and Describe formats a value for a log line, hiding the password.
 */
#include "simvariables.h"

#include "simxmipacket.h"

#include "zformat.h"

#include <cstring>

namespace
{

const char* const kPassword = "System_Password";
const char* const kIp = "ETH0_IP_MASK_GATE";

struct Setting {
    const char* name;
    u32 type;
    u64 value;
};

// The duplication settings and what a unit holds after "defaults".
const Setting kSettings[] = {
    {"KDR_Operations_Mask", SIM_VAR_U32, 6},      {"KDR_Data_Source_Code", SIM_VAR_U32, 0},
    {"KDR_File_System_Usage", SIM_VAR_U32, 0},    {"KDR_Mismatching_Size_Action", SIM_VAR_U32, 0},
    {"KDR_Operation_Auto_Start", SIM_VAR_U32, 0}, {"KDR_Operation_Auto_Stop", SIM_VAR_U32, 1},
    {"KDR_Verify_Count", SIM_VAR_U32, 1},         {"KDR_PreTest_Count", SIM_VAR_U32, 1},
    {"KDR_Max_WV_Retry_Count", SIM_VAR_U32, 1},   {"KDR_Fill_Pattern", SIM_VAR_U32, 0},
    {"KDR_Fans_On_Temperature", SIM_VAR_U32, 30}, {"KDR_Master_Ws_Adjust", SIM_VAR_U32, 0},
    {"KDR_Slaves_Ws_Adjust", SIM_VAR_U32, 0},     {"KDR_Misc_Config_Flags", SIM_VAR_U32, 0},
    {"KDR_Modules_Auto_Recover", SIM_VAR_U32, 0}, {"KDR_Debug_Mode", SIM_VAR_U32, 0},
    {"KDR_Manager_Settings", SIM_VAR_U32, 0},     {"KDR_Starting_LBN", SIM_VAR_U64, 0},
    {"KDR_Operation_Size", SIM_VAR_U64, ~0ull},
};

// Encodes a number as its stored bytes: 8 for SIM_VAR_U64, otherwise the low 4. So the ~0ull
// default of KDR_Operation_Size becomes eight 0xFF bytes.
std::vector<u8> Bytes(u32 type, u64 v)
{
    std::vector<u8> d;
    if (type == SIM_VAR_U64)
        SimPut64(d, v);
    else
        SimPut32(d, static_cast<u32>(v));
    return d;
}

// The size a value of the type has on the wire; 0 for texts.
u32 FixedSize(u32 type)
{
    switch (type) {
    case SIM_VAR_U32:
        return 4;
    case SIM_VAR_U64:
        return 8;
    case SIM_VAR_IP3:
        return 12;
    default:
        return 0;
    }
}

std::string Str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// The lowest byte comes first, so 0x0100A8C0 prints as 192.168.0.1.
std::string Dotted(u32 a)
{
    zString s;
    return Str(zSprintf(s, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24));
}

} // namespace

SimVariables::SimVariables()
{
    for (const Setting& s : kSettings)
        vars_.push_back({s.name, s.type, Bytes(s.type, s.value)});
    // The password starts as empty text and the IP entry as twelve zero bytes. SetDefaults, SetIp
    // and GetIp dereference their lookups unchecked and rely on every entry added here existing.
    vars_.push_back({kPassword, SIM_VAR_TEXT, {}});
    vars_.push_back({kIp, SIM_VAR_IP3, std::vector<u8>(12, 0)});
}

void SimVariables::SetDefaults()
{
    for (const Setting& s : kSettings)
        iFind(s.name)->value = Bytes(s.type, s.value);
}

std::string SimVariables::Parse(const u8* data, u32 length, SimVariableRecord& out)
{
    // No data at all comes with no buffer either: nothing to search.
    const void* end = length ? memchr(data, 0, length) : nullptr;
    if (!end)
        return "Variable record without a name terminator";
    // The terminator lies inside the record, so at never exceeds length and the subtraction below
    // cannot wrap. A 16-character name gives at 17 and needs at least 29 bytes.
    u32 nameLength = static_cast<u32>(static_cast<const u8*>(end) - data);
    u32 at = nameLength + 1;
    if (length - at < 12)
        return "Variable record too short";
    out.name.assign(reinterpret_cast<const char*>(data), nameLength);
    out.type = SimGet32(data + at);
    out.mode = SimGet32(data + at + 4);
    out.size = SimGet32(data + at + 8);
    at += 12;
    // Compared against the bytes left rather than at + size, so a huge size cannot wrap the sum.
    // Bytes after the value are accepted and kept in raw.
    if (out.size > length - at)
        return "Variable value runs past the record";
    out.value.assign(data + at, data + at + out.size);
    out.raw.assign(data, data + length);
    return "";
}

std::string SimVariables::Write(const SimVariableRecord& r)
{
    SimVariable* v = iFind(r.name);
    if (!v)
        return "Unknown variable " + r.name;
    // Checks run in order: known name, a write mode (a read record is refused here), the stored
    // type, then exact size for numbers. The first failing check gives the reason.
    if (r.mode != SIM_VAR_MODE_WRITE && r.mode != SIM_VAR_MODE_WRITE6)
        return "Bad access mode for " + r.name;
    if (r.type != v->type)
        return "Bad type for " + r.name;
    u32 fixed = FixedSize(r.type);
    if (fixed) {
        if (r.size != fixed)
            return "Bad size for " + r.name;
        v->value = r.value;
        return "";
    }
    // A text: up to its terminator, which the record should carry.
    size_t n = 0;
    // Copies up to the first zero byte, or the whole value when none came. The declared size is
    // not checked for texts, and an empty value stores an empty text.
    while (n < r.value.size() && r.value[n])
        n++;
    if (n > SIM_VAR_TEXT_MAX)
        return "Too long value for " + r.name;
    v->value.assign(r.value.begin(), r.value.begin() + static_cast<std::ptrdiff_t>(n));
    return "";
}

std::string SimVariables::ReadReply(const std::string& name, std::vector<u8>& out) const
{
    const SimVariable* v = Find(name);
    if (!v)
        return "Unknown variable " + name;
    // out stays untouched for an unknown name. The reply has no mode field, and a text goes out
    // without a terminator, as stored.
    out.clear();
    SimPutText(out, name);
    out.push_back(0);
    SimPut32(out, v->type);
    SimPut32(out, static_cast<u32>(v->value.size()));
    out.insert(out.end(), v->value.begin(), v->value.end());
    return "";
}

const SimVariable* SimVariables::Find(const std::string& name) const
{
    // Linear search returning the first match; the constructor adds each name once.
    for (const SimVariable& v : vars_)
        if (v.name == name)
            return &v;
    return nullptr;
}

SimVariable* SimVariables::iFind(const std::string& name)
{
    return const_cast<SimVariable*>(Find(name));
}

u32 SimVariables::GetU32(const std::string& name) const
{
    const SimVariable* v = Find(name);
    // Gives 0 for an unknown name or a value under four bytes, such as an empty text. On a 64-bit
    // entry it gives the low word.
    return v && v->value.size() >= 4 ? SimGet32(v->value.data()) : 0;
}

u64 SimVariables::GetU64(const std::string& name) const
{
    const SimVariable* v = Find(name);
    return v && v->value.size() >= 8 ? SimGet64(v->value.data()) : 0;
}

std::string SimVariables::GetText(const std::string& name) const
{
    const SimVariable* v = Find(name);
    return v ? std::string(v->value.begin(), v->value.end()) : std::string();
}

void SimVariables::SetU32(const std::string& name, u32 value)
{
    // Encodes by the entry's own type, so a 64-bit entry gets the value zero-extended to eight
    // bytes. Unknown names are ignored.
    if (SimVariable* v = iFind(name))
        v->value = Bytes(v->type, value);
}

void SimVariables::SetText(const std::string& name, const std::string& value)
{
    // Unlike Write, no type check or SIM_VAR_TEXT_MAX limit applies.
    if (SimVariable* v = iFind(name))
        v->value.assign(value.begin(), value.end());
}

void SimVariables::SetIp(u32 address, u32 mask, u32 gateway)
{
    std::vector<u8> d;
    SimPut32(d, address);
    SimPut32(d, mask);
    SimPut32(d, gateway);
    iFind(kIp)->value = d;
}

void SimVariables::GetIp(u32& address, u32& mask, u32& gateway) const
{
    const std::vector<u8>& d = Find(kIp)->value;
    address = SimGet32(d.data());
    mask = SimGet32(d.data() + 4);
    gateway = SimGet32(d.data() + 8);
}

void SimVariables::ConfigBlock(u32 w[SIM_CONFIG_WORDS]) const
{
    // Each 64-bit setting is split low word first, so the default operation size fills words 13
    // and 14 with 0xFFFFFFFF. The word order differs from the settings table.
    u64 start = GetU64("KDR_Starting_LBN");
    u64 size = GetU64("KDR_Operation_Size");
    w[0] = GetU32("KDR_Operations_Mask");
    w[1] = GetU32("KDR_File_System_Usage");
    w[2] = GetU32("KDR_Mismatching_Size_Action");
    w[3] = GetU32("KDR_Operation_Auto_Start");
    w[4] = GetU32("KDR_Operation_Auto_Stop");
    w[5] = GetU32("KDR_Verify_Count");
    w[6] = GetU32("KDR_Fill_Pattern");
    w[7] = GetU32("KDR_Data_Source_Code");
    w[8] = GetU32("KDR_Debug_Mode");
    w[9] = GetU32("KDR_Master_Ws_Adjust");
    w[10] = GetU32("KDR_Slaves_Ws_Adjust");
    w[11] = static_cast<u32>(start);
    w[12] = static_cast<u32>(start >> 32);
    w[13] = static_cast<u32>(size);
    w[14] = static_cast<u32>(size >> 32);
    w[15] = GetU32("KDR_Manager_Settings");
    w[16] = GetU32("KDR_Modules_Auto_Recover");
    w[17] = GetU32("KDR_Max_WV_Retry_Count");
    w[18] = GetU32("KDR_Misc_Config_Flags");
    w[19] = GetU32("KDR_PreTest_Count");
    w[20] = GetU32("KDR_Fans_On_Temperature");
}

bool SimVariables::IsSecret(const std::string& name)
{
    return name == kPassword;
}

std::string SimVariables::Describe(const std::string& name, u32 type, const std::vector<u8>& value)
{
    zString s;
    if (IsSecret(name))
        return Str(
            zSprintf(s, "%s = <hidden, %u. bytes>", name.c_str(), static_cast<u32>(value.size())));
    // A number whose value has another length shows only that length, so the reads below never run
    // past the value.
    u32 fixed = FixedSize(type);
    if (fixed && value.size() != fixed)
        return Str(zSprintf(s, "%s = <%u. bytes>", name.c_str(), static_cast<u32>(value.size())));
    switch (type) {
    case SIM_VAR_U32:
        return Str(zSprintf(s, "%s = %u. (%08Xh)", name.c_str(), SimGet32(value.data()),
                            SimGet32(value.data())));
    case SIM_VAR_U64:
        return Str(zSprintf(s, "%s = %qu.", name.c_str(), SimGet64(value.data())));
    case SIM_VAR_IP3:
        return name + " = " + Dotted(SimGet32(value.data())) + " / " +
               Dotted(SimGet32(value.data() + 4)) + " / " + Dotted(SimGet32(value.data() + 8));
    default: {
        // Texts and unknown types stop at the first zero byte and show anything outside printable
        // ASCII as '.'.
        std::string text;
        for (u8 c : value) {
            if (!c)
                break;
            text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        return name + " = \"" + text + "\"";
    }
    }
}
