// libVokFtdiSim.so: the FT functions over simulated devices (ftsimwire.h).
#include "ftapi.h"
#include "ftsimdevice.h"
#include "ftsimwire.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

// Exported the same way as the real library, so a program can load either one under the same
// names.
#define FT_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// Fixed values for the simulation; neither depends on any device or library.
constexpr uint32_t SIM_DRIVER_VERSION = 0x00010000;
constexpr uint32_t SIM_LIBRARY_VERSION = 0x00010000;

// Guards both the registry and the snapshot. Each registry key is the simulated device's address,
// which is also the handle given out.
std::mutex registryMutex;
std::map<FtHandle, std::shared_ptr<FtSimDevice>> registry;
std::vector<FtSimEntry> snapshot;

// One line per call into KDR_FTDI_SIM_LOG, so a test can compare what was
// called, in order.
__attribute__((format(printf, 1, 2))) void logCall(const char* format, ...)
{
    // The variable is read on every call, so a test can switch logging or change the file without
    // reloading the library. An unset or empty value logs nothing.
    const char* path = getenv("KDR_FTDI_SIM_LOG");
    if (!path || !*path)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // Room is kept for the newline: vsnprintf is limited to 511 bytes, giving at most 510
    // characters plus the terminator.
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    // A truncated line keeps 510 characters and its newline. For n = 600, len becomes 510,
    // line[510] = '\n', and 511 bytes are written. For n = 100, 101 bytes are written.
    size_t len =
        static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    // The file is opened per line with O_APPEND, so each line lands whole at the current end, and
    // the file may be removed between calls; O_CREAT makes it again.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The write's result is deliberately discarded; the void cast silences the unused-result
    // warning.
    ssize_t w = write(fd, line, len);
    (void)w;
    close(fd);
}

// The format attribute lets the compiler check each caller's format string against its arguments.
FtStatus logged(FtStatus status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats the call into up to 400 bytes and logs it as "call = status". The status is returned
// unchanged, so each FT function can wrap its result in one expression.
FtStatus logged(FtStatus status, const char* format, ...)
{
    char call[400];
    va_list args;
    va_start(args, format);
    vsnprintf(call, sizeof call, format, args);
    va_end(args);
    logCall("%s = %u", call, status);
    return status;
}

// Returns a shared_ptr copy, so a concurrent FT_Close cannot destroy the device while a call is
// using it.
std::shared_ptr<FtSimDevice> lookUp(FtHandle h)
{
    if (!h)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = registry.find(h);
    return it == registry.end() ? nullptr : it->second;
}

// The caller must hold registryMutex. A simulated device is identified by its socket path, so one
// path can hold at most one handle.
bool isOpen(const FtSimEntry& e)
{
    for (const auto& r : registry)
        if (r.second->Entry().socketPath == e.socketPath)
            return true;
    return false;
}

// The lock is held across both the open check and Connect, so two threads opening the same entry
// cannot both connect. An entry already open gives FT_DEVICE_NOT_OPENED. The callers have already
// checked h.
FtStatus openEntry(const FtSimEntry& entry, FtHandle* h)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    if (isOpen(entry))
        return FT_DEVICE_NOT_OPENED;
    FtSimDevice* device = nullptr;
    FtStatus s = FtSimDevice::Connect(entry, &device);
    if (s != FT_OK)
        return s;
    registry[device] = std::shared_ptr<FtSimDevice>(device);
    *h = device;
    return FT_OK;
}

} // namespace

// Unlike the real library, an unknown handle is logged too. The device is destroyed after the lock
// is released, when `device` leaves scope.
FT_EXPORT FtStatus FT_Close(FtHandle h)
{
    std::shared_ptr<FtSimDevice> device;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = h ? registry.find(h) : registry.end();
        if (it != registry.end()) {
            device = it->second;
            registry.erase(it);
        }
    }
    return logged(device ? FT_OK : FT_INVALID_HANDLE, "FT_Close");
}

FT_EXPORT FtStatus FT_Open(int index, FtHandle* h)
{
    if (!h)
        return logged(FT_INVALID_PARAMETER, "FT_Open %d", index);
    *h = nullptr;
    // The attached list is taken fresh on each call, so positions follow FtSimAttachedDevices'
    // current order rather than any earlier snapshot.
    std::vector<FtSimEntry> list = FtSimAttachedDevices();
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return logged(FT_DEVICE_NOT_FOUND, "FT_Open %d", index);
    return logged(openEntry(list[static_cast<size_t>(index)], h), "FT_Open %d", index);
}

FT_EXPORT FtStatus FT_OpenEx(void* arg, uint32_t flags, FtHandle* h)
{
    // The argument text is built first, so every return below logs the same text. A location
    // prints as 8 hex digits; a serial or description is cut to FT_DESCRIPTION_SIZE characters.
    char what[96];
    if (flags == FT_OPEN_BY_LOCATION)
        snprintf(what, sizeof what, "%u %08X", flags,
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
    else if ((flags == FT_OPEN_BY_SERIAL_NUMBER || flags == FT_OPEN_BY_DESCRIPTION) && arg)
        snprintf(what, sizeof what, "%u %.*s", flags, static_cast<int>(FT_DESCRIPTION_SIZE),
                 static_cast<const char*>(arg));
    else
        snprintf(what, sizeof what, "%u", flags);
    if (!h)
        return logged(FT_INVALID_PARAMETER, "FT_OpenEx %s", what);
    *h = nullptr;
    // Checks run in order: null handle pointer, unsupported flags, missing text. The first failure
    // is the one logged.
    if (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION &&
        flags != FT_OPEN_BY_LOCATION)
        return logged(FT_INVALID_PARAMETER, "FT_OpenEx %s", what);
    if (flags != FT_OPEN_BY_LOCATION && !arg)
        return logged(FT_INVALID_PARAMETER, "FT_OpenEx %s", what);
    // Opens the first matching entry in attached order. If that entry is already open, the result
    // is FT_DEVICE_NOT_OPENED; later matches are not tried.
    for (const FtSimEntry& e : FtSimAttachedDevices()) {
        bool match = false;
        // strncmp reads at most FT_SERIAL_SIZE characters, so the caller's text need not be
        // terminated within the field.
        if (flags == FT_OPEN_BY_SERIAL_NUMBER)
            match = strncmp(e.serial.c_str(), static_cast<const char*>(arg), FT_SERIAL_SIZE) == 0;
        else if (flags == FT_OPEN_BY_DESCRIPTION)
            match = strncmp(e.description.c_str(), static_cast<const char*>(arg),
                            FT_DESCRIPTION_SIZE) == 0;
        else
            match = e.location == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        if (match)
            return logged(openEntry(e, h), "FT_OpenEx %s", what);
    }
    return logged(FT_DEVICE_NOT_FOUND, "FT_OpenEx %s", what);
}

FT_EXPORT FtStatus FT_SetTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs)
{
    auto d = lookUp(h);
    FtStatus s = d ? d->SetTimeouts(readMs, writeMs) : FT_INVALID_HANDLE;
    return logged(s, "FT_SetTimeouts %u %u", readMs, writeMs);
}

// Check's failure comes first. Otherwise each size must lie in 64..65536: inSize 32 gives
// FT_INVALID_PARAMETER, and 64 and 65536 both pass. The sizes are only validated here.
FT_EXPORT FtStatus FT_SetUSBParameters(FtHandle h, uint32_t inSize, uint32_t outSize)
{
    auto d = lookUp(h);
    FtStatus s = FT_INVALID_HANDLE;
    if (d) {
        s = d->Check();
        if (s == FT_OK && (inSize < 64 || inSize > 65536 || outSize < 64 || outSize > 65536))
            s = FT_INVALID_PARAMETER;
    }
    return logged(s, "FT_SetUSBParameters %u %u", inSize, outSize);
}

FT_EXPORT FtStatus FT_SetDtr(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->SetLine(FTSIM_LINE_DTR, true) : FT_INVALID_HANDLE, "FT_SetDtr");
}

FT_EXPORT FtStatus FT_SetRts(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->SetLine(FTSIM_LINE_RTS, true) : FT_INVALID_HANDLE, "FT_SetRts");
}

FT_EXPORT FtStatus FT_SetFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff)
{
    auto d = lookUp(h);
    return logged(d ? d->SetFlow(flow, xon, xoff) : FT_INVALID_HANDLE,
                  "FT_SetFlowControl %04X %02X %02X", flow, xon, xoff);
}

FT_EXPORT FtStatus FT_ClrDtr(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->SetLine(FTSIM_LINE_DTR, false) : FT_INVALID_HANDLE, "FT_ClrDtr");
}

FT_EXPORT FtStatus FT_ClrRts(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->SetLine(FTSIM_LINE_RTS, false) : FT_INVALID_HANDLE, "FT_ClrRts");
}

FT_EXPORT FtStatus FT_SetBreakOff(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->SetLine(FTSIM_LINE_BREAK, false) : FT_INVALID_HANDLE, "FT_SetBreakOff");
}

FT_EXPORT FtStatus FT_SetBreakOn(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->SetLine(FTSIM_LINE_BREAK, true) : FT_INVALID_HANDLE, "FT_SetBreakOn");
}

// `got` starts at 0 and is copied out in every case, including a bad handle. The log records the
// requested count, not the bytes read.
FT_EXPORT FtStatus FT_Read(FtHandle h, void* buffer, uint32_t count, uint32_t* returned)
{
    auto d = lookUp(h);
    uint32_t got = 0;
    FtStatus s = FT_INVALID_HANDLE;
    if (d)
        s = buffer && returned ? d->Read(buffer, count, &got) : FT_INVALID_PARAMETER;
    if (returned)
        *returned = got;
    return logged(s, "FT_Read %u", count);
}

// Same shape as FT_Read: *written is always set, and the log records the requested count.
FT_EXPORT FtStatus FT_Write(FtHandle h, const void* buffer, uint32_t count, uint32_t* written)
{
    auto d = lookUp(h);
    uint32_t sent = 0;
    FtStatus s = FT_INVALID_HANDLE;
    if (d)
        s = buffer && written ? d->Write(buffer, count, &sent) : FT_INVALID_PARAMETER;
    if (written)
        *written = sent;
    return logged(s, "FT_Write %u", count);
}

FT_EXPORT FtStatus FT_GetModemStatus(FtHandle h, uint32_t* status)
{
    auto d = lookUp(h);
    FtStatus s = FT_INVALID_HANDLE;
    if (d)
        s = status ? d->ModemStatus(status) : FT_INVALID_PARAMETER;
    return logged(s, "FT_GetModemStatus");
}

FT_EXPORT FtStatus FT_GetDeviceInfo(FtHandle h, uint32_t* type, uint32_t* id, char* serialNumber,
                                    char* description, void*)
{
    auto d = lookUp(h);
    if (!d)
        return logged(FT_INVALID_HANDLE, "FT_GetDeviceInfo");
    const FtSimEntry& e = d->Entry();
    // Every simulated device reports itself as FT_DEVICE_232R, whatever its entry holds.
    if (type)
        *type = FT_DEVICE_232R;
    if (id)
        *id = e.id;
    if (serialNumber)
        snprintf(serialNumber, FT_SERIAL_SIZE, "%s", e.serial.c_str());
    if (description)
        snprintf(description, FT_DESCRIPTION_SIZE, "%s", e.description.c_str());
    return logged(FT_OK, "FT_GetDeviceInfo");
}

// Stop, restart and reset do nothing to the simulated device here; each only reports Check's
// status.
FT_EXPORT FtStatus FT_StopInTask(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->Check() : FT_INVALID_HANDLE, "FT_StopInTask");
}

FT_EXPORT FtStatus FT_Purge(FtHandle h, uint32_t mask)
{
    auto d = lookUp(h);
    return logged(d ? d->Purge(mask) : FT_INVALID_HANDLE, "FT_Purge %u", mask);
}

FT_EXPORT FtStatus FT_RestartInTask(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->Check() : FT_INVALID_HANDLE, "FT_RestartInTask");
}

FT_EXPORT FtStatus FT_ResetPort(FtHandle h)
{
    auto d = lookUp(h);
    return logged(d ? d->Check() : FT_INVALID_HANDLE, "FT_ResetPort");
}

FT_EXPORT FtStatus FT_SetBaudRate(FtHandle h, uint32_t baud)
{
    auto d = lookUp(h);
    return logged(d ? d->SetBaud(baud) : FT_INVALID_HANDLE, "FT_SetBaudRate %u", baud);
}

// Unlike the real library, the outputs are written only when the handle is valid.
FT_EXPORT FtStatus FT_GetStatus(FtHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events)
{
    auto d = lookUp(h);
    FtStatus s = FT_INVALID_HANDLE;
    if (d) {
        uint32_t rx = 0;
        s = d->QueueStatus(&rx);
        if (rxQueue)
            *rxQueue = rx;
        if (txQueue)
            *txQueue = 0;
        if (events)
            *events = 0;
    }
    return logged(s, "FT_GetStatus");
}

// The snapshot stores only attached entries. Whether one is open is decided later, by
// FT_GetDeviceInfoList against the live registry.
FT_EXPORT FtStatus FT_CreateDeviceInfoList(uint32_t* count)
{
    if (!count)
        return logged(FT_INVALID_PARAMETER, "FT_CreateDeviceInfoList");
    std::vector<FtSimEntry> list = FtSimAttachedDevices();
    std::lock_guard<std::mutex> lock(registryMutex);
    snapshot = list;
    *count = static_cast<uint32_t>(snapshot.size());
    return logged(FT_OK, "FT_CreateDeviceInfoList");
}

// *count is the capacity on entry and the number filled on return. The open flag and handle come
// from the registry at the time of this call, matched by socket path.
FT_EXPORT FtStatus FT_GetDeviceInfoList(FtDeviceListInfoNode* list, uint32_t* count)
{
    if (!list || !count)
        return logged(FT_INVALID_PARAMETER, "FT_GetDeviceInfoList");
    std::lock_guard<std::mutex> lock(registryMutex);
    uint32_t n = 0;
    for (const FtSimEntry& e : snapshot) {
        if (n == *count)
            break;
        FtDeviceListInfoNode& r = list[n++];
        memset(&r, 0, sizeof r);
        r.type = FT_DEVICE_232R;
        r.id = e.id;
        r.locId = e.location;
        snprintf(r.serialNumber, sizeof r.serialNumber, "%s", e.serial.c_str());
        snprintf(r.description, sizeof r.description, "%s", e.description.c_str());
        for (const auto& open : registry)
            if (open.second->Entry().socketPath == e.socketPath) {
                r.flags |= FT_FLAGS_OPENED;
                r.handle = open.first;
            }
    }
    *count = n;
    return logged(FT_OK, "FT_GetDeviceInfoList");
}

FT_EXPORT FtStatus FT_GetDriverVersion(FtHandle h, uint32_t* version)
{
    auto d = lookUp(h);
    FtStatus s = FT_INVALID_HANDLE;
    if (d) {
        // The version is written only when the pointer is non-null and Check succeeds; otherwise
        // *version is left as it was.
        s = version ? d->Check() : FT_INVALID_PARAMETER;
        if (s == FT_OK)
            *version = SIM_DRIVER_VERSION;
    }
    return logged(s, "FT_GetDriverVersion");
}

// Needs no handle, so it works before any device is opened.
FT_EXPORT FtStatus FT_GetLibraryVersion(uint32_t* version)
{
    if (!version)
        return logged(FT_INVALID_PARAMETER, "FT_GetLibraryVersion");
    *version = SIM_LIBRARY_VERSION;
    return logged(FT_OK, "FT_GetLibraryVersion");
}
