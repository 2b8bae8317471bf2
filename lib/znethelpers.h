// Network helpers: starting the socket layer once, ports from service names,
// URLs into a zTTcpAddr, dotted IPv4 texts, and the texts of socket error
// numbers that every socket message of the system ends with.
#pragma once

#include "zstring.h"
#include "zttcpaddr.h"
#include "zutypes.h"

// Starts the socket layer the first time it is called; later calls do
// nothing. A failure is fatal.
void zWsaInit();
// The port (network order, low 16 bits) of a service name or a decimal
// number; 0xFFFFFFFF when neither (the last error tells why).
u32 zServiceToPort(const zString& name);
// "" with the record filled, else the error text (the record partly filled).
// defaultPort is in host order.
zString zResolveUrl(zString url, u16 defaultPort, zTTcpAddr* address);
zString zIpToStr(u32 ip);
// "" with *ip set, else the error text; with quiet 0 an error is fatal.
zString zStrToIp(const zString& text, u32* ip, u32 quiet);
// The text of a socket error number; 0 is the calling thread's last error.
zString zWsaErrText(u32 code);

// The library's own code for a peer that did not answer in time.
constexpr u32 ZU_REMOTE_TIMEOUT = 12000;
