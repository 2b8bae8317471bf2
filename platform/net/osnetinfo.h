// What osnet.h leaves out: the names behind numbers (a port's service, an
// address's host) and a socket's blocking mode. Failures set the last error
// to the WinSock-style number, as in osnet.h.
#pragma once

#include "osnet.h"

#include <cstddef>
#include <cstdint>

// The service name of a port (network order) for a protocol ("tcp") from the
// local services table; false with 11004 when the port has none.
bool OsServiceName(uint16_t port, const char* protocol, char* buf, size_t size);

// The host name of an IPv4 address (stored order); false with 11004 when the
// address has no name, 11002 when the look-up may succeed later, another
// number when it failed.
bool OsHostOfAddress(uint32_t ip, char* buf, size_t size);

// Sends and receives that would wait fail with 10035 instead.
bool OsSocketSetNonBlocking(OsSocket s, bool on);
