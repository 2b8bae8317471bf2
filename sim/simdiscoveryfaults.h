// How the simulated unit's discovery answer misbehaves, or what it claims.
// Part of SimFaults, so it can change while the unit runs.
#pragma once

#include "zutypes.h"

enum class SimDiscoveryReply : u32 {
    kNormal,    // the unit's answer
    kSilent,    // no answer at all
    kMalformed, // the answer with more text after the peer port
    kOversized, // the answer padded beyond the 511 bytes a manager reads
    kNoUdpPart, // the answer without its "UDP:" part
    kForeign,   // a datagram that is no discovery answer
};

struct SimDiscoveryFaults {
    SimDiscoveryReply reply = SimDiscoveryReply::kNormal;
    // Datagrams sent for each request: the same answer again.
    u32 repeat = 1;
    // Claims to be held over USB (mask bit 0x10), whatever the USB link does.
    bool usbBusy = false;
    // Claims that this manager holds the UDP session (the address as the
    // manager keeps it, first octet lowest; the port in host order), whatever
    // the UDP link does; both 0: the link's own state.
    u32 udpPeerIp = 0;
    u32 udpPeerPort = 0;
};
