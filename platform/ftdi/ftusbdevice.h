// One real FTDI bridge of libVokFtdi.so, over libftdi1: its own USB context,
// a reader thread that keeps the receive ring filled, and one lock over the
// control calls and writes.
#pragma once

#include "ftapi.h"
#include "ftring.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ftdi_context;

struct FtUsbInfo {
    uint32_t flags;
    uint32_t type;
    uint32_t id;
    uint32_t location;
    std::string serial;
    std::string description;
};

// The attached bridges of the duplicator's vendor and product, in bus order.
// No USB subsystem means no devices.
FtStatus FtUsbList(std::vector<FtUsbInfo>* list);

// Which device FtUsbDevice::Open takes.
struct FtUsbWanted {
    int index;      // >= 0: by position; else by the fields below
    uint32_t flags; // FT_OPEN_BY_...
    std::string text;
    uint32_t location;
};

class FtUsbDevice
{
public:
    static FtStatus Open(const FtUsbWanted& wanted, FtUsbDevice** device);
    ~FtUsbDevice();
    FtUsbDevice(const FtUsbDevice&) = delete;
    FtUsbDevice& operator=(const FtUsbDevice&) = delete;

    const FtUsbInfo& Info() const { return info_; }

    FtStatus Read(void* buffer, uint32_t count, uint32_t* returned);
    FtStatus Write(const void* buffer, uint32_t count, uint32_t* written);
    FtStatus QueueStatus(uint32_t* rxQueue);
    FtStatus ModemStatus(uint32_t* status);
    FtStatus SetTimeouts(uint32_t readMs, uint32_t writeMs);
    FtStatus SetUsbParameters(uint32_t inSize, uint32_t outSize);
    FtStatus SetDtr(bool on);
    FtStatus SetRts(bool on);
    FtStatus SetBreak(bool on);
    FtStatus SetBaud(uint32_t baud);
    FtStatus SetFlow(uint16_t flow, uint8_t xon, uint8_t xoff);
    FtStatus Purge(uint32_t mask);
    FtStatus StopIn();
    FtStatus RestartIn();
    FtStatus ResetPort();

private:
    FtUsbDevice(ftdi_context* ctx, const FtUsbInfo& info);
    void iStartReader();
    void iStopReader();
    void iReaderLoop();
    FtStatus iGone() { return ring_.Error() ? FT_IO_ERROR : FT_OK; }

    ftdi_context* ctx_;
    FtUsbInfo info_;
    std::mutex control_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    FtRing ring_;
    std::atomic<uint32_t> readTmo_{0};
    uint32_t writeTmo_ = 0;
};
