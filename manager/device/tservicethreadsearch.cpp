// The unit searches of the session.
#include "tservicethread.h"

void TServiceThread::SearchUdpUnits()
{
    UnitIp.store(0, std::memory_order_release);
}

void TServiceThread::SearchUsbUnits()
{
    UnitSerial[0] = 0;
}
