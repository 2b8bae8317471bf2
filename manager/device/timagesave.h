// TImageSave: the master image save of a session, from the operator's
// choice of range and file to the last block written. The unit is asked for
// its blocks a few at a time (at most IMAGE_MAX_OUTSTANDING requests in
// flight, one more per pass of the session's loop), and each answer is
// appended to the file; the unit may also stream the image on its own.
//
// Every end of a save closes the file, keeping what was written, posts one
// status text and Gc_ImageSaveEnded: completion, the stream's end, the
// operator's abort, an error code of the unit, a message that does not fit
// the save (wrong block, short data, blocks past the end), a file that cannot
// be created or written, and the loss of the link.
//
// The service thread runs every operation except the two setters the GUI
// thread calls before it queues Rq_ImageFile.
#pragma once

#include "imagesave.h"
#include "zstring.h"
#include "zutypes.h"

#include <atomic>
#include <mutex>

class TGuiCmdPoster;
class TKdrMainHost;
class zFile;

// zfCreate | zfNoFatal | zfWrite: a file of the same name is replaced, and an
// error is the caller's to read.
constexpr u32 IMAGE_FILE_MODE = 0x21002;

class TImageSave
{
public:
    // imageEnd: the dispatcher's, which the unit's master-card answer sets.
    TImageSave(TKdrMainHost& host, std::atomic<u64>& imageEnd);
    ~TImageSave();
    TImageSave(const TImageSave&) = delete;
    TImageSave& operator=(const TImageSave&) = delete;

    // --- the GUI thread ---
    void SetRange(u64 start, u64 size);
    void SetFileName(const zString& path);

    // --- the service thread ---

    // Rq_ImageFile: creates the file and sends the first request. usb: the
    // session's link is USB (three blocks a request, else two).
    void Open(bool usb);
    // Once per pass: one more request when one is due.
    void Pace();
    // The receive of this pass must not wait: requests are due.
    bool PollNow() const;
    // A Kd_ImageData message.
    void OnImageData(u32 argument, const u8* data, u32 length);
    // An Xfc_Image stream packet.
    void OnStream(u32 argument, const u8* data, u32 length);
    // Rq_Operation 2: true when a request-driven save ran and has ended.
    bool Abort();
    // The link went: the save ends "Terminated".
    void LinkLost();
    // The thread ends: a file still open is closed.
    void Close();

    bool Running() const { return ImageOutstanding.load(std::memory_order_acquire) > 0; }
    zString FileName() const;

    // Requests in flight; -1 when no request-driven save runs.
    std::atomic<i32> ImageOutstanding{-1};
    std::atomic<u64> ImageStart{0};
    std::atomic<u64>& ImageEnd;
    u64 ImageReceived = 0;  // next block expected
    u64 ImageRequested = 0; // next block to ask for
    u32 ImageLastPercent = 0;
    u32 ImageLastTime = 0;
    u32 ImageStartTime = 0;
    zFile* ImageFile = nullptr;

private:
    ImageSaveFigures iFigures() const;
    void iSendRequest();
    // Closes the file (when open) and ends the save with text at percent.
    void iEnd(const zString& text, u32 percent);
    void iCloseFile();
    bool iWrite(const u8* bytes, u32 count);

    TGuiCmdPoster& iGui();

    TKdrMainHost& host_;
    bool usb_ = false;
    mutable std::mutex nameMutex_;
    zString ImageFileName;
};
