// zTcpIp: the zDuplex channel over a TCP connection to a remote COM port
// server. After EmulateSio the connection carries SIO emulation frames (see
// zsiorxmachine.h): serial data in 'D' frames, the port's opening, flow
// control and modem lines in 'O', 'F' and 'R' frames, the server's errors and
// modem status in 'E' and 'S' frames. Without emulation it is a plain byte
// stream.
//
// Errors carry the socket layer's numbers (the WinSock-style ones) and texts.
// As on every channel the first error is recorded and, unless quiet, ends the
// process; a socket that failed or timed out is closed. An error the server
// reported in an 'E' frame is the one a later 'S' frame clears.
#pragma once

#include "osnet.h"
#include "zduplex.h"
#include "zsiorxmachine.h"
#include "zttcpaddr.h"

// The remote COM port server's usual port.
constexpr u16 kTcpIpDefaultPort = 4023;

class zTcpIp : public zDuplex, private zSioRxSink
{
public:
    zTcpIp();
    ~zTcpIp() override;

    // Resolves url (host, port, scheme, path; defaultPort in host order when
    // it names no port) and connects. "" when connected, else the error text
    // (also recorded).
    zString Open(zString url, u16 defaultPort);
    // Sends the 'O' frame (port number, baud in hundreds), then switches SIO
    // emulation on or off. 1 when the frame went out.
    u32 EmulateSio(u32 enable, u32 port, u32 baud);

    u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override;
    u32 Write(const void* bytes, u32 count, u32 mode, u32 ms) override;
    zString GetDeviceName() override;
    zString GetErrorName(u32 code) override;
    // The control frames go to the server only under emulation; they return
    // the emulation flag, 0 when off or when the frame did not go out.
    u32 SetFc(u32 mode) override;
    // No lines are known here; the server's 'S' status is kept in
    // modemStatus.
    u32 GetModemStatus() override;
    u32 DropDtr(u32 action) override;
    u32 DropRts(u32 action) override;
    u32 DropBreak(u32 action) override;
    u32 Close() override;

    zString GetRemoteUrlName();
    // Not connected, everything back to its start.
    void iClearData();

    const zSioRxMachine& RxMachine() const { return rx_; }

    zTTcpAddr remote;
    u16 localPort = 0; // network order; 0 any
    u32 localIp = 0;   // 0 any
    u32 emulation = 0;
    u32 modemStatus = 0; // from the last 'S' frame

protected:
    zDeviceRead iDeviceRead(u8* bytes, u32 room, u32 wait, u32* got) override;

private:
    void OnSioError(u32 code, const u8* text, u32 length) override;
    void OnSioStatus(u32 status) override;

    // The connected socket, -1 when there is none.
    OsSocket iSocket() const;
    // Closes the socket and forgets it; the address stays for messages.
    void iDropSocket();
    // Records a socket error (code 0: the last one) after prefix, drops the
    // socket, and ends the process unless quiet.
    void iSocketError(const char* prefix, u32 code = 0);
    // Records a time-out (code 21), drops the socket, ends unless quiet.
    void iTimeout(const char* text);
    // Sends n bytes within the time left in *t (ms, reduced per slice);
    // returns the number sent. *failed after a recorded error.
    u32 iSendAll(const u8* bytes, u32 n, u32* t, bool dump, bool* failed);
    // Feeds received frame bytes still waiting; data bytes placed.
    u32 iFeedPending(u8* bytes, u32 room);
    // One control frame, never wrapped in a 'D' frame.
    bool iWriteFrame(u8 type, const u8* payload, u32 length);
    u32 iDrop(const char* op, u8 line, u32 action);

    zSioRxMachine rx_;
    // Received bytes of SIO emulation not yet through the machine: a read
    // takes whole segments, so frame headers cost no extra waits.
    u8 raw_[8192];
    u32 rawPos_ = 0;
    u32 rawFill_ = 0;
    bool serverError_ = false;
    u32 magic_;
};

// The service name of a TCP port (network order), "http" for 80 when the
// services table has none, else the number.
zString zPortToService(u16 port);
// scheme "://" host ":" port "/" path, the host by name where it has one.
zString zAddrToName(const zTTcpAddr& address);
