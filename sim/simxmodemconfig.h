// The simulated unit's loader side over a byte line (COM port, FTDI bridge,
// remote COM port): what it is, where it starts, and how it misbehaves.
#pragma once

#include "vokdevice.h"
#include "zutypes.h"

#include <string>

// What the unit's end of the line is doing.
enum class SimSerialState : u32 {
    kFirmware,  // the firmware runs; the line only hears the boot block calls
    kSetup,     // setup mode: the AT-command interpreter
    kLoader,    // the internal device loader (the unit's own start form)
    kArmLoader, // the ARM boot block's loader: 'C' requests, CRC frames
    kAway,      // rebooting: the line is dead
};

// The two start forms of the load dialogue.
enum class SimXmodemForm : u32 {
    kOwn, // the loader asks with 'A'; a control block with a key check; 8-bit sums
    kArm, // the unit asks with 'C'; module bytes from 128 on; CRC-16
};

// The unit's verdict on a control block.
enum class SimKeyCheck : u32 {
    kAccept,       // 'r'
    kIllegal,      // 'U': the image is not for this device
    kMismatch,     // 'u' and the hardware and firmware numbers
    kPartMismatch, // 'p' and the part codes
    kSilent,       // 'R', then nothing
};

// Data blocks are named by their place in the module: block 1 is module bytes
// 128..255, the first data block of both forms. 0 turns a fault off. The
// faults at a block fire once in the unit's life (SetFaults arms them again);
// silent, silentFrom, keyCheck and finalBad hold for every load.
struct SimXmodemFaults {
    // The loader answers nothing at all: no request, no frame.
    bool silent = false;
    // The first nakTimes arrivals of this block are answered with NAK.
    u32 nakAt = 0;
    u32 nakTimes = 1;
    // The first arrival of this block goes unanswered.
    u32 timeoutAt = 0;
    // This block is answered with XON: the unit asks for a fresh start.
    u32 restartAt = 0;
    // This block is answered with CAN CAN, and the load ends.
    u32 cancelAt = 0;
    // This block is answered with 'x' and the four detail bytes: address
    // bits 15..8, bits 23..16, the expected and the received byte.
    u32 progErrorAt = 0;
    u32 progErrorAddress = 0x00120000;
    u8 progErrorExpected = 0x00;
    u8 progErrorReceived = 0x5A;
    // This block is answered with 'e' and five 32-bit words (first byte
    // least significant); the defaults hold zero bytes and a DLE.
    u32 devErrorAt = 0;
    u32 devError[5] = {0x00001000, 0x00000000, 0x00100010, 0x00000003, 0x00000000};
    // From this block on no frame is answered.
    u32 silentFrom = 0;
    // The first arrival of this block loses the frame byte at dropOffset
    // (2 up to the frame's last byte).
    u32 dropByteAt = 0;
    u32 dropOffset = 64;
    // The answer to every control block, with the bytes that follow 'u'
    // (hardware vendor, line, version, revision, then the firmware's) and 'p'
    // (expected part, sub-part, encountered part, sub-part).
    SimKeyCheck keyCheck = SimKeyCheck::kAccept;
    u8 mismatch[8] = {1, 0, 2, 5, 1, 0, 3, 5};
    u8 part[4] = {'K', 'S', 'K', 'X'};
    // The final verification answers 'u' (own form).
    bool finalBad = false;
};

struct SimXmodemConfig {
    SimSerialState start = SimSerialState::kFirmware;
    // How long a reboot keeps the line dead (ms).
    u32 rebootMs = 0;
    // The ARM loader repeats its 'C' request this often (ms).
    u32 requestMs = 1000;
    // A frame that stops arriving for this long is answered with NAK (ms).
    u32 frameGapMs = 1000;
    char versionDigit = kVokLoaderVersionDigit;
    // The last byte of the boot block's reply pattern.
    u8 bootRevision = '1';
    // The boot block does not answer its calls.
    bool bootSilent = false;
    // A boot block call makes the unit drop off the USB bus and come back in
    // setup mode after the reboot (the FTDI line only).
    bool callUnplugs = false;

    // The AT-command interpreter: ATI2's line after "*** ", ATI's and ATI1's
    // lines, and a command prefix answered with ERROR ("" none).
    std::string identity = "KDR simulated unit, setup mode";
    std::string name = "KDR-SIM";
    std::string version = "1.21";
    std::string errorCommand;

    // Device output after a passed key check: a text line and a code, both
    // DLE-escaped ("" and 0 for none).
    std::string loadText;
    u8 loadCode = 0;

    SimXmodemFaults faults;
};
