// One entry of the GUI command queue: what a worker thread wants the window
// to show. An entry holds copies only: the text and, for the commands whose
// handler reads a block of the unit's data, a copy of that block, so that the
// poster may change or free its own at once.
#pragma once

#include "zstring.h"
#include "zutypes.h"

enum TGuiCmdCode : u8 {
    Gc_UpgradeButton = 0,   // a1 not 0: enable the upgrade button
    Gc_ConnectionText = 1,  // text: connection status
    Gc_ErrorBox = 2,        // text: error message
    Gc_LogText = 3,         // a1 device index; text with its level letter
    Gc_DevLogLine = 4,      // text: one device log line
    Gc_ClearStatus = 5,     // a1 number of ports
    Gc_DeviceInfo = 6,      // block: the 57-word identification block
    Gc_StartButtons = 7,    // a1 button bits
    Gc_ValidSlots = 8,      // block: number of ports, valid-slot mask low, high
    Gc_OpStatus = 9,        // a1 percent; text: operation status
    Gc_SlotText = 10,       // a1 row (0 master, 1..60 port); a2 field code; text
    Gc_PageText = 11,       // a1 field code (low 16 bits); text
    Gc_Percent = 12,        // a1 percent
    Gc_SerialNumber = 14,   // text: serial number
    Gc_SystemPassword = 15, // text: the unit's system password
    Gc_IpLinkStatus = 16,   // a1 link status bits
    Gc_IpSettings = 17,     // a1 address, a2 mask, a3 gateway, a4 MAC 0-3, a5 MAC 4-5, a6 link
    Gc_Temperatures = 18,   // a1, a2 temperatures in half degrees; a3 duplication counter
    Gc_Configuration = 19,  // block: the 21-word configuration block
    Gc_Disconnected = 20,
    Gc_OperationStarted = 21,
    Gc_LogsClosed = 22,
    Gc_LogsOpened = 23,
    Gc_ImageSaveEnded = 24,
    Gc_MasterCardInfo = 25, // a1 cylinders, a2 heads, a3 sectors
    Gc_CurrentLbn = 26,     // a1 low, a2 high word of the current block number
    Gc_Caption = 28,        // text: new window title
    Gc_LapLogError = 29,    // text: link log path or open error
    Gc_InterfaceMenu = 30,
    Gc_FailSound = 31,
    Gc_DoneSound = 32,
};

// Codes above this one are not commands.
constexpr u8 GC_LAST_CODE = Gc_DoneSound;

// Sizes of the blocks that travel with an entry, in 32-bit words.
constexpr u32 GC_ID_BLOCK_WORDS = 57;
constexpr u32 GC_CONFIG_BLOCK_WORDS = 21;
constexpr u32 GC_VALID_SLOTS_WORDS = 3;
constexpr u32 GC_BLOCK_WORDS = GC_ID_BLOCK_WORDS; // the largest

struct TGuiCmdEvent {
    u8 code = 0;
    u32 args[6] = {}; // arguments 1 to 6 in the poster's order, 0 where not given
    zString text;
    u32 time = 0;       // ZuClock at posting
    u32 blockWords = 0; // words of block in use
    u32 block[GC_BLOCK_WORDS] = {};

    TGuiCmdEvent() = default;
    TGuiCmdEvent(const TGuiCmdEvent& other) { *this = other; }
    // Copies only the words of the block in use.
    TGuiCmdEvent& operator=(const TGuiCmdEvent& other)
    {
        code = other.code;
        for (u32 i = 0; i < 6; ++i)
            args[i] = other.args[i];
        text = other.text;
        time = other.time;
        blockWords = other.blockWords;
        for (u32 i = 0; i < blockWords; ++i)
            block[i] = other.block[i];
        return *this;
    }
};
