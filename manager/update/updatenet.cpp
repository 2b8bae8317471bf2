/*
 * Real socket calls of the update's UDP checks over the OS socket layer; each port is swapped
 * between host order here and network order at the OS call.
 */
#include "updatenet.h"

#include "znethelpers.h"
#include "zucontext.h"

OsSocket TUpdateNet::Socket()
{
    return OsSocketCreate(OS_SOCK_DGRAM);
}

bool TUpdateNet::Bind(OsSocket s, u32 port)
{
    // Address 0 is any local address; the port is cut to 16 bits and swapped to network order.
    return OsSocketBind(s, 0, zSwap16(static_cast<u16>(port)));
}

bool TUpdateNet::SendTo(OsSocket s, const void* bytes, u32 count, u32 ip, u32 port)
{
    // A partial send counts as a failure, like an error.
    return OsSocketSendTo(s, bytes, count, ip, zSwap16(static_cast<u16>(port))) ==
           static_cast<i32>(count);
}

int TUpdateNet::Wait(OsSocket s, u32 ms)
{
    return OsSocketWait(s, false, ms);
}

i32 TUpdateNet::RecvFrom(OsSocket s, void* buffer, u32 size, u32& ip, u32& port)
{
    u16 p = 0;
    const i32 got = OsSocketRecvFrom(s, buffer, size, &ip, &p);
    port = zSwap16(p);
    return got;
}

bool TUpdateNet::LocalPort(OsSocket s, u32& port)
{
    u16 p = 0;
    if (!OsSocketLocalAddress(s, nullptr, &p))
        return false;
    port = zSwap16(p);
    return true;
}

void TUpdateNet::Close(OsSocket s)
{
    OsSocketClose(s);
}

zString TUpdateNet::ErrorText()
{
    return zWsaErrText(0);
}
