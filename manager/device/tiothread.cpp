/*
 * Runs the LapZu link engine on its own thread, between the session and either a stream channel or
 * a UDP socket. The session hands packets over through the tx_ ring (PutTx) and takes delivered
 * ones from the rx_ ring (GetRx), each ring with an event to wake the waiting side. Log lines
 * reach the thread through log_ as uintptr_t commands. Execute waits for a channel or a unit
 * address, then loops: it reads and feeds the engine, ticks its timer, resumes refused delivery,
 * pumps queued packets and publishes the engine's state to atomics the session reads.
 */
#include "tiothread.h"

#include "kdrglobals.h"
#include "oserror.h"
#include "osclock.h"
#include "showmessagebox.h"
#include "tguicmdposter.h"
#include "tpublishedsettings.h"
#include "zduplex.h"
#include "zfile.h"
#include "zformat.h"
#include "znethelpers.h"
#include "zucontext.h"

#include <cstring>

namespace
{

// Shared with other threads through LinkLogFile; LinkLogClose takes the file out with an exchange,
// so only one caller closes and deletes it.
std::atomic<zFile*> linkLog{nullptr};

// Command markers: any other value in log_ is the address of a zString from new, owned by whoever
// pops it.
constexpr uintptr_t LOG_CLOSE = 0;
constexpr uintptr_t LOG_OPEN = 1;

// Errors the network or the peer causes (no route, no buffers, a refusal
// reported back): the datagram is lost and the link recovers. Any other
// socket error means the socket itself is wrong.
bool NetworkError(u32 code)
{
    switch (code) {
    case OS_WSAEACCES:
    case OS_WSAENETDOWN:
    case OS_WSAENETUNREACH:
    case OS_WSAENETRESET:
    case OS_WSAECONNRESET:
    case OS_WSAENOBUFS:
    case OS_WSAECONNREFUSED:
    case OS_WSAEHOSTDOWN:
    case OS_WSAEHOSTUNREACH:
    case OS_WSAEMSGSIZE:
        return true;
    default:
        return false;
    }
}

// user is set to the thread in iStartEngine, which lets the static engine callbacks reach their
// instance.
TIoThread* Self(LapZu* lz)
{
    return static_cast<TIoThread*>(lz->user);
}

} // namespace

// Sized for IO_LINK_SIZE and an IO_LINK_WINDOW of slots. A fresh, zeroed set is made for each
// engine, and it is freed only after the engine that points into it.
struct TIoThread::EngineBuffers {
    u8 rxFrame[LapZuRxFrameSize(IO_LINK_SIZE)];
    u8 txFrame[LapZuTxFrameSize(IO_LINK_SIZE)];
    u8 rxSlots[IO_LINK_WINDOW * LapZuRxSlotSize(IO_LINK_SIZE)];
    u8 txSlots[IO_LINK_WINDOW * LapZuTxSlotSize(IO_LINK_SIZE)];
};

zFile* LinkLogFile()
{
    return linkLog.load(std::memory_order_acquire);
}

void LinkLogClose()
{
    zFile* file = linkLog.exchange(nullptr, std::memory_order_acq_rel);
    if (file) {
        file->Close(0);
        delete file;
    }
}

TIoThread::TIoThread(TGuiCmdPoster& poster) : TThreadBase(false), poster_(poster)
{
    std::memset(readBuffer_, 0, sizeof readBuffer_);
    if (!AfterConstruction())
        ZuFatalSys(zString("Cannot create the link thread"), -1);
}

// After the thread stops, commands left in log_ are freed; the markers 0 and 1 carry no string.
TIoThread::~TIoThread()
{
    Terminate();
    WaitFor();
    uintptr_t command;
    while (log_.Pop(command))
        if (command > LOG_OPEN)
            delete reinterpret_cast<zString*>(command);
}

void TIoThread::SetChannel(zDuplex* channel)
{
    channel_.store(channel, std::memory_order_release);
}

void TIoThread::SetUdp(u32 unitAddress, OsSocket socket, u16 unitPort)
{
    // The address is what the thread waits for, so the socket goes first.
    socket_.store(socket, std::memory_order_release);
    unitPort_.store(unitPort, std::memory_order_release);
    unitAddress_.store(unitAddress, std::memory_order_release);
}

bool TIoThread::LinkActive() const
{
    // state_ is read only after engineStarted_, since before the engine starts it holds no engine
    // state.
    return engineStarted_.load(std::memory_order_acquire) &&
           state_.load(std::memory_order_acquire) == LAPZU_ACTIVE;
}

bool TIoThread::LinkEnded() const
{
    // A finished thread counts as an ended link; before the engine starts, the link has not ended.
    if (Finished())
        return true;
    if (!engineStarted_.load(std::memory_order_acquire))
        return false;
    u32 s = state_.load(std::memory_order_acquire);
    return s == LAPZU_TERMINATED || s == LAPZU_PROTOCOL_ERROR;
}

zString TIoThread::LinkErrorText() const
{
    const char* text = errorText_.load(std::memory_order_acquire);
    zString result;
    return zSprintf(result, "(%u)%s, State:%s", LinkError(), text ? text : "",
                    LapZu::GetStateName(nullptr, static_cast<i32>(state_.load())));
}

bool TIoThread::PutTx(const u8* bytes, u32 count)
{
    // An empty packet is accepted and nothing is queued.
    if (count == 0)
        return true;
    if (count > IO_SLOT_SIZE)
        ZuInternalF("Too big packet for the send ring: %u. bytes (max allowed: %u.)", count,
                    IO_SLOT_SIZE);
    // While the ring is full, the wait is at most 100 ms per turn on txEvent_, which the I/O
    // thread sets whenever it frees a slot. Each turn checks again for an ended link, termination
    // or a session abort.
    for (;;) {
        // Once the link has ended, nothing carries a packet any more.
        if (LinkEnded())
            return false;
        Slot* slot = tx_.Claim();
        if (slot) {
            std::memcpy(slot->bytes, bytes, count);
            slot->length = count;
            tx_.Publish();
            return true;
        }
        if (Terminated() || SessionAbortRequested())
            return false;
        txEvent_.Wait(100);
    }
}

u32 TIoThread::GetRx(u8* buffer, u32 capacity, u32 timeoutMs)
{
    const u32 start = ZuClock();
    // The timeout is rounded up to 10 ms ticks of ZuClock: 25 ms gives 3 ticks. A timeout of 0
    // checks the ring once.
    const u32 ticks = (timeoutMs + 9) / 10;
    for (;;) {
        Slot* slot = rx_.Front();
        if (slot && slot->length) {
            u32 length = slot->length;
            if (length > capacity) {
                zString text;
                ZuFatal(zSprintf(text, "Too small user buffer (%u) for RXed packet (%u)", capacity,
                                 length));
            }
            std::memcpy(buffer, slot->bytes, length);
            // The length is cleared before the slot goes back, because Deliver and TxSpace treat a
            // length of 0 as an empty slot.
            slot->length = 0;
            rx_.PopFront();
            return length;
        }
        if (ZuClock() - start >= ticks)
            return 0;
        // Short slices, so that the wait follows ZuClock (which tests speed up).
        rxEvent_.Wait(10);
    }
}

void TIoThread::iPostLogCommand(uintptr_t command)
{
    // A successful push re-arms the overflow message, so it shows again on the next overflow after
    // recovery.
    if (log_.Push(command)) {
        logOverflowShown_.store(0, std::memory_order_relaxed);
        return;
    }
    // On a full queue the string is freed here and counted as dropped; iDrainLog later logs the
    // count.
    if (command > LOG_OPEN)
        delete reinterpret_cast<zString*>(command);
    logDropped_.fetch_add(1, std::memory_order_relaxed);
    if (logOverflowShown_.exchange(1, std::memory_order_relaxed) == 0)
        ShowMessageBox(zString("Lapd Log thread command queue overflow detected"));
}

void TIoThread::PostLogLine(const zString& text)
{
    iPostLogCommand(reinterpret_cast<uintptr_t>(new zString(text)));
}

void TIoThread::PostLogOpen()
{
    iPostLogCommand(LOG_OPEN);
}

void TIoThread::PostLogClose()
{
    iPostLogCommand(LOG_CLOSE);
}

void TIoThread::WaitLogIdle()
{
    // Stops also when the thread never started or has finished, since then nothing would drain the
    // queue.
    while (!log_.Empty() && Started() && !Finished())
        OsSleep(10);
}

// --- the I/O thread ---

void TIoThread::iLogLine(const zString& text)
{
    if (zFile* file = LinkLogFile())
        file->WriteLn(text);
}

void TIoThread::iLogRaw(const zString& text)
{
    if (zFile* file = LinkLogFile())
        file->Write(text.GetPtr(), text.GetLen());
}

void TIoThread::iOpenLinkLog()
{
    // Only one log is opened, and only while lapdLog is set. eraseLapdLog chooses between
    // replacing the file and appending to it.
    if (!PublishedSettings.lapdLog.load() || LinkLogFile())
        return;
    zString path = LinkLogFolder() + "/KdrLap.Log";
    u32 mode = PublishedSettings.eraseLapdLog.load()
                   ? zfCreate | zfNoFatal | zfCreatePath | zfWrite
                   : zfOpenOrCreate | zfNoFatal | zfCreatePath | zfAppend | zfWrite;
    zFile* file = new zFile(path, mode);
    zString text = path;
    if (file->lastError != 0 || !file->IsOpen()) {
        text = file->errorText;
        delete file;
        file = nullptr;
    }
    if (file)
        linkLog.store(file, std::memory_order_release);
    // The GUI gets the path on success or the error text on failure, always with the argument 2.
    poster_.PostCmd(Gc_LapLogError, text, 2);
}

void TIoThread::iStartEngine()
{
    buffers_.reset(new EngineBuffers);
    std::memset(buffers_.get(), 0, sizeof(EngineBuffers));
    // The defaults depend on whether the link is a stream channel or UDP datagrams.
    LapZuParams p = LapZuDefaultParams(channel_.load() != nullptr);
    p.transmit = &Transmit;
    p.deliver = &Deliver;
    p.txSpace = &TxSpace;
    p.trace = &Trace;
    p.outOfFrame = &OutOfFrame;
    p.print = &Print;
    p.stateChanged = &StateChanged;
    p.copyWords = &zCopyDwords;
    p.rxFrameBuffer = buffers_->rxFrame;
    p.txFrameBuffer = buffers_->txFrame;
    p.rxSlots = buffers_->rxSlots;
    p.txSlots = buffers_->txSlots;
    p.user = this;
    engine_ = new LapZu{};
    LapZuInit(engine_, &p);
    // The flag is set before the connect call, so LinkActive and LinkEnded read state_ as soon as
    // the engine can change it.
    engineStarted_.store(1, std::memory_order_release);
    LapZuConnect(engine_, 1);
    iPublish();
}

void TIoThread::iPublish()
{
    const LapZu& z = *engine_;
    errorText_.store(z.errorText, std::memory_order_release);
    error_.store(z.error, std::memory_order_release);
    remoteFlags_.store(z.remoteF, std::memory_order_release);
    // frameSize_ keeps the last send size negotiated while the link was active.
    if (z.state == LAPZU_ACTIVE)
        frameSize_.store(z.Tb, std::memory_order_release);
    // The state is stored last with release, so a reader that acquires state_ also sees the error
    // text and code stored before it.
    state_.store(z.state, std::memory_order_release);
}

void TIoThread::iLogHiddenBytes()
{
    // Turns what OutOfFrame counted during one receive call into a single log line.
    if (outOfFrameHidden_ == 0)
        return;
    zString text;
    iLogLine(zSprintf(text, "{HLD} %u. bytes outside any frame while the link is active",
                      outOfFrameHidden_));
    outOfFrameHidden_ = 0;
}

void TIoThread::iCountLost()
{
    u32 lost = 0;
    // Execute calls this on every pass once the link has ended; heldCounted_ keeps the engine's
    // held packets from being counted more than once.
    if (!heldCounted_) {
        heldCounted_ = true;
        lost += LapZuHeldPackets(engine_);
    }
    while (Slot* slot = tx_.Front()) {
        if (slot->length)
            lost++;
        slot->length = 0;
        tx_.PopFront();
        // Each freed slot wakes PutTx, which then sees the link ended and returns false.
        txEvent_.Set();
    }
    if (lost == 0)
        return;
    txLost_.fetch_add(lost, std::memory_order_acq_rel);
    zString text;
    iLogLine(zSprintf(text, "{HLD} %u. packets lost with the link (not sent)", lost));
}

void TIoThread::iDrainLog()
{
    uintptr_t command;
    while (log_.Pop(command)) {
        // Opening and closing belong to the link thread's start and the
        // session's end; the commands only mark the places.
        if (command <= LOG_OPEN)
            continue;
        zString* line = reinterpret_cast<zString*>(command);
        iLogLine("{HLD} " + *line);
        delete line;
    }
    // Lines refused by a full queue since the last drain are reported here as one count.
    u32 dropped = logDropped_.exchange(0, std::memory_order_relaxed);
    if (dropped) {
        zString text;
        iLogLine(zSprintf(text,
                          "{HLD} Lapd Log thread command queue overflow detected: %u. lines lost",
                          dropped));
    }
}

u32 TIoThread::iReadChannel()
{
    zDuplex* channel = channel_.load(std::memory_order_acquire);
    u32 n = channel->Read(readBuffer_, IO_READ_SIZE, 3, 5);
    u32 error = channel->GetErrorCode();
    channelError_.store(error, std::memory_order_release);
    // The short sleep keeps a failed channel, which returns at once, from spinning the loop.
    if (n == 0 && error != 0)
        OsSleep(5); // a failed channel returns at once; the session ends it
    return n;
}

u32 TIoThread::iReadUdp()
{
    OsSocket s = socket_.load(std::memory_order_acquire);
    int ready = OsSocketWait(s, false, 5);
    if (ready < 0)
        ZuFatal("UDP Select() error -- " + zWsaErrText(0));
    if (ready == 0)
        return 0;
    u32 from = 0;
    i32 n = OsSocketRecvFrom(s, readBuffer_, sizeof readBuffer_, &from, nullptr);
    if (n < 0) {
        u32 code = OsGetLastError();
        zString text = zWsaErrText(code);
        if (!NetworkError(code))
            ZuFatal("UDP RecvFrom() error -- " + text);
        iLogLine("{HLD} UDP RecvFrom() error -- " + text);
        return 0;
    }
    // Only the unit of this session speaks on this socket.
    if (from != unitAddress_.load(std::memory_order_relaxed))
        return 0;
    // A datagram longer than IO_READ_SIZE is dropped whole rather than handed to the engine cut
    // short.
    if (static_cast<u32>(n) > IO_READ_SIZE) {
        zString text;
        iLogLine(zSprintf(text, "{HLD} Too long UDP datagram dropped (more than %u. bytes)",
                          IO_READ_SIZE));
        return 0;
    }
    return static_cast<u32>(n);
}

void TIoThread::Execute()
{
    // Either a channel or a nonzero unit address starts the link; SetUdp stores the address last
    // for this reason.
    while (!channel_.load(std::memory_order_acquire) &&
           !unitAddress_.load(std::memory_order_acquire)) {
        if (Terminated())
            return;
        OsSleep(10);
    }
    iOpenLinkLog();
    iStartEngine();
    u32 lastClock = ZuClock();
    u32 lastFlush = lastClock;
    // The link form is fixed here; a channel set later is not switched to.
    const bool stream = channel_.load() != nullptr;
    while (!Terminated()) {
        if (disconnectRequest_.load(std::memory_order_acquire))
            LapZuDisconnect(engine_);
        iDrainLog();
        u32 n = stream ? iReadChannel() : iReadUdp();
        if (n) {
            LapZuReceive(engine_, readBuffer_, n);
            iLogHiddenBytes();
        }
        u32 now = ZuClock();
        // The engine's timer runs at most once per ZuClock tick, whatever the number of passes.
        if (now != lastClock) {
            lastClock = now;
            LapZuTimer(engine_, now);
        }
        // The session freed a slot after a refusal: delivery goes on (the
        // engine waits for this event, and without it the link would stall).
        if (rxRefused_ && rx_.Free() > 0) {
            rxRefused_ = false;
            LapZuEvent(engine_, LAPZU_EV_RX_READY);
        }
        // Packets the session queued go out now, not at the next tick, while
        // the engine takes them (after the peer's DM the state stays active
        // for a while, and a packet handed over then would be lost).
        if (LapZuTakesPackets(engine_) && !tx_.Empty())
            TxSpace(engine_, engine_->Tb, IO_LINK_WINDOW);
        iPublish();
        // Once the link ends, the packets still queued and held are counted as lost.
        if (engine_->state == LAPZU_TERMINATED || engine_->state == LAPZU_PROTOCOL_ERROR)
            iCountLost();
        // The log is flushed every 100 ticks rather than on every line.
        if (now - lastFlush >= 100) {
            if (zFile* file = LinkLogFile())
                file->Flush();
            lastFlush = now;
        }
    }
    // The engine is freed before the buffers it points into.
    iDrainLog();
    iCountLost();
    delete engine_;
    engine_ = nullptr;
    buffers_.reset();
}

// --- engine callbacks (I/O thread) ---

u32 TIoThread::Transmit(LapZu* lz, const u8* bytes, u32 count)
{
    TIoThread* t = Self(lz);
    if (zDuplex* channel = t->channel_.load(std::memory_order_relaxed)) {
        // A failure stays in the quiet channel for the session to see.
        channel->Write(bytes, count, 0, 0);
        t->channelError_.store(channel->GetErrorCode(), std::memory_order_release);
        return count;
    }
    // The port is swapped into network byte order for the send.
    i32 sent = OsSocketSendTo(t->socket_.load(std::memory_order_relaxed), bytes, count,
                              t->unitAddress_.load(std::memory_order_relaxed),
                              zSwap16(t->unitPort_.load(std::memory_order_relaxed)));
    if (sent < 0) {
        u32 code = OsGetLastError();
        zString text = zWsaErrText(code);
        if (!NetworkError(code))
            ZuFatal("Could not send UDP reply -- " + text);
        // The frame counts as lost; the link sends it again.
        t->iLogLine("{HLD} Could not send UDP reply -- " + text);
        return count;
    }
    if (static_cast<u32>(sent) != count) {
        zString text;
        ZuFatal(zSprintf(text, "UDP send length mismatch: expected = %u., sent = %u.", count,
                         static_cast<u32>(sent)));
    }
    return count;
}

u32 TIoThread::Deliver(LapZu* lz, const u8* bytes, u32 count)
{
    TIoThread* t = Self(lz);
    if (count == 0)
        return 0;
    if (count > IO_SLOT_SIZE)
        ZuInternalF("Too big packet delivered by the link: %u. bytes", count);
    Slot* slot = t->rx_.Claim();
    if (!slot) {
        // The refusal is remembered so that Execute sends LAPZU_EV_RX_READY once the session frees
        // a slot.
        t->rxRefused_ = true; // the engine keeps it until told there is room
        return 0;
    }
    std::memcpy(slot->bytes, bytes, count);
    slot->length = count;
    t->rx_.Publish();
    t->rxEvent_.Set();
    return count;
}

void TIoThread::TxSpace(LapZu* lz, u32 tb, u32 free)
{
    TIoThread* t = Self(lz);
    // pumpDepth_ makes a nested call, made while this one is handing packets over, return at once.
    // At most free packets go to the engine per call.
    if (t->pumpDepth_ || !LapZuTakesPackets(lz))
        return;
    t->pumpDepth_++;
    for (u32 i = 0; i < free; i++) {
        Slot* slot = t->tx_.Front();
        if (!slot || slot->length == 0)
            break;
        if (slot->length > tb)
            ZuInternalF("Too small FrameSize (%u) for TXed packet (%u)", tb, slot->length);
        // The slot is freed only once the engine holds its own copy.
        if (!LapZuSend(lz, slot->bytes, slot->length))
            break;
        slot->length = 0;
        t->tx_.PopFront();
        t->txEvent_.Set();
    }
    t->pumpDepth_--;
}

void TIoThread::Trace(LapZu* lz, char letter, u32 code, u32 arg)
{
    // Ticks and transmit-done events come on every pass, so they are left out of the log.
    if (letter == 'A' && (code == LAPZU_EV_TICK || code == LAPZU_EV_TX_DONE))
        return;
    if (!LinkLogFile())
        return;
    zString line;
    Self(lz)->iLogRaw(zSprintf(line, "{MGR} LapZu %u: %c %02Xh:%06Xh %s\r\n", ZuClock(), letter,
                               code, arg & 0xFFFFFF, LapZuTraceName(letter, code)));
}

u32 TIoThread::OutOfFrame(LapZu* lz, const u8* bytes, u32 count)
{
    if (!LinkLogFile())
        return count;
    TIoThread* t = Self(lz);
    // While a link is up, bytes outside a frame are most likely a frame whose
    // start was lost, and it may carry a secret: they are counted, not shown.
    if (lz->state == LAPZU_ACTIVE || lz->state == LAPZU_DISCONNECTING) {
        t->outOfFrameHidden_ += count;
        return count;
    }
    zString line;
    for (u32 i = 0; i < count; i++)
        t->iLogRaw(zSprintf(line, "Plain char '%c'\t\n", bytes[i]));
    return count;
}

void TIoThread::Print(LapZu* lz, u32 level, const char* format, u32 a1, u32 a2, u32 a3, u32 a4)
{
    // Level 60 marks a state the engine should never reach and is raised as an internal error,
    // even with no log open.
    if (level == 60)
        ZuInternalF(format, a1, a2, a3, a4);
    if (!LinkLogFile())
        return;
    zString prefix;
    switch (level) {
    case 10:
        prefix = "* LapZu debug: ";
        break;
    case 40:
        prefix = "! LapZu warning: ";
        break;
    case 50:
        prefix = "! LapZu error: ";
        break;
    case 52:
        prefix = "! LapZu sever error: ";
        break;
    case 54:
        prefix = "! LapZu fatal error: ";
        break;
    default:
        zSprintf(prefix, "! LapZu message level %u: ", level);
        break;
    }
    zString message;
    TIoThread* t = Self(lz);
    t->iLogRaw(prefix);
    t->iLogRaw(zSprintf(message, format, a1, a2, a3, a4));
    t->iLogRaw("\r\n");
}

void TIoThread::StateChanged(LapZu* lz, u32 state)
{
    if (!LinkLogFile())
        return;
    zString line;
    Self(lz)->iLogLine(
        zSprintf(line, "{HLD} LapZu new link state (%2u): %s", state, LapZu::GetStateName(lz)));
}
