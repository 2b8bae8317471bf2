// The discovery datagrams of the UDP search: the request the manager
// broadcasts and the reading of one unit's reply. The parser is a plain
// function over the received bytes, with no socket: SearchUdpUnits calls it
// for every datagram its discovery socket receives and acts on the verdict,
// and the fuzzer drives it directly.
//
// A reply is text: "VOK_ENUM_REPLY=" remote "," name "," serial ["," ...]
// with a "USB:" mask part (up to a "," or the end) and a "UDP:" part
// field ":" peer-address ":" peer-port at the end. Whatever a reply holds,
// the worst it can do is to be ignored with a status line.
#pragma once

#include "zstring.h"
#include "zutypes.h"

constexpr u16 DISCOVERY_PORT = 20069;
// "VOK_ENUM_REQUEST" and its zero byte.
constexpr u32 DISCOVERY_REQUEST_SIZE = 17;
extern const u8 kDiscoveryRequest[DISCOVERY_REQUEST_SIZE];
extern const char* const kDiscoveryReplyPrefix; // "VOK_ENUM_REPLY="
// The longest reply read; a longer datagram is truncated and ignored.
constexpr u32 DISCOVERY_REPLY_MAX = 511;
// Bit of the USB mask: the unit is held over USB.
constexpr u32 DISCOVERY_USB_BUSY = 0x10;

enum class DiscoveryVerdict {
    Free,          // list the unit
    Busy,          // held by another manager, or over USB
    NotEnoughInfo, // a "USB:" or a "UDP:" part is missing
    NotAUnit,      // no "VOK_ENUM_REPLY=" at the start
    Malformed,     // a field is missing or not a number
    Truncated,     // longer than DISCOVERY_REPLY_MAX
};

struct DiscoveryReply {
    DiscoveryVerdict verdict = DiscoveryVerdict::NotAUnit;
    // Why a Malformed or Truncated reply was refused (the reply in quotes
    // where it helps); empty otherwise.
    zString reason;
    u32 remoteIp = 0; // the manager's address as the unit saw it (any number form)
    zString hwName;
    zString serial;
    bool usbSeen = false;
    bool udpSeen = false;
    u32 usbMask = 0;
    u32 peerIp = 0; // the manager holding the unit's UDP session; 0 none
    u32 peerPort = 0;
    bool usbBusy = false;
    bool udpBusy = false;
};

// Reads one datagram: bytes as received, length the count the receive
// reported (it may exceed what bytes holds when truncated is set; only
// min(length, DISCOVERY_REPLY_MAX) bytes are read), truncated whether the
// receive cut it (MSG_TRUNC). sessionPort is the manager's own session port:
// a unit whose UDP session is this manager's (peer address equal to the
// remote address and peer port equal to sessionPort) is free.
DiscoveryReply ParseDiscoveryReply(const u8* bytes, u32 length, bool truncated, u32 sessionPort);

// The unit line of a listed unit: name " S/N:" serial " at " and the dotted
// sender address of the datagram (first octet in the lowest byte).
zString DiscoveryUnitLine(const DiscoveryReply& reply, u32 senderIp);

// The status line for a reply that is not listed ("" for Free).
zString DiscoveryStatusText(const DiscoveryReply& reply, u32 senderIp);
