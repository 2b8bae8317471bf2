/*
 * Owns the link thread of one session. The constructor creates a TIoThread for a stream channel or
 * a UDP peer, then polls every 100 ms until the link is up, reports an error, is aborted or runs
 * out of time, and leaves the outcome in status and errorText. Send and Receive then pass whole
 * packets through that thread. Every failure goes through iFail, which stops and deletes the
 * thread, so later calls find ioThread null and return false or 0.
 */
#include "ttransport.h"

#include "kdrglobals.h"
#include "osclock.h"
#include "tiothread.h"
#include "tlowlogthread.h"
#include "xmiheader.h"
#include "zduplex.h"
#include "zformat.h"
#include "zucontext.h"

#include <cstring>

TTransport::TTransport(u8 mode_, zDuplex* channel_, u32 unitAddress, OsSocket socket,
                       TGuiCmdPoster& poster, u16 unitPort)
    : mode(mode_), poster_(poster), channel(mode_ == TRANSPORT_STREAM ? channel_ : nullptr)
{
    if (mode == TRANSPORT_STREAM) {
        ioThread = new TIoThread(poster);
        ioThread->SetChannel(channel);
    } else if (mode == TRANSPORT_UDP) {
        ioThread = new TIoThread(poster);
        ioThread->SetUdp(unitAddress, socket, unitPort);
    } else {
        // An unknown mode creates no thread and no packet buffer, so status stays 1 and every
        // later call sees a null ioThread.
        return;
    }
    packet_ = new u8[IO_SLOT_SIZE];
    const u32 start = ZuClock();
    for (;;) {
        if (ioThread->LinkActive()) {
            // Bit 0 of the unit's flags: the unit runs its setup mode and
            // cannot hold a session.
            if (ioThread->RemoteFlags() & 1) {
                // The stop is graceful because the link is up and can still exchange its
                // disconnect.
                iFail("Device is in the setup mode", true);
                return;
            }
            LogLine("LapZu transport thread and object successfully started");
            status = 0;
            return;
        }
        OsSleep(100);
        u32 now = ZuClock();
        // Checked after the sleep, so a link that comes up in the same pass is still caught by
        // LinkActive on the next pass.
        if (ioThread->LinkError() != 0)
            break;
        if (SessionAbortRequested()) {
            iFail("User aborted", false);
            return;
        }
        // Unsigned subtraction keeps the elapsed time correct even when the clock wraps between
        // start and now.
        if (now - start > TRANSPORT_START_LIMIT) {
            iFail("Abort timeout expired", false);
            return;
        }
    }
    // Not graceful, because no link ever came up to say goodbye to; the thread's own error text
    // becomes errorText.
    iFail(ioThread->LinkErrorText(), false);
}

TTransport::~TTransport()
{
    // iFail has already stopped and nulled the thread after a failed start, so only a running
    // thread is stopped here.
    if (ioThread)
        iStopThread(true);
    delete[] packet_;
}

void TTransport::iStopThread(bool graceful)
{
    if (graceful) {
        ioThread->PostLogClose();
        ioThread->RequestDisconnect();
        // One second for the DISC exchange; a link that has ended needs no more.
        for (u32 waited = 0; waited < 1000 && !ioThread->LinkEnded(); waited += 10)
            OsSleep(10);
    }
    ioThread->Terminate();
    ioThread->WaitFor();
    delete ioThread;
    ioThread = nullptr;
}

void TTransport::iFail(const zString& text, bool graceful)
{
    status = 1;
    errorText = text;
    iStopThread(graceful);
}

bool TTransport::Send(const u8* header, const u8* data, u32 count)
{
    if (!ioThread)
        return false;
    const u32 length = XMI_HEADER_SIZE + count;
    const u32 frame = ioThread->FrameSize();
    // Example: a 16-byte header and 1000 data bytes make 1016; if the frame is smaller, the packet
    // is refused and nothing is queued.
    if (length > frame) {
        zString text;
        ZuWarning(zSprintf(text, "Too big XMI packet for the link: %u. bytes (frame size: %u.)",
                           length, frame));
        return false;
    }
    // packet_ is one buffer that every call reuses, so calls to Send must not overlap.
    std::memcpy(packet_, header, XMI_HEADER_SIZE);
    if (count)
        std::memcpy(packet_ + XMI_HEADER_SIZE, data, count);
    if (!ioThread->PutTx(packet_, length)) {
        LogLine("Packet not sent: the link is gone or the session ends");
        return false;
    }
    // Only packets that the ring accepted reach the dump, and they are marked as sent.
    if (dumpThread)
        dumpThread->DumpPacket(packet_, length, true);
    return true;
}

bool TTransport::Receive(u8* buffer, u32* count, u32 timeoutMs)
{
    *count = 0;
    if (!ioThread)
        return false;
    *count = ioThread->GetRx(buffer, XMI_MAX_RECEIVE, timeoutMs);
    // A count of 0 means the timeout passed with nothing received, and nothing is dumped.
    if (*count == 0)
        return false;
    if (dumpThread)
        dumpThread->DumpPacket(buffer, *count, false);
    return true;
}

u32 TTransport::ChannelError() const
{
    // While the link thread runs, it alone touches the channel.
    if (ioThread)
        return ioThread->ChannelError();
    // Once the thread is gone, a UDP transport has no channel and reports 0.
    return channel ? channel->GetErrorCode() : 0;
}

u32 TTransport::LinkError() const
{
    return ioThread ? ioThread->LinkError() : 0;
}

u32 TTransport::PacketsLost() const
{
    return ioThread ? ioThread->TxLost() : 0;
}

zString TTransport::LinkErrorText() const
{
    return ioThread ? ioThread->LinkErrorText() : zString();
}

void TTransport::LogLine(const zString& text)
{
    if (ioThread)
        ioThread->PostLogLine(text);
}

void TTransport::OpenLinkLog()
{
    if (!ioThread)
        ZuInternal("I/O Thread is not ready to open log yet");
    ioThread->PostLogOpen();
}

void TTransport::CloseLinkLog()
{
    if (ioThread) {
        ioThread->PostLogClose();
        // Waits for the thread's log side to go idle before returning.
        ioThread->WaitLogIdle();
    }
}
