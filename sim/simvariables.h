// The unit's named device variables: the KDR_ duplication settings, the
// system password and the IP configuration, with the XmiVariable record that
// writes or reads one of them and the 21-word configuration block the main
// task reports them in.
#pragma once

#include "zutypes.h"

#include <string>
#include <vector>

enum SimVariableType : u32 {
    SIM_VAR_TEXT = 1,
    SIM_VAR_IP3 = 3, // address, mask, gateway
    SIM_VAR_U32 = 4,
    SIM_VAR_U64 = 11,
};

enum : u32 {
    SIM_VAR_MODE_READ = 3,
    SIM_VAR_MODE_WRITE = 5,
    SIM_VAR_MODE_WRITE6 = 6,
};

// Longest text value the unit keeps.
constexpr u32 SIM_VAR_TEXT_MAX = 255;
constexpr u32 SIM_CONFIG_WORDS = 21;

// One record as it came on the wire, and its bytes as they came.
struct SimVariableRecord {
    std::string name;
    u32 type = 0, mode = 0, size = 0;
    std::vector<u8> value;
    std::vector<u8> raw;
};

struct SimVariable {
    std::string name;
    u32 type = 0;
    std::vector<u8> value; // text without terminator; numbers little-endian
};

class SimVariables
{
public:
    SimVariables();

    // The duplication settings back to the unit's defaults (the password and
    // the IP configuration stay).
    void SetDefaults();

    // Reads one record of a class 3 function 11 request. "" when it is
    // whole, else why not.
    static std::string Parse(const u8* data, u32 length, SimVariableRecord& out);
    // Stores a write record; "" or the reason it was refused.
    std::string Write(const SimVariableRecord& record);
    // Data of the value reply (name, 0, type, value length, value) for a
    // read; "" or the reason there is none.
    std::string ReadReply(const std::string& name, std::vector<u8>& out) const;

    const SimVariable* Find(const std::string& name) const;
    u32 GetU32(const std::string& name) const;
    u64 GetU64(const std::string& name) const;
    std::string GetText(const std::string& name) const;
    void SetU32(const std::string& name, u32 value);
    void SetText(const std::string& name, const std::string& value);
    void SetIp(u32 address, u32 mask, u32 gateway);
    void GetIp(u32& address, u32& mask, u32& gateway) const;

    // The configuration block in the order the manager maps it.
    void ConfigBlock(u32 words[SIM_CONFIG_WORDS]) const;

    const std::vector<SimVariable>& All() const { return vars_; }

    // Values that never appear in the clear in a log line.
    static bool IsSecret(const std::string& name);
    // "name = value" for a log line; secrets show their length only.
    static std::string Describe(const std::string& name, u32 type, const std::vector<u8>& value);

private:
    SimVariable* iFind(const std::string& name);
    std::vector<SimVariable> vars_;
};
