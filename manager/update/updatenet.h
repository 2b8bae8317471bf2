// The UDP socket calls of the update's pre-check and echo polls: the real
// ones by default; tests replace them with a scripted unit. Ports are in
// host order, addresses as everywhere (first octet in the low byte).
#pragma once

#include "osnet.h"
#include "zstring.h"
#include "zutypes.h"

class TUpdateNet
{
public:
    virtual ~TUpdateNet() = default;

    virtual OsSocket Socket();
    // Any local address; port 0 lets the system choose.
    virtual bool Bind(OsSocket s, u32 port);
    // True when all count bytes went out.
    virtual bool SendTo(OsSocket s, const void* bytes, u32 count, u32 ip, u32 port);
    // 1 readable, 0 nothing within ms, -1 error.
    virtual int Wait(OsSocket s, u32 ms);
    // The datagram's length (0 for an empty one) and its sender, or -1.
    virtual i32 RecvFrom(OsSocket s, void* buffer, u32 size, u32& ip, u32& port);
    virtual bool LocalPort(OsSocket s, u32& port);
    virtual void Close(OsSocket s);
    // The text of the calling thread's last socket error.
    virtual zString ErrorText();
};
