// The FT functions of our FTDI USB libraries (libVokFtdi.so for real devices,
// libVokFtdiSim.so for simulated ones), as zUsbF loads and calls them.
// Every function returns an FtStatus; a null or unknown handle is
// FT_INVALID_HANDLE.
#pragma once

#include <cstdint>

typedef uint32_t FtStatus;
typedef void* FtHandle;

enum : FtStatus {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// How FT_OpenEx takes its argument.
enum : uint32_t {
    FT_OPEN_BY_SERIAL_NUMBER = 1, // a zero-terminated serial number
    FT_OPEN_BY_DESCRIPTION = 2,   // a zero-terminated description
    FT_OPEN_BY_LOCATION = 4,      // a location id, passed as the pointer's value
};

enum : uint16_t {
    FT_FLOW_NONE = 0x0000,
    FT_FLOW_RTS_CTS = 0x0100,
    FT_FLOW_DTR_DSR = 0x0200,
    FT_FLOW_XON_XOFF = 0x0400,
};

// Modem status word (low byte).
enum : uint32_t {
    FT_MODEM_CTS = 0x10,
    FT_MODEM_DSR = 0x20,
    FT_MODEM_RI = 0x40,
    FT_MODEM_DCD = 0x80,
};

enum : uint32_t {
    FT_PURGE_RX = 1,
    FT_PURGE_TX = 2,
};

// Device types (the bridge chip).
enum : uint32_t {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
};

// Device-list flags.
enum : uint32_t {
    FT_FLAGS_OPENED = 1,  // open in this process
    FT_FLAGS_HISPEED = 2, // on a high-speed USB port
};

constexpr uint32_t FT_SERIAL_SIZE = 16;
constexpr uint32_t FT_DESCRIPTION_SIZE = 64;

// One attached device. id: vendor in the upper 16 bits, product in the
// lower. The texts are zero-terminated within their fields.
struct FtDeviceListInfoNode {
    uint32_t flags;
    uint32_t type;
    uint32_t id;
    uint32_t locId;
    char serialNumber[FT_SERIAL_SIZE];
    char description[FT_DESCRIPTION_SIZE];
    FtHandle handle; // the handle when open in this process, else null
};

// The vendor and product of the duplicator's bridge.
constexpr uint16_t FT_KDR_VENDOR = 0x0403;
constexpr uint16_t FT_KDR_PRODUCT = 0xC8D2;

// Versions are 0x00MMmmbb: major, minor, build.

#define FT_API_FUNCTIONS(X)                                                                        \
    X(FT_Close, (FtHandle h))                                                                      \
    X(FT_Open, (int index, FtHandle* h))                                                           \
    X(FT_OpenEx, (void* arg, uint32_t flags, FtHandle* h))                                         \
    X(FT_SetTimeouts, (FtHandle h, uint32_t readMs, uint32_t writeMs))                             \
    X(FT_SetUSBParameters, (FtHandle h, uint32_t inSize, uint32_t outSize))                        \
    X(FT_SetDtr, (FtHandle h))                                                                     \
    X(FT_SetRts, (FtHandle h))                                                                     \
    X(FT_SetFlowControl, (FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff))                   \
    X(FT_ClrDtr, (FtHandle h))                                                                     \
    X(FT_ClrRts, (FtHandle h))                                                                     \
    X(FT_SetBreakOff, (FtHandle h))                                                                \
    X(FT_SetBreakOn, (FtHandle h))                                                                 \
    X(FT_Read, (FtHandle h, void* buffer, uint32_t count, uint32_t* returned))                     \
    X(FT_Write, (FtHandle h, const void* buffer, uint32_t count, uint32_t* written))               \
    X(FT_GetModemStatus, (FtHandle h, uint32_t * status))                                          \
    X(FT_GetDeviceInfo, (FtHandle h, uint32_t * type, uint32_t * id, char* serialNumber,           \
                         char* description, void* reserved))                                       \
    X(FT_StopInTask, (FtHandle h))                                                                 \
    X(FT_Purge, (FtHandle h, uint32_t mask))                                                       \
    X(FT_RestartInTask, (FtHandle h))                                                              \
    X(FT_ResetPort, (FtHandle h))                                                                  \
    X(FT_SetBaudRate, (FtHandle h, uint32_t baud))                                                 \
    X(FT_GetStatus, (FtHandle h, uint32_t * rxQueue, uint32_t * txQueue, uint32_t * events))       \
    X(FT_CreateDeviceInfoList, (uint32_t * count))                                                 \
    X(FT_GetDeviceInfoList, (FtDeviceListInfoNode * list, uint32_t * count))                       \
    X(FT_GetDriverVersion, (FtHandle h, uint32_t * version))                                       \
    X(FT_GetLibraryVersion, (uint32_t * version))

// FT_GetDeviceInfo: serialNumber and description are buffers of
// FT_SERIAL_SIZE and FT_DESCRIPTION_SIZE bytes. FT_GetDeviceInfoList: count
// is the room of list on entry and the records filled on return. FT_Read
// waits until count bytes are there or the read time-out has passed; a
// time-out of 0 takes what is queued. FT_Write waits at most the write
// time-out for room.

#define FT_API_TYPEDEF(name, args) typedef FtStatus(*name##_t) args;
FT_API_FUNCTIONS(FT_API_TYPEDEF)
#undef FT_API_TYPEDEF

#define FT_API_DECLARE(name, args) FtStatus name args;
extern "C" {
FT_API_FUNCTIONS(FT_API_DECLARE)
}
#undef FT_API_DECLARE
