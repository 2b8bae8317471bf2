// The messages of the unit's main task (XMI class 11) in both directions, the
// layout of the identification block, the self-test summary and the record
// of slot-indicator patterns that the indicator thread blinks.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <atomic>

// From the unit to the manager.
enum KdrMainUnitFunction : u16 {
    Kd_Id = 1,
    Kd_NotAllowed = 5,
    Kd_Config = 6,
    Kd_Color = 7,
    Kd_LogText = 8,
    Kd_ButtonState = 9,
    Kd_ValidSlots = 10,
    Kd_SlotText = 11,
    Kd_PageText = 12,
    Kd_Percent = 13,
    Kd_UnitState = 14,
    Kd_Temperatures = 15,
    Kd_MasterCard = 16,
    Kd_ImageData = 17,
};
// Sent by some units and deliberately ignored.
constexpr u16 KD_UNIT_IGNORED = 4;

// From the manager to the unit.
enum KdrMainManagerFunction : u16 {
    Kd_SessionStart = 1,
    Kd_Operation = 2,
    Kd_IdAck = 3,
    Kd_LoadSettings = 4,
    Kd_ImageSaveStart = 5,
    Kd_ImageRequest = 6,
    Kd_ModuleKey = 8,
};

// One row of a function table: its name and the data the message needs at
// least before any field of it is read.
struct KdrMainFunctionInfo {
    u16 function;
    const char* name;
    u32 minData;
};
// nullptr for a function the direction does not define.
const KdrMainFunctionInfo* KdrMainUnitFunctionInfo(u32 function);
const KdrMainFunctionInfo* KdrMainManagerFunctionInfo(u32 function);

constexpr u32 KD_MAX_PORTS = 60;
constexpr u32 KD_ID_WORDS = 57;
constexpr u32 KD_CONFIG_WORDS = 21;
constexpr u32 KD_MODULE_KEY_SIZE = 16;
constexpr u32 KD_BLOCK_SIZE = 512;
constexpr u32 KD_IMAGE_DATA_HEADER = 12; // u64 first block, u32 block count
// Kd_Color: the whole unit; Kd_SlotText: the whole unit (port field).
constexpr u32 KD_PORT_UNIT = 0xFFFFFFFFu;
constexpr u32 KD_SLOT_UNIT = 0xFFFF;
// Kd_ImageSaveStart and the Kd_MasterCard answering it.
constexpr u32 KD_IMAGE_SAVE_ARGUMENT = 0xFFFFFFFFu;
constexpr u32 KD_PROTOCOL_VERSION = 1;

// Words of the identification block.
enum KdIdWord : u32 {
    KD_ID_VERSION = 0,
    KD_ID_FIRMWARE_MINOR = 1,
    KD_ID_NUM_SLAVES = 2,
    KD_ID_MEDIA_TYPE = 3,
    KD_ID_VALID_MASK = 4,  // u64, words 4-5
    KD_ID_DEVICE_TEXT = 6, // 80 bytes
    KD_ID_BOOT_TEXT = 26,  // 80 bytes
    KD_ID_FIRMWARE_MAJOR = 46,
    KD_ID_COUNTER = 47,
    KD_ID_BUILD_TIME = 48, // nine words
};

// Words of a Kd_MasterCard message.
enum KdMasterCardWord : u32 {
    KD_CARD_SIZE = 0, // u64, words 0-1
    KD_CARD_STATUS = 2,
    KD_CARD_HEADS = 4,
    KD_CARD_SECTORS = 5,
    KD_CARD_CYLINDERS = 6,
};
constexpr u32 KD_CARD_NONE = 0;
constexpr u32 KD_CARD_READY = 4;
constexpr u32 KD_CARD_FAILED = 5;

// Kd_UnitState values that mean something to the manager.
constexpr u32 KD_STATE_COUNTING = 1;
constexpr u32 KD_STATE_DONE = 3;
// States in which a firmware update may start.
constexpr bool KdUpgradeAllowed(u32 state)
{
    return state == 0 || state == 1 || state == 3 || state == 4;
}

// Little-endian words of message data; the caller has checked the length.
u32 KdWord(const u8* data, u32 index);
u64 KdQWord(const u8* data, u32 index);

// "OK" when every port 1..numSlaves passed, else "Error!!! (3,5)" with the
// ports whose bit is clear.
zString KdSelfTestText(u32 numSlaves, u64 validMask);

// Text of message data: the received bytes up to the first zero byte.
zString KdDataText(const u8* data, u32 length);

// The slot indicator patterns: a blink phase count and three patterns for
// index 0 (the whole unit) and 1..60 (the ports). One thread writes, the
// indicator thread reads every word on its own.
struct TPortIndicators {
    static constexpr u32 Entries = KD_MAX_PORTS + 1;
    static constexpr u32 InitialPhaseCount = 16;

    std::atomic<u32> phaseCount{InitialPhaseCount};
    std::atomic<u32> pattern[3][Entries] = {};

    // Entries 0..last of all three patterns go dark.
    void Clear(u32 last);
};
