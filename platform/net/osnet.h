// IPv4 sockets and name look-ups in place of WinSock 1.1. Addresses and
// ports are in network byte order as stored (the first octet of an address
// in its lowest byte). Failures set the last error (oserror.h) to the
// WinSock-style number (10035 would block, 10061 refused, 11001-11004 name
// look-up ...). Every socket is opened with close-on-exec; sends never raise
// SIGPIPE. All calls may be made from any thread.
#pragma once

#include <cstdint>

typedef int OsSocket;
constexpr OsSocket OS_INVALID_SOCKET = -1;

enum OsSocketType : uint32_t {
    OS_SOCK_STREAM = 1, // TCP
    OS_SOCK_DGRAM = 2,  // UDP
};

// Prepares the process for sockets (SIGPIPE ignored). Repeated calls are
// harmless.
bool OsNetStartup();

OsSocket OsSocketCreate(OsSocketType type);
bool OsSocketClose(OsSocket s);
bool OsSocketBind(OsSocket s, uint32_t ip, uint16_t port);
bool OsSocketSetBroadcast(OsSocket s, bool on);
bool OsSocketConnect(OsSocket s, uint32_t ip, uint16_t port);
bool OsSocketListen(OsSocket s, int backlog);
// ip and port may be nullptr.
OsSocket OsSocketAccept(OsSocket s, uint32_t* ip, uint16_t* port);
// how: 0 receive, 1 send, 2 both.
bool OsSocketShutdown(OsSocket s, int how);
bool OsSocketLocalAddress(OsSocket s, uint32_t* ip, uint16_t* port);

// Bytes moved, or -1. A receive of 0 bytes on a stream means the peer
// closed it.
int32_t OsSocketSend(OsSocket s, const void* buf, uint32_t count);
int32_t OsSocketRecv(OsSocket s, void* buf, uint32_t size);
int32_t OsSocketSendTo(OsSocket s, const void* buf, uint32_t count, uint32_t ip, uint16_t port);
// ip and port may be nullptr.
int32_t OsSocketRecvFrom(OsSocket s, void* buf, uint32_t size, uint32_t* ip, uint16_t* port);
// As OsSocketRecvFrom for one datagram, but returns the datagram's whole
// length: more than size means it was cut to size bytes (the rest is lost).
int32_t OsSocketRecvDatagram(OsSocket s, void* buf, uint32_t size, uint32_t* ip, uint16_t* port);

// Waits until the socket can be read (or written, forWrite) for at most ms
// milliseconds: 1 ready, 0 timed out, -1 error.
int OsSocketWait(OsSocket s, bool forWrite, uint32_t ms);

// The port of a service name for a protocol ("tcp", "udp") from the local
// services table; false with 11004 when the name is not there.
bool OsServicePort(const char* name, const char* protocol, uint16_t* port);

// The first IPv4 address of a host name; false with 11001-11004 (or a socket
// error) when the name cannot be resolved.
bool OsResolveHost(const char* host, uint32_t* ip);

// A resolver in place of the system's: returns 0 with *ip set, or the error
// number of the failure. Lets tests resolve names without asking any
// server. nullptr restores the system's resolver.
typedef uint32_t (*OsResolverHook)(const char* host, uint32_t* ip);
void OsSetResolver(OsResolverHook hook);
