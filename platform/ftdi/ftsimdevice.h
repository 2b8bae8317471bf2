// One simulated FTDI device of libVokFtdiSim.so: the connection to the
// unit's socket (see ftsimwire.h), the bytes received and the state the unit
// reported. Every call takes the device's lock.
#pragma once

#include "ftapi.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct FtSimEntry {
    std::string serial;
    std::string description;
    std::string socketPath;
    uint32_t id;
    uint32_t location;
};

// The entries of KDR_FTDI_SIM_DEVICES whose socket exists, in their order.
std::vector<FtSimEntry> FtSimAttachedDevices();

class FtSimDevice
{
public:
    // Connects to the entry's socket; FT_DEVICE_NOT_OPENED when nobody
    // listens there.
    static FtStatus Connect(const FtSimEntry& entry, FtSimDevice** device);
    ~FtSimDevice();
    FtSimDevice(const FtSimDevice&) = delete;
    FtSimDevice& operator=(const FtSimDevice&) = delete;

    const FtSimEntry& Entry() const { return entry_; }

    FtStatus Read(void* buffer, uint32_t count, uint32_t* returned);
    FtStatus Write(const void* buffer, uint32_t count, uint32_t* written);
    FtStatus QueueStatus(uint32_t* rxQueue);
    FtStatus ModemStatus(uint32_t* status);
    FtStatus SetTimeouts(uint32_t readMs, uint32_t writeMs);
    FtStatus SetLine(uint8_t line, bool on);
    FtStatus SetBaud(uint32_t baud);
    FtStatus SetFlow(uint16_t flow, uint8_t xon, uint8_t xoff);
    FtStatus Purge(uint32_t mask);
    // The fault or unplug state, after taking what the unit sent.
    FtStatus Check();

private:
    FtSimDevice(const FtSimEntry& entry, int fd);
    // Takes records waiting on the socket until enough bytes are queued.
    void iPump(uint32_t enough);
    void iTake(const uint8_t* record, size_t size);
    void iWaitReadable(uint64_t deadline);
    FtStatus iStatus() const;
    FtStatus iSend(uint8_t type, const void* payload, uint32_t size, uint64_t deadline,
                   bool* timedOut);
    uint32_t iQueued() const { return static_cast<uint32_t>(rx_.size() - rxHead_); }

    std::mutex mutex_;
    FtSimEntry entry_;
    int fd_;
    std::vector<uint8_t> rx_;
    size_t rxHead_ = 0;
    std::vector<uint8_t> record_;
    uint32_t readTmo_ = 0;
    uint32_t writeTmo_ = 0;
    uint32_t modem_ = 0;
    uint8_t lines_ = 0;
    FtStatus fault_ = FT_OK;
    bool unplugged_ = false;
};
