// XmiVariable: the record that writes or reads one of the unit's named
// device variables, the data of an Xfc_Svc function 11 request. Layout,
// numbers little-endian: name, a zero byte, u32 type, u32 mode, u32 size,
// then size bytes of value.
//
// The builders make whole records for the service thread to post (target 0,
// class Xfc_Svc, function XMI_SVC_VARIABLE, the argument below, no reply
// awaited); the reader takes the unit's answer to the System_Password read.
#pragma once

#include "zdata.h"
#include "zstring.h"
#include "zutypes.h"

enum XmiVariableType : u32 {
    XMI_VAR_TEXT = 1,
    XMI_VAR_IP3 = 3, // address, mask, gateway
    XMI_VAR_U32 = 4,
    XMI_VAR_U64 = 11,
};

enum XmiVariableMode : u32 {
    XMI_VAR_READ = 3,
    XMI_VAR_WRITE = 5,
    XMI_VAR_WRITE6 = 6,
};

// The request's argument: a variable of the configuration set, or one alone.
constexpr u32 XMI_VAR_ARG_CONFIG = 2;
constexpr u32 XMI_VAR_ARG_SINGLE = 1;

extern const char* const kSystemPasswordName; // "System_Password"
extern const char* const kIpSettingsName;     // "ETH0_IP_MASK_GATE"
// The longest System_Password value taken from the unit.
constexpr u32 SYSTEM_PASSWORD_MAX = 255;

// One record; value holds size bytes.
zData XmiVariable(const char* name, u32 type, u32 mode, const void* value, u32 size);
zData XmiVariableU32(const char* name, u32 mode, u32 value);
zData XmiVariableU64(const char* name, u32 mode, u64 value);

// System_Password written: type text, mode 6, the text and its zero byte.
zData SystemPasswordWriteRecord(const zString& text);
// System_Password read: type text, mode 3, size 4, value 0.
zData SystemPasswordReadRecord();
// ETH0_IP_MASK_GATE: type 3, mode 5, three u32 (first octet lowest).
zData IpSettingsRecord(u32 address, u32 mask, u32 gateway);

// The unit's answer to the System_Password read (class 4 function 10 from
// 'XmiA'): "System_Password", a zero byte, a u32 not used, a u32 value
// length n, n bytes of text. true with the text when the name matches and
// the n bytes arrived (length is what was received); a longer value is cut
// to SYSTEM_PASSWORD_MAX characters, a text ends at a zero byte inside it.
// false for anything else, which the session ignores.
bool ReadSystemPasswordValue(const u8* data, u32 length, zString& text);
