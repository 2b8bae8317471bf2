// What travels between the manager and the tasks of a unit: the 16-byte
// packet header, the sender ids, the packet classes and the sequence numbers.
#pragma once

#include "zutypes.h"

constexpr u32 XMI_HEADER_SIZE = 16;
// Most data one packet carries from the manager.
constexpr u32 XMI_MAX_SEND_DATA = 10216;
// Largest packet the manager takes from the unit (header and data).
constexpr u32 XMI_MAX_RECEIVE = 5136;

// A sender id: four characters, the first in the most significant byte (so
// on the wire, little-endian, they read backwards). A three-character id has
// a zero top byte.
template <u32 N> constexpr u32 XmiSenderId(const char (&text)[N])
{
    u32 id = 0;
    for (u32 i = 0; i + 1 < N; i++)
        id = id << 8 | static_cast<u8>(text[i]);
    return id;
}

constexpr u32 XMI_ID_XMIA = XmiSenderId("XmiA"); // the unit's XMI interface
constexpr u32 XMI_ID_KDRM = XmiSenderId("KdrM"); // the KdrMain task
constexpr u32 XMI_ID_CONA = XmiSenderId("ConA"); // the ConAcp task
constexpr u32 XMI_ID_KDRL = XmiSenderId("KdrL"); // interface-card events
constexpr u32 XMI_ID_IPA = XmiSenderId("IpA");   // the IpAcp task

enum XmiClass : u16 {
    Xfc_Ctl = 1,
    Xfc_CtlReply = 2,
    Xfc_Svc = 3,
    Xfc_SvcReply = 4,
    Xfc_IpAcp = 6,
    Xfc_KdrM = 11,
    Xfc_Image = 12,
};

// Functions of the classes above that the client itself knows.
constexpr u16 XMI_CTL_RESET = 1;
constexpr u16 XMI_CTL_ECHO = 2;
constexpr u16 XMI_CTL_ERROR_TEXT = 100;
constexpr u16 XMI_CTL_WARNING_TEXT = 101;
constexpr u16 XMI_SVC_HW_VERSION = 1;
constexpr u16 XMI_SVC_SERIAL = 3;
constexpr u16 XMI_SVC_REBOOT = 5;
constexpr u16 XMI_SVC_VARIABLE_VALUE = 10;
constexpr u16 XMI_SVC_VARIABLE = 11;
constexpr u16 XMI_SVC_IP_SETTINGS = 20;
constexpr u16 XMI_SVC_CONNECT = 100;
constexpr u16 XMI_KDRL_CARD_DETECTED = 100;
constexpr u16 XMI_IMAGE_STREAM = 30;

struct XmiHeader {
    u32 target;  // a request's target handle, or the sender id of a unit packet
    u8 sequence; // the sender's number
    u8 replyTo;  // the number of the request a reply answers; 0 in requests
    u16 cls;
    u16 function;
    u32 argument;
};

void XmiPutHeader(u8* dst, const XmiHeader& header);
// Reads the header from the first count bytes; bytes missing from a short
// packet read as 0.
XmiHeader XmiGetHeader(const u8* src, u32 count);

// Sequence numbers run 1..255; 0 is never used.
constexpr u8 XmiNextSequence(u8 sequence)
{
    return sequence == 255 ? 1 : static_cast<u8>(sequence + 1);
}
