// The arithmetic and the checks of a master image save, without the file,
// the clock or the link: the service thread passes its block numbers and the
// ZuClock ticks since the file was opened, and posts the texts these give.
//
// Every figure is exact (no product wraps, nothing divides by zero) and the
// percent stays within 0..100 whatever the numbers are.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// Block requests in flight at most, and blocks asked for per request.
constexpr i32 IMAGE_MAX_OUTSTANDING = 80;
constexpr u32 IMAGE_REQUEST_BLOCKS_USB = 3;
constexpr u32 IMAGE_REQUEST_BLOCKS_IP = 2;
// Ticks (10 ms) between two progress texts while the percent stays.
constexpr u32 IMAGE_PROGRESS_PERIOD = 100;

// The blocks the next Kd_ImageRequest asks for (the last may ask for fewer).
u32 ImageRequestBlocks(bool usb, u64 requested, u64 end);
// Whether the pass sends another request: a save runs with fewer than the
// most requests in flight and blocks are left to ask for. The receive of
// such a pass does not wait; no other pass polls.
bool ImageRequestDue(i32 outstanding, u64 requested, u64 end);

struct ImageSaveFigures {
    u32 elapsedTicks = 0; // ZuClock units since the file was opened
    u32 percent = 0;      // of the range received; 100 for an empty range
    u32 rateKBs = 0;      // bytes per millisecond; 0 before the first tick
    u32 roundedRate = 0;  // the same, rounded; 0 before the first tick
    u32 elapsedSeconds = 0;
    bool remainingKnown = false; // false until a block has arrived
    u32 remainingSeconds = 0;
};
// start, end: the range (blocks start .. end - 1); received: the next block
// expected.
ImageSaveFigures ImageSaveFiguresOf(u64 start, u64 end, u64 received, u32 elapsedTicks);

// Whether a progress text is due: the percent changed or a second passed
// since the last one (ticks compared modulo 2^32).
bool ImageProgressDue(const ImageSaveFigures& f, u32 lastPercent, u32 lastTime);
// "Master Image Saving: ..." with the percent, the rate and the elapsed and
// remaining times; empty before the first tick. An unknown remaining time
// reads "-:--:--".
zString ImageProgressText(const ImageSaveFigures& f);

// The status texts that end a save.
zString ImageSaveCompletedText(const ImageSaveFigures& f);
zString ImageSaveAbortedText(const ImageSaveFigures& f);
// "Terminated (" reason "), ..% done, rx rate: ..KB/s"; percent and rate 0
// before the first tick. The unit's error code is the reason
// ImageUnitErrorReason gives.
zString ImageSaveTerminatedText(const zString& reason, const ImageSaveFigures& f);
zString ImageUnitErrorReason(u32 code);
// A write to the image file failed with the file's error text.
zString ImageFileErrorText(const zString& fileError, const ImageSaveFigures& f);

enum class ImageDataVerdict {
    Ignore,    // no request-driven save runs: a late answer
    UnitError, // the unit ended the save with an error code
    Refused,   // the message does not fit the save: end it with reason
    Blocks,    // write count blocks from blocks
};

struct ImageDataMessage {
    ImageDataVerdict verdict = ImageDataVerdict::Ignore;
    u32 errorCode = 0;
    zString reason;
    u64 first = 0;
    u32 count = 0;
    const u8* blocks = nullptr; // inside the data passed in
};

// Checks a Kd_ImageData message (argument, data of length bytes: u64 first
// block, u32 count n, n blocks of 512 bytes) against the running save:
// outstanding requests, received (the next block expected) and end. Its
// first block must be the one expected, its length must hold the n blocks,
// and n must not run past the end.
ImageDataMessage CheckImageData(u32 argument, const u8* data, u32 length, i32 outstanding,
                                u64 received, u64 end);
