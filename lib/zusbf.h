// zUsbF: the zDuplex channel over an FTDI USB bridge, through our FT library
// loaded at run time. Each object loads the library for itself: the file
// named by the environment variable KDR_FTDI_LIBRARY when set (how tests
// load libVokFtdiSim.so), else libVokFtdi.so in the program's directory.
#pragma once

#include "ftapi.h"
#include "zduplex.h"

// How Open takes its device id (the FT_OpenEx flags; 0 an index).
enum : u32 {
    ZU_USBF_BY_INDEX = 0,
    ZU_USBF_BY_SERIAL = 1,
    ZU_USBF_BY_DESCRIPTION = 2,
    ZU_USBF_BY_LOCATION = 4,
};

// "" when the FT library loads and unloads, else the reason.
zString zUsbFCheckLib();

class zUsbF : public zDuplex
{
public:
    // Loads the library and resolves its entry points; a missing library or
    // function ends the process.
    zUsbF();
    ~zUsbF() override;

    // deviceId: an index, a location, or a pointer to a zero-terminated
    // serial number or description (copied). 1 opened and set up, 0 failed.
    u32 Open(uintptr_t deviceId, u32 devIdType);

    u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override;
    u32 Write(const void* bytes, u32 count, u32 mode, u32 ms) override;
    zString GetDeviceName() override;
    zString GetErrorName(u32 code) override;
    u32 SetFc(u32 mode) override;
    u32 GetModemStatus() override;
    u32 DropDtr(u32 action) override;
    u32 DropRts(u32 action) override;
    u32 DropBreak(u32 action) override;
    u32 Close() override;
    virtual zString GetDrvLibVer();

    // One line per attached FTDI device, chained through zString::link
    // (NULL when none); the caller frees it with zFreeStrChain.
    zString* ListFtdiDevices();

    u32 readTmo = 0;
    u32 writeTmo = 0;
    uintptr_t deviceId = 0;
    u32 DevIdType = 0;
    zString deviceIdText; // the serial number or description opened by
    void* library = nullptr;

#define ZU_USBF_ENTRY(name, args) name##_t p##name = nullptr;
    FT_API_FUNCTIONS(ZU_USBF_ENTRY)
#undef ZU_USBF_ENTRY

protected:
    zDeviceRead iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got) override;

private:
    void* iGetLfAdr(const char* name);
    zString iDeviceText() const;
    FtHandle iHandle() const
    {
        return reinterpret_cast<FtHandle>(handle);
    }
    // Records the first error, closes the device, ends the process unless
    // quiet.
    void iError(const char* op, FtStatus status);
    u32 iDrop(const char* op, u32 action, FtStatus (*clear)(FtHandle), const char* clearText,
              FtStatus (*set)(FtHandle), const char* setText);

    u32 magic_;
};
