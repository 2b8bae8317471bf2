// Secrets inside XMI packets, blanked in a copy before the copy goes to a
// log or dump; on the wire the packets stay as they are. Masked are the value
// bytes of the "System_Password" variable (the write and read requests and
// the unit's value reply) and the key of every module-key request.
#pragma once

#include "zutypes.h"

constexpr u8 PACKET_MASK_BYTE = '*';

// packet: a 16-byte XMI header and its data, length bytes in all. sent: the
// packet goes to the unit (module keys travel only that way; from the unit
// the same function number carries log text).
void MaskPacketSecrets(u8* packet, u32 length, bool sent);
