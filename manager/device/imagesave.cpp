/*
 * Holds the arithmetic of a master image save: request sizing and pacing, progress figures from
 * block numbers and ticks, the status texts built from those figures, and the check of each image
 * data message against the running save. Intermediate values are 128-bit and Saturated clamps them
 * to u32, so large block counts neither wrap nor divide by zero.
 */
#include "imagesave.h"

#include "kdrmain.h"
#include "zformat.h"

namespace
{

using u128 = unsigned __int128;

u32 Saturated(u128 value)
{
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(value);
}

zString Dec(u32 value)
{
    return zDecStr(value, 0);
}

// Percent and rate as the end texts show them: 0 before the first tick.
u32 ShownPercent(const ImageSaveFigures& f)
{
    // At tick 0 a nonzero percent may already exist; the end texts still show 0 to match the rate.
    return f.elapsedTicks == 0 ? 0 : f.percent;
}
u32 ShownRate(const ImageSaveFigures& f)
{
    return f.elapsedTicks == 0 ? 0 : f.rateKBs;
}

} // namespace

u32 ImageRequestBlocks(bool usb, u64 requested, u64 end)
{
    u64 most = usb ? IMAGE_REQUEST_BLOCKS_USB : IMAGE_REQUEST_BLOCKS_IP;
    // left is 0 once requested reaches end; for example, over IP with one block left the request
    // asks for 1 block.
    u64 left = end > requested ? end - requested : 0;
    return static_cast<u32>(left < most ? left : most);
}

bool ImageRequestDue(i32 outstanding, u64 requested, u64 end)
{
    // A nonzero outstanding count marks a running save, so a pass never starts requests on its
    // own.
    return outstanding > 0 && outstanding < IMAGE_MAX_OUTSTANDING && requested < end;
}

ImageSaveFigures ImageSaveFiguresOf(u64 start, u64 end, u64 received, u32 elapsedTicks)
{
    ImageSaveFigures f;
    f.elapsedTicks = elapsedTicks;
    // Both differences stop at 0 and done is held to total, so left never wraps and the percent
    // stays within 0..100.
    const u64 total = end > start ? end - start : 0;
    u64 done = received > start ? received - start : 0;
    if (done > total)
        done = total;
    const u64 left = total - done;

    // For example, start 0, end 1000 and received 250 give 25.
    f.percent = total == 0 ? 100 : static_cast<u32>(u128(done) * 100 / total);
    f.elapsedSeconds = elapsedTicks / 100;
    if (elapsedTicks != 0) {
        // A tick is 10 ms: 250 blocks of 512 bytes over 200 ticks give 128000 / 10 / 200 = 64, and
        // roundedRate (128000 + 1000) / 2000 is also 64.
        const u128 bytes = u128(done) * KD_BLOCK_SIZE;
        f.rateKBs = Saturated(bytes / 10 / elapsedTicks);
        const u128 ms = u128(elapsedTicks) * 10;
        f.roundedRate = Saturated((bytes + ms / 2) / ms);
    }
    if (done != 0) {
        f.remainingKnown = true;
        // This scales elapsed time by left over done: 750 left, 250 done and 200 ticks give 750 *
        // 200 / 25000 = 6 seconds.
        f.remainingSeconds = Saturated(u128(left) * elapsedTicks / (u128(done) * 100));
    }
    return f;
}

bool ImageProgressDue(const ImageSaveFigures& f, u32 lastPercent, u32 lastTime)
{
    // The unsigned subtraction still gives the right gap after the tick counter wraps.
    return f.percent != lastPercent || f.elapsedTicks - lastTime >= IMAGE_PROGRESS_PERIOD;
}

zString ImageProgressText(const ImageSaveFigures& f)
{
    zString text;
    if (f.elapsedTicks == 0)
        return text;
    const u32 e = f.elapsedSeconds;
    // Hours are not capped at one digit; %01u only sets a minimum width.
    zSprintf(text, "Master Image Saving: %2u%%, %3u KB/s, Elapsed: %01u:%02u:%02u, Remaining: ",
             f.percent, f.roundedRate, e / 3600, e / 60 % 60, e % 60);
    if (!f.remainingKnown)
        return text += "-:--:--";
    const u32 r = f.remainingSeconds;
    zString remaining;
    return text += zSprintf(remaining, "%01u:%02u:%02u", r / 3600, r / 60 % 60, r % 60);
}

zString ImageSaveCompletedText(const ImageSaveFigures& f)
{
    return "Master Image Save operation completed, rx rate: " + Dec(f.rateKBs) + "KB/s";
}

zString ImageSaveAbortedText(const ImageSaveFigures& f)
{
    return "Master Image Save operation aborted by user, " + Dec(f.percent) +
           "% done, rx rate: " + Dec(f.rateKBs) + "KB/s";
}

zString ImageSaveTerminatedText(const zString& reason, const ImageSaveFigures& f)
{
    return "Terminated (" + reason + "), " + Dec(ShownPercent(f)) +
           "% done, rx rate: " + Dec(ShownRate(f)) + "KB/s";
}

zString ImageUnitErrorReason(u32 code)
{
    return "Error code:" + Dec(code);
}

zString ImageFileErrorText(const zString& fileError, const ImageSaveFigures& f)
{
    zString text;
    return zSprintf(text, "Terminated (File write error: \"%S\"%u%% done, rx rate: %uKB/s)",
                    fileError, ShownPercent(f), ShownRate(f));
}

ImageDataMessage CheckImageData(u32 argument, const u8* data, u32 length, i32 outstanding,
                                u64 received, u64 end)
{
    ImageDataMessage m;
    // Without outstanding requests the message is a late answer and is dropped unread.
    if (outstanding <= 0)
        return m;
    // Arguments 0 and 1 go on to the data check; any larger value is the unit's error code.
    if (argument > 1) {
        m.verdict = ImageDataVerdict::UnitError;
        m.errorCode = argument;
        return m;
    }
    m.verdict = ImageDataVerdict::Refused;
    // The header is checked first, so first and count are read only from bytes that exist.
    if (length < KD_IMAGE_DATA_HEADER) {
        zSprintf(m.reason, "Image data of %u bytes without its header", length);
        return m;
    }
    m.first = KdQWord(data, 0);
    m.count = KdWord(data, 2);
    if (m.first != received) {
        zSprintf(m.reason, "Block offset mismatch in received data, rx: %qu, expected: %qu",
                 m.first, received);
        return m;
    }
    // Computed in u64, so a huge count cannot wrap and pass the length check.
    const u64 needed = KD_IMAGE_DATA_HEADER + u64(m.count) * KD_BLOCK_SIZE;
    if (needed > length) {
        zSprintf(m.reason, "Image data of %u blocks in %u bytes", m.count, length);
        return m;
    }
    const u64 due = end > received ? end - received : 0;
    if (m.count > due) {
        zSprintf(m.reason, "Image data of %u blocks with %qu blocks left to save", m.count, due);
        return m;
    }
    m.verdict = ImageDataVerdict::Blocks;
    // blocks points into data and is valid only as long as the caller's buffer is.
    m.blocks = data + KD_IMAGE_DATA_HEADER;
    return m;
}
