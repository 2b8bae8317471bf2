// TTransport: the packet transport of one session. It starts the link thread
// over the session's channel, waits until the link is up, and then moves
// whole XMI packets to and from the unit through the thread's rings, copying
// each into the raw traffic dump when one is attached.
#pragma once

#include "osnet.h"
#include "tiothread.h"
#include "zstring.h"
#include "zutypes.h"

class TGuiCmdPoster;
class TIoThread;
class TLowLogThread;
class zDuplex;

constexpr u8 TRANSPORT_STREAM = 1;
constexpr u8 TRANSPORT_UDP = 3;
// How long the link may take to come up, in ZuClock units (500 s).
constexpr u32 TRANSPORT_START_LIMIT = 50000;

class TTransport
{
public:
    // Mode 1: the byte channel; mode 3: UDP to unitAddress and unitPort (host
    // order) over socket. Any other mode starts nothing. Returns with the
    // status set. The link thread and the XMI client post to poster, which
    // outlives the transport.
    TTransport(u8 mode, zDuplex* channel, u32 unitAddress, OsSocket socket, TGuiCmdPoster& poster,
               u16 unitPort = IO_UNIT_PORT);
    // Lets the link say goodbye (up to one second), then stops the thread.
    ~TTransport();
    TTransport(const TTransport&) = delete;
    TTransport& operator=(const TTransport&) = delete;

    // header: 16 bytes. False when the packet was not sent: too big for the
    // link (reported), no link, or the send ring gave up waiting.
    bool Send(const u8* header, const u8* data, u32 count);
    // buffer holds XMI_MAX_RECEIVE bytes. True when a packet came.
    bool Receive(u8* buffer, u32* count, u32 timeoutMs);

    // 0 the link is up; 1 it did not start (or is not started).
    u32 TTransportStatus() const { return status; }
    zString ErrorText() const { return errorText; }
    // The channel's error code; 0 without a channel.
    u32 ChannelError() const;
    u32 LinkError() const;
    // Packets Send took that went with the link and never reached the unit.
    u32 PacketsLost() const;
    zString LinkErrorText() const;

    void LogLine(const zString& text);
    void OpenLinkLog();
    void CloseLinkLog();

    void SetDumpThread(TLowLogThread* thread) { dumpThread = thread; }
    TIoThread* IoThread() const { return ioThread; }
    TGuiCmdPoster& Poster() const { return poster_; }

private:
    void iStopThread(bool graceful);
    void iFail(const zString& text, bool graceful);

    u32 status = 1;
    zString errorText;
    u8 mode;
    TGuiCmdPoster& poster_;
    TIoThread* ioThread = nullptr;
    zDuplex* channel;
    TLowLogThread* dumpThread = nullptr;
    u8* packet_ = nullptr; // header and data of the packet being sent
};
