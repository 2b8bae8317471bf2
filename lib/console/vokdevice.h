// Fixed values of the device's boot block and AT-command interpreter that a
// loader must know to talk to it. The simulated unit reads the same ones, so
// a change here changes both ends.
#pragma once

#include "zutypes.h"

// The interpreter's answer to "AT~~": a line of its own between the
// command's echo and "OK". A device that answers anything else is not ours.
constexpr char kVokAtTildeAnswer[] = "VOK";

// What the boot block sends once it has seen the DTR/BREAK signature: six
// characters, matched as a stream (no line end needed).
constexpr char kVokDtrSignatureAck[] = "DTRACK";
constexpr u32 kVokDtrSignatureAckLength = 6;

// The byte a boot block call burst is made of; the boot block listens for a
// run of it at reset.
constexpr u8 kVokBootBlockFill = 0xB5;
// The boot block's reply to the burst, repeated: four bytes, the last of
// which carries the boot block's revision and so matches any value.
constexpr u8 kVokBootBlockReply[4] = {'B', 'B', 'K', 0};
constexpr u32 kVokBootBlockReplyAny = 3; // the position that matches any byte
// Complete replies in a row that count as an answer.
constexpr u32 kVokBootBlockReplyCount = 10;

// The digit the internal device loader sends after its XON: the version of
// its load dialogue. Loaders only show it.
constexpr char kVokLoaderVersionDigit = '3';
