// TIoThread: runs one link for one session. It reads the byte channel (stream
// form) or the session's UDP socket (datagram form) in short polls, feeds the
// engine, drives its timers from ZuClock and moves user packets between the
// engine and the session thread through a receive ring and a send ring. It
// also writes the link log KdrLap.Log: every frame, state change and engine
// message, and the lines the session posts.
#pragma once

#include "lapzu.h"
#include "osevent.h"
#include "osnet.h"
#include "osspscring.h"
#include "tthreadbase.h"
#include "zstring.h"
#include "zutypes.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TGuiCmdPoster;
class zDuplex;
class zFile;

constexpr u32 IO_SLOT_SIZE = 10256;
constexpr u32 IO_RING_SLOTS = 100;
constexpr u32 IO_LOG_SLOTS = 512;
constexpr u32 IO_READ_SIZE = 60000;
constexpr u32 IO_LINK_SIZE = LAPZU_INFO_SIZE; // information field both ways
constexpr u32 IO_LINK_WINDOW = LAPZU_WINDOW;
constexpr u16 IO_UNIT_PORT = 20070;

// The link log of the process, or nullptr. The first link thread that finds
// none opens it; it stays open across sessions until the session thread
// closes it at its end.
zFile* LinkLogFile();
// Closes and deletes the link log (session thread, with no link thread left).
void LinkLogClose();

class TIoThread final : public TThreadBase
{
public:
    // Starts running at once and waits for SetChannel or SetUdp. The link
    // log's outcome (Gc_LapLogError) goes to poster, which outlives the thread.
    explicit TIoThread(TGuiCmdPoster& poster);
    ~TIoThread() override;

    // Stream form over a byte channel.
    void SetChannel(zDuplex* channel);
    // Datagram form: the unit's IPv4 address (network order as stored), the
    // session's socket and the unit's link port (host order).
    void SetUdp(u32 unitAddress, OsSocket socket, u16 unitPort = IO_UNIT_PORT);

    bool LinkActive() const;
    // The unit's XID F value.
    u32 RemoteFlags() const { return remoteFlags_.load(std::memory_order_acquire); }
    // The engine's error code; 0 while no engine exists.
    u32 LinkError() const { return error_.load(std::memory_order_acquire); }
    // "(code)text, State:name".
    zString LinkErrorText() const;
    // True once the link has ended (terminated or failed).
    bool LinkEnded() const;
    // Largest packet the link carries: the negotiated size once active.
    u32 FrameSize() const { return frameSize_.load(std::memory_order_acquire); }
    void RequestDisconnect() { disconnectRequest_.store(1, std::memory_order_release); }
    // The channel's error code as this thread last saw it (the thread owns
    // the channel while it runs).
    u32 ChannelError() const { return channelError_.load(std::memory_order_acquire); }

    // Copies one packet into the send ring; count 0 does nothing. While the
    // ring is full it waits in 100 ms steps. False when the packet was not
    // taken: the link has ended, the thread was told to stop, or the program
    // closes or changes its interface.
    bool PutTx(const u8* bytes, u32 count);
    // Packets PutTx took that went with the link: the engine held them
    // unacknowledged, or they still waited in the ring, when the link ended
    // or the thread stopped. None of them reached the unit.
    u32 TxLost() const { return txLost_.load(std::memory_order_acquire); }
    // Takes one packet, waiting up to timeoutMs for one; 0 when none came.
    u32 GetRx(u8* buffer, u32 capacity, u32 timeoutMs);

    // Queues a line for the link log (written as "{HLD} " + text). A full
    // queue refuses the line and counts it.
    void PostLogLine(const zString& text);
    void PostLogOpen();
    void PostLogClose();
    // Waits until the log queue is empty (or the thread has ended).
    void WaitLogIdle();
    u32 LogLinesDropped() const { return logDropped_.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    struct Slot {
        u32 length;
        u8 bytes[IO_SLOT_SIZE];
    };
    struct EngineBuffers;

    void iOpenLinkLog();
    void iStartEngine();
    void iDrainLog();
    void iLogHiddenBytes();
    void iCountLost();
    u32 iReadChannel();
    u32 iReadUdp();
    void iPublish();
    void iPostLogCommand(uintptr_t command);
    void iLogLine(const zString& text);
    void iLogRaw(const zString& text);

    static u32 Transmit(LapZu* lz, const u8* bytes, u32 count);
    static u32 Deliver(LapZu* lz, const u8* bytes, u32 count);
    static void TxSpace(LapZu* lz, u32 tb, u32 free);
    static void Trace(LapZu* lz, char letter, u32 code, u32 arg);
    static u32 OutOfFrame(LapZu* lz, const u8* bytes, u32 count);
    static void Print(LapZu* lz, u32 level, const char* format, u32 a1, u32 a2, u32 a3, u32 a4);
    static void StateChanged(LapZu* lz, u32 state);

    TGuiCmdPoster& poster_;
    u8 readBuffer_[IO_READ_SIZE + 1]; // one spare byte shows a datagram cut short
    LapZu* engine_ = nullptr;
    std::unique_ptr<EngineBuffers> buffers_;
    std::atomic<u32> disconnectRequest_{0};

    OsSpscRing<uintptr_t, IO_LOG_SLOTS> log_; // 0 close, 1 open, else a zString*
    std::atomic<u32> logDropped_{0};
    std::atomic<u32> logOverflowShown_{0};

    std::atomic<zDuplex*> channel_{nullptr};
    std::atomic<OsSocket> socket_{OS_INVALID_SOCKET};
    std::atomic<u32> unitAddress_{0};
    std::atomic<u16> unitPort_{IO_UNIT_PORT};

    OsSpscRing<Slot, IO_RING_SLOTS> rx_;
    OsEvent rxEvent_;
    OsSpscRing<Slot, IO_RING_SLOTS> tx_;
    OsEvent txEvent_;

    // What the session thread may read of the engine.
    std::atomic<u32> state_{LAPZU_PASSIVE};
    std::atomic<u32> error_{0};
    std::atomic<const char*> errorText_{nullptr};
    std::atomic<u32> remoteFlags_{0};
    std::atomic<u32> frameSize_{IO_LINK_SIZE};
    std::atomic<u32> engineStarted_{0};
    std::atomic<u32> channelError_{0};

    u32 pumpDepth_ = 0;        // the send pump does not nest (I/O thread only)
    bool rxRefused_ = false;   // a delivery was refused (I/O thread only)
    u32 outOfFrameHidden_ = 0; // out-of-frame bytes not shown (I/O thread only)
    bool heldCounted_ = false; // the engine's held packets are in txLost_ (I/O thread only)
    std::atomic<u32> txLost_{0};
};
