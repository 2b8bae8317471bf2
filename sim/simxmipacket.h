// One XMI packet as the unit reads and writes it: the 16-byte header and the
// data behind it, every number little-endian. In a request the first word is
// the target (0 the XMI interface, else a task handle); in what the unit sends
// it is the sender's four-character id.
#pragma once

#include "zutypes.h"

#include <string>
#include <vector>

constexpr u32 SIM_XMI_HEADER_SIZE = 16;
// What one packet may carry behind its header on a 5120-byte link frame.
constexpr u32 SIM_XMI_MAX_DATA = 5120 - SIM_XMI_HEADER_SIZE;

// First character in the most significant byte.
constexpr u32 SimSenderId(const char (&id)[5])
{
    return static_cast<u32>(static_cast<u8>(id[0])) << 24 |
           static_cast<u32>(static_cast<u8>(id[1])) << 16 |
           static_cast<u32>(static_cast<u8>(id[2])) << 8 | static_cast<u32>(static_cast<u8>(id[3]));
}

constexpr u32 SIM_ID_XMIA = SimSenderId("XmiA");
constexpr u32 SIM_ID_KDRM = SimSenderId("KdrM");
constexpr u32 SIM_ID_CONA = SimSenderId("ConA");
constexpr u32 SIM_ID_KDRL = SimSenderId("KdrL");
constexpr u32 SIM_ID_IPA = 0x00497041; // "IpA": three characters, top byte 0

enum SimXmiClass : u16 {
    SIM_XFC_CTL = 1,
    SIM_XFC_CTL_REPLY = 2,
    SIM_XFC_SVC = 3,
    SIM_XFC_SVC_REPLY = 4,
    // The console text of the command processor task. The manager takes
    // every packet of that sender as text whatever its class; this one is
    // used by nothing else.
    SIM_XFC_CONSOLE = 5,
    SIM_XFC_IPACP = 6,
    SIM_XFC_KDRM = 11,
    SIM_XFC_IMAGE = 12,
};

enum : u16 {
    SIM_CTL_RESET = 1,
    SIM_CTL_ECHO = 2,
    SIM_CTL_ERROR_TEXT = 100,
    SIM_CTL_WARNING_TEXT = 101,
    SIM_SVC_HW_VERSION = 1,
    SIM_SVC_SERIAL = 3,
    SIM_SVC_REBOOT = 5,
    SIM_SVC_VARIABLE_VALUE = 10,
    SIM_SVC_VARIABLE = 11,
    SIM_SVC_IP_SETTINGS = 20,
    SIM_SVC_CONNECT = 100,
    SIM_IPACP_LINK_STATUS = 1,
    SIM_IPACP_CONFLICT = 2,
    SIM_IPACP_CHANGED = 3,
    SIM_IMAGE_STREAM = 30,
};

struct SimXmiPacket {
    u32 handle = 0;
    u8 seq = 0;
    u8 replyTo = 0;
    u16 cls = 0;
    u16 function = 0;
    u32 argument = 0;
    std::vector<u8> data;

    // False when the bytes cannot hold a header.
    static bool Decode(const u8* bytes, u32 count, SimXmiPacket& out);
    std::vector<u8> Encode() const;

    // The id as text, for log lines ("KdrM", "IpA").
    static std::string IdText(u32 id);
};

// Little-endian fields.
inline u32 SimGet32(const u8* p)
{
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
inline u64 SimGet64(const u8* p)
{
    return static_cast<u64>(SimGet32(p)) | static_cast<u64>(SimGet32(p + 4)) << 32;
}
inline void SimPut32(std::vector<u8>& d, u32 v)
{
    for (int i = 0; i < 4; i++)
        d.push_back(static_cast<u8>(v >> (8 * i)));
}
inline void SimPut64(std::vector<u8>& d, u64 v)
{
    SimPut32(d, static_cast<u32>(v));
    SimPut32(d, static_cast<u32>(v >> 32));
}
inline void SimPutText(std::vector<u8>& d, const std::string& text)
{
    d.insert(d.end(), text.begin(), text.end());
}
