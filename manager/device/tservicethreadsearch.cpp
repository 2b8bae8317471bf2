// The unit searches of the session: each runs one search over this thread
// as its host and takes over what it leaves.
#include "tservicethread.h"

#include "udpsearch.h"
#include "usbsearch.h"

#include <cstring>

// Copies a finished search back into the shared fields. The serial's last byte is forced to zero,
// so even a full-length serial reads as a terminated string.
void TServiceThread::iTakeSearchResult(const TSearchResult& result)
{
    UnitIp.store(result.unitIp, std::memory_order_release);
    std::memcpy(UnitSerial, result.unitSerial, sizeof UnitSerial);
    UnitSerial[sizeof UnitSerial - 1] = 0;
    AllDetectedOffered.store(result.allDetectedOffered, std::memory_order_release);
    AllDetected.store(result.allDetected, std::memory_order_release);
}

// Each search starts from the current values, so it can keep or replace the unit found earlier.
TSearchResult TServiceThread::iSearchStart() const
{
    TSearchResult result;
    result.unitIp = UnitIp.load(std::memory_order_acquire);
    std::memcpy(result.unitSerial, UnitSerial, sizeof result.unitSerial);
    result.allDetectedOffered = AllDetectedOffered.load(std::memory_order_acquire);
    result.allDetected = AllDetected.load(std::memory_order_acquire);
    return result;
}

void TServiceThread::SearchUdpUnits()
{
    TUdpSearchConfig config;
    config.broadcastIp = config_.broadcastAddress;
    config.port = config_.discoveryPort;
    config.bindIp = config_.bindAddress;
    config.silenceMs = config_.discoverySilenceMs;
    TSearchResult result = iSearchStart();
    // The search is told the session port and fills result, which replaces the shared unit fields.
    TUdpSearch(*this, config).Search(SessionPort, result);
    iTakeSearchResult(result);
}

void TServiceThread::SearchUsbUnits()
{
    TSearchResult result = iSearchStart();
    // The USB search is given LastUnitSerialNo, which iIdentify sets from the serial transaction
    // and a new USB attempt resets to 0.
    TUsbSearch(*this).Search(LastUnitSerialNo, result);
    iTakeSearchResult(result);
}
