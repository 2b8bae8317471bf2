// libVokFtdi.so: the FT functions over libftdi1, for the duplicator's real
// bridges (vendor 0403, product C8D2).
#include "ftapi.h"
#include "ftusbdevice.h"

#include <cstdio>
#include <cstring>
#include <ftdi.h>
#include <map>
#include <memory>
#include <mutex>

// extern "C" keeps the exported names unmangled, and default visibility exports them even when the
// library is built with symbols hidden by default.
#define FT_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// Reported unchanged by FT_GetLibraryVersion; unlike FT_GetDriverVersion, it does not depend on
// libftdi.
constexpr uint32_t LIBRARY_VERSION = 0x00010000;

// Guards both the registry and the snapshot. Each registry key is the device's own address, which
// is also the handle the caller holds.
std::mutex registryMutex;
std::map<FtHandle, std::shared_ptr<FtUsbDevice>> registry;
std::vector<FtUsbInfo> snapshot;

// Returns a shared_ptr copy rather than a raw pointer. If FT_Close erases the entry meanwhile, the
// device stays alive until the call holding this copy returns. A null or unknown handle gives
// nullptr, which each caller turns into FT_INVALID_HANDLE.
std::shared_ptr<FtUsbDevice> lookUp(FtHandle h)
{
    if (!h)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry.find(h);
    return it == registry.end() ? nullptr : it->second;
}

// Clears *h first so every failure leaves a null handle. FtUsbDevice::Open runs without
// registryMutex held, so lookups on other handles are not blocked while it works.
FtStatus openWanted(const FtUsbWanted& wanted, FtHandle* h)
{
    if (!h)
        return FT_INVALID_PARAMETER;
    *h = nullptr;
    FtUsbDevice* device = nullptr;
    FtStatus s = FtUsbDevice::Open(wanted, &device);
    if (s != FT_OK)
        return s;
    std::lock_guard<std::mutex> lock(registryMutex);
    // From here on the shared_ptr owns the device. The raw pointer handed back is only a key into
    // this map.
    registry[device] = std::shared_ptr<FtUsbDevice>(device);
    *h = device;
    return FT_OK;
}

// A program that unloads the library with devices still open must not leave
// their reader threads running in unmapped code.
__attribute__((destructor)) void closeAll()
{
    // The devices leave the registry under the lock but are destroyed when the local map goes out
    // of scope, after the lock is released, so no destructor runs while registryMutex is held.
    std::map<FtHandle, std::shared_ptr<FtUsbDevice>> open;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        open.swap(registry);
    }
}

} // namespace

// Same pattern as closeAll: the entry is copied out and erased under the lock. The device's
// destructor runs only when `device` leaves scope after the unlock, or later if another call still
// holds a copy. A null handle maps to end() and gives FT_INVALID_HANDLE.
FT_EXPORT FtStatus FT_Close(FtHandle h)
{
    std::shared_ptr<FtUsbDevice> device;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = h ? registry.find(h) : registry.end();
        if (it == registry.end())
            return FT_INVALID_HANDLE;
        device = it->second;
        registry.erase(it);
    }
    return FT_OK;
}

// A negative index is refused here because FtUsbWanted reads index < 0 as a match by the other
// fields. With flags 0, that would not be a positional open at all.
FT_EXPORT FtStatus FT_Open(int index, FtHandle* h)
{
    if (index < 0) {
        if (h)
            *h = nullptr;
        return FT_DEVICE_NOT_FOUND;
    }
    return openWanted(FtUsbWanted{index, 0, std::string(), 0}, h);
}

// Only serial, description and location are accepted; any other flags value gives
// FT_INVALID_PARAMETER.
FT_EXPORT FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* h)
{
    FtUsbWanted wanted{-1, flags, std::string(), 0};
    if (flags == FT_OPEN_BY_SERIAL_NUMBER || flags == FT_OPEN_BY_DESCRIPTION) {
        if (!arg)
            return FT_INVALID_PARAMETER;
        // strnlen caps the copy at the field size, so a caller's text that fills the whole field
        // without a terminator is not read past it.
        size_t limit = flags == FT_OPEN_BY_SERIAL_NUMBER ? FT_SERIAL_SIZE : FT_DESCRIPTION_SIZE;
        const char* text = static_cast<const char*>(arg);
        wanted.text.assign(text, strnlen(text, limit));
    } else if (flags == FT_OPEN_BY_LOCATION) {
        // For a location open, the value travels in the pointer argument itself and is truncated
        // to 32 bits.
        wanted.location = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    } else {
        return FT_INVALID_PARAMETER;
    }
    return openWanted(wanted, h);
}

// Each control call below resolves the handle, then forwards to one device method. Set/Clr and
// On/Off pairs share a single method with a bool.
FT_EXPORT FtStatus FT_SetTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs)
{
    auto d = lookUp(h);
    return d ? d->SetTimeouts(readMs, writeMs) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetUSBParameters(FtHandle h, uint32_t inSize, uint32_t outSize)
{
    auto d = lookUp(h);
    return d ? d->SetUsbParameters(inSize, outSize) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetDtr(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->SetDtr(true) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetRts(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->SetRts(true) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff)
{
    auto d = lookUp(h);
    return d ? d->SetFlow(flow, xon, xoff) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_ClrDtr(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->SetDtr(false) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_ClrRts(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->SetRts(false) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetBreakOff(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->SetBreak(false) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetBreakOn(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->SetBreak(true) : FT_INVALID_HANDLE;
}

// *returned is zeroed before any check, so even a bad handle reports 0 bytes. The handle is
// checked before the parameters, so a bad handle with a null buffer gives FT_INVALID_HANDLE.
FT_EXPORT FtStatus FT_Read(FtHandle h, void* buffer, uint32_t count, uint32_t* returned)
{
    if (returned)
        *returned = 0;
    auto d = lookUp(h);
    if (!d)
        return FT_INVALID_HANDLE;
    if (!buffer || !returned)
        return FT_INVALID_PARAMETER;
    return d->Read(buffer, count, returned);
}

FT_EXPORT FtStatus FT_Write(FtHandle h, const void* buffer, uint32_t count, uint32_t* written)
{
    if (written)
        *written = 0;
    auto d = lookUp(h);
    if (!d)
        return FT_INVALID_HANDLE;
    if (!buffer || !written)
        return FT_INVALID_PARAMETER;
    return d->Write(buffer, count, written);
}

FT_EXPORT FtStatus FT_GetModemStatus(FtHandle h, uint32_t* status)
{
    auto d = lookUp(h);
    if (!d)
        return FT_INVALID_HANDLE;
    return status ? d->ModemStatus(status) : FT_INVALID_PARAMETER;
}

// snprintf writes at most FT_SERIAL_SIZE / FT_DESCRIPTION_SIZE bytes including the terminator,
// cutting longer strings, so the caller's buffers must be at least that large. The last argument
// is ignored.
FT_EXPORT FtStatus FT_GetDeviceInfo(FtHandle h, uint32_t* type, uint32_t* id, char* serialNumber,
                                    char* description, void*)
{
    auto d = lookUp(h);
    if (!d)
        return FT_INVALID_HANDLE;
    const FtUsbInfo& info = d->Info();
    if (type)
        *type = info.type;
    if (id)
        *id = info.id;
    if (serialNumber)
        snprintf(serialNumber, FT_SERIAL_SIZE, "%s", info.serial.c_str());
    if (description)
        snprintf(description, FT_DESCRIPTION_SIZE, "%s", info.description.c_str());
    return FT_OK;
}

FT_EXPORT FtStatus FT_StopInTask(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->StopIn() : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_Purge(FtHandle h, uint32_t mask)
{
    auto d = lookUp(h);
    return d ? d->Purge(mask) : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_RestartInTask(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->RestartIn() : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_ResetPort(FtHandle h)
{
    auto d = lookUp(h);
    return d ? d->ResetPort() : FT_INVALID_HANDLE;
}

FT_EXPORT FtStatus FT_SetBaudRate(FtHandle h, uint32_t baud)
{
    auto d = lookUp(h);
    return d ? d->SetBaud(baud) : FT_INVALID_HANDLE;
}

// Only the receive queue is measured. The transmit queue and events are reported as 0, and the
// outputs are filled even when QueueStatus fails.
FT_EXPORT FtStatus FT_GetStatus(FtHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events)
{
    auto d = lookUp(h);
    if (!d)
        return FT_INVALID_HANDLE;
    uint32_t rx = 0;
    FtStatus s = d->QueueStatus(&rx);
    if (rxQueue)
        *rxQueue = rx;
    if (txQueue)
        *txQueue = 0;
    if (events)
        *events = 0;
    return s;
}

// Enumerates without the lock, then overwrites each listed device that this process has open with
// the info captured at open, plus FT_FLAGS_OPENED, matched by location. The list is stored even
// when FtUsbList fails, and its status is returned.
FT_EXPORT FtStatus FT_CreateDeviceInfoList(uint32_t* count)
{
    if (!count)
        return FT_INVALID_PARAMETER;
    std::vector<FtUsbInfo> list;
    FtStatus s = FtUsbList(&list);
    std::lock_guard<std::mutex> lock(registryMutex);
    // Devices this process holds open cannot be asked for their strings.
    for (FtUsbInfo& info : list)
        for (const auto& open : registry)
            if (open.second->Info().location == info.location) {
                info = open.second->Info();
                info.flags |= FT_FLAGS_OPENED;
            }
    snapshot = list;
    *count = static_cast<uint32_t>(snapshot.size());
    return s;
}

// *count is the capacity of `list` on entry and the number filled on return. With 3 snapshot
// entries and *count 2, two nodes are filled and *count stays 2. Only the last
// FT_CreateDeviceInfoList result is read, so without one the count is 0.
FT_EXPORT FtStatus FT_GetDeviceInfoList(FtDeviceListInfoNode* list, uint32_t* count)
{
    if (!list || !count)
        return FT_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(registryMutex);
    uint32_t n = 0;
    for (const FtUsbInfo& info : snapshot) {
        if (n == *count)
            break;
        FtDeviceListInfoNode& r = list[n++];
        memset(&r, 0, sizeof r);
        r.flags = info.flags;
        r.type = info.type;
        r.id = info.id;
        r.locId = info.location;
        snprintf(r.serialNumber, sizeof r.serialNumber, "%s", info.serial.c_str());
        snprintf(r.description, sizeof r.description, "%s", info.description.c_str());
        // The handle is looked up in the live registry, while the flags are those stored by the
        // last FT_CreateDeviceInfoList. The memset leaves the handle null when nothing open
        // matches.
        for (const auto& open : registry)
            if (open.second->Info().location == info.location)
                r.handle = open.first;
    }
    *count = n;
    return FT_OK;
}

FT_EXPORT FtStatus FT_GetDriverVersion(FtHandle h, uint32_t* version)
{
    auto d = lookUp(h);
    if (!d)
        return FT_INVALID_HANDLE;
    if (!version)
        return FT_INVALID_PARAMETER;
    // Packs libftdi's version one byte per part: major << 16 | minor << 8 | micro. For example,
    // 1.5.0 gives 0x00010500. A valid handle is required even though the value does not depend on
    // the device.
    ftdi_version_info v = ftdi_get_library_version();
    *version = static_cast<uint32_t>(v.major & 0xFF) << 16 |
               static_cast<uint32_t>(v.minor & 0xFF) << 8 | static_cast<uint32_t>(v.micro & 0xFF);
    return FT_OK;
}

FT_EXPORT FtStatus FT_GetLibraryVersion(uint32_t* version)
{
    if (!version)
        return FT_INVALID_PARAMETER;
    *version = LIBRARY_VERSION;
    return FT_OK;
}
