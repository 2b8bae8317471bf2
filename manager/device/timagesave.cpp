/*
 * Saves a range of the unit's blocks to a file, driven by the service thread. Open creates the
 * file and sends the first request, Pace adds requests while ImageRequestDue allows, and
 * OnImageData checks each answer, appends its blocks and counts one request as answered. OnStream
 * appends blocks the unit pushes, clipped at the range's end. ImageOutstanding holds the number of
 * requests in flight, or -1 once a save has ended. Every ending goes through iEnd, which closes
 * the file and posts the text and Gc_ImageSaveEnded.
 */
#include "timagesave.h"

#include "kdrmain.h"
#include "tkdrmaindispatcher.h"
#include "zfile.h"
#include "zucontext.h"
#include "zureport.h"

TImageSave::TImageSave(TKdrMainHost& host, std::atomic<u64>& imageEnd)
    : ImageEnd(imageEnd), host_(host)
{
}

TImageSave::~TImageSave()
{
    iCloseFile();
}

TGuiCmdPoster& TImageSave::iGui()
{
    return host_.GuiPoster();
}

void TImageSave::SetRange(u64 start, u64 size)
{
    ImageStart.store(start, std::memory_order_release);
    // A range that would run past the last block number ends there.
    const u64 end = size > ~u64(0) - start ? ~u64(0) : start + size;
    ImageEnd.store(end, std::memory_order_release);
}

void TImageSave::SetFileName(const zString& path)
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    ImageFileName = path;
}

zString TImageSave::FileName() const
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    return ImageFileName;
}

ImageSaveFigures TImageSave::iFigures() const
{
    return ImageSaveFiguresOf(ImageStart.load(std::memory_order_acquire),
                              ImageEnd.load(std::memory_order_acquire), ImageReceived,
                              ZuClock() - ImageStartTime);
}

void TImageSave::Open(bool usb)
{
    // A save still open (a second file request) ends before the next starts.
    if (ImageFile)
        iEnd(ImageSaveTerminatedText("New image file requested", iFigures()), 0);
    usb_ = usb;
    ImageFile = new zFile(FileName(), IMAGE_FILE_MODE);
    ImageRequested = ImageReceived = ImageStart.load(std::memory_order_acquire);
    ImageLastPercent = 0xFFFF;
    ImageStartTime = ZuClock();
    ImageLastTime = 0;
    if (ImageFile->lastError != 0 || !ImageFile->IsOpen()) {
        const zString error = ImageFile->errorText;
        delete ImageFile;
        ImageFile = nullptr;
        iEnd(ImageSaveTerminatedText(error, iFigures()), 0);
        return;
    }
    if (ImageRequested >= ImageEnd.load(std::memory_order_acquire)) {
        // Nothing to ask for: the empty range is complete.
        iEnd(ImageSaveCompletedText(iFigures()), 100);
        return;
    }
    iSendRequest();
    ImageOutstanding.store(1, std::memory_order_release);
}

// n and the first block number, as 8 little-endian bytes, go in one Kd_ImageRequest.
// ImageRequested then moves past the n blocks, so the next request asks for the blocks that
// follow.
void TImageSave::iSendRequest()
{
    const u32 n =
        ImageRequestBlocks(usb_, ImageRequested, ImageEnd.load(std::memory_order_acquire));
    u8 first[8];
    for (u32 i = 0; i < 8; ++i)
        first[i] = static_cast<u8>(ImageRequested >> (8 * i));
    host_.KdrMainPost(Kd_ImageRequest, n, first, sizeof first);
    ImageRequested += n;
}

bool TImageSave::PollNow() const
{
    return ImageRequestDue(ImageOutstanding.load(std::memory_order_acquire), ImageRequested,
                           ImageEnd.load(std::memory_order_acquire));
}

void TImageSave::Pace()
{
    if (!PollNow())
        return;
    iSendRequest();
    ImageOutstanding.fetch_add(1, std::memory_order_acq_rel);
}

// A count of 0 writes nothing but still reports an earlier write error.
bool TImageSave::iWrite(const u8* bytes, u32 count)
{
    if (!ImageFile)
        return false;
    if (count)
        ImageFile->Write(bytes, count);
    return ImageFile->lastError == 0;
}

void TImageSave::OnImageData(u32 argument, const u8* data, u32 length)
{
    const u64 end = ImageEnd.load(std::memory_order_acquire);
    const ImageDataMessage m =
        CheckImageData(argument, data, length, ImageOutstanding.load(std::memory_order_acquire),
                       ImageReceived, end);
    switch (m.verdict) {
    case ImageDataVerdict::Ignore:
        return;
    case ImageDataVerdict::UnitError: {
        const ImageSaveFigures f = iFigures();
        iEnd(ImageSaveTerminatedText(ImageUnitErrorReason(m.errorCode), f), f.percent);
        return;
    }
    case ImageDataVerdict::Refused: {
        const ImageSaveFigures f = iFigures();
        iEnd(ImageSaveTerminatedText(m.reason, f), f.percent);
        return;
    }
    case ImageDataVerdict::Blocks:
        break;
    }
    if (!iWrite(m.blocks, m.count * KD_BLOCK_SIZE)) {
        const ImageSaveFigures f = iFigures();
        iEnd(ImageFileErrorText(ImageFile ? ImageFile->errorText : zString(), f), f.percent);
        return;
    }
    // The GUI gets the last block written as two 32-bit halves: with 10 blocks received and 2 more
    // arriving, that is block 11.
    if (m.count) {
        const u64 last = ImageReceived + m.count - 1;
        iGui().PostCmd(Gc_CurrentLbn, nullptr, static_cast<u32>(last),
                       static_cast<u32>(last >> 32));
    }
    ImageReceived += m.count;
    const ImageSaveFigures f = iFigures();
    if (ImageProgressDue(f, ImageLastPercent, ImageLastTime)) {
        ImageLastPercent = f.percent;
        ImageLastTime = f.elapsedTicks;
        iGui().PostCmd(Gc_OpStatus, ImageProgressText(f), f.percent);
    }
    if (ImageReceived >= end) {
        iEnd(ImageSaveCompletedText(f), 100);
        return;
    }
    // Only an answer that leaves the save running lowers the in-flight count; every ending sets it
    // to -1 through iEnd instead.
    ImageOutstanding.fetch_sub(1, std::memory_order_acq_rel);
}

void TImageSave::OnStream(u32 argument, const u8* data, u32 length)
{
    // Without an open file there is no save to continue.
    if (!ImageFile)
        return;
    // An argument below one block marks the end of the stream.
    if (argument < KD_BLOCK_SIZE) {
        iEnd(ImageSaveCompletedText(iFigures()), 100);
        return;
    }
    // The file holds the chosen range and nothing after it, however far the
    // unit streams.
    const u64 end = ImageEnd.load(std::memory_order_acquire);
    // room is counted in bytes and take never exceeds it, so the cast to u32 only happens when
    // room is below length.
    const u64 room = ImageReceived < end ? (end - ImageReceived) * KD_BLOCK_SIZE : 0;
    const u32 take = length < room ? length : static_cast<u32>(room);
    if (!iWrite(data, take)) {
        const ImageSaveFigures f = iFigures();
        iEnd(ImageFileErrorText(ImageFile->errorText, f), f.percent);
        return;
    }
    // ImageReceived advances by whole blocks only; the bytes of a partial block are written but
    // not counted.
    ImageReceived += take / KD_BLOCK_SIZE;
    if (ImageReceived >= end) {
        iEnd(ImageSaveCompletedText(iFigures()), 100);
        return;
    }
    iGui().PostCmd(Gc_OpStatus, zString("Master Image Save operation"), iFigures().percent);
}

// Returns false without ending anything when no request is in flight, that is when the count is 0
// or -1.
bool TImageSave::Abort()
{
    if (ImageOutstanding.load(std::memory_order_acquire) <= 0)
        return false;
    const ImageSaveFigures f = iFigures();
    iEnd(ImageSaveAbortedText(f), f.percent);
    return true;
}

void TImageSave::LinkLost()
{
    // The save is ended only when a file is open or requests are in flight, so a save that has
    // already ended posts no second end.
    if (!ImageFile && ImageOutstanding.load(std::memory_order_acquire) <= 0)
        return;
    const ImageSaveFigures f = iFigures();
    iEnd(ImageSaveTerminatedText("Connection lost", f), f.percent);
}

void TImageSave::Close()
{
    if (!ImageFile && ImageOutstanding.load(std::memory_order_acquire) <= 0)
        return;
    const ImageSaveFigures f = iFigures();
    iEnd(ImageSaveTerminatedText("Session ended", f), f.percent);
}

void TImageSave::iCloseFile()
{
    if (!ImageFile)
        return;
    ImageFile->Close(1);
    // A failed close is only reported as a warning; the file is still freed.
    if (ImageFile->lastError != 0)
        ZuWarning("Terminated: " + ImageFile->errorText);
    delete ImageFile;
    ImageFile = nullptr;
}

void TImageSave::iEnd(const zString& text, u32 percent)
{
    // The file is closed before the count turns -1 and the GUI hears of the end; the percent
    // posted is capped at 100.
    iCloseFile();
    ImageOutstanding.store(-1, std::memory_order_release);
    iGui().PostCmd(Gc_OpStatus, text, percent > 100 ? 100 : percent);
    iGui().PostCmd(Gc_ImageSaveEnded);
}
