// The arithmetic, texts and message checks of a master image save.
#include "imagesave.h"
#include "kdrmain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Builds the std::string from the pointer and the length, so the comparison covers exactly the
// zString's bytes and never depends on a terminating zero.
std::string S(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Lays out an image data message as the tests expect it: the first block number as 8 little-endian
// bytes, the block count as 4 little-endian bytes, then blocksPresent blocks of 0xA5. Count and
// present blocks may differ, so bad messages can be built; ImageData(8, 3, 2) is 12 + 2 * 512 =
// 1036 bytes, the size named in the "blocks missing" reason below.
std::vector<u8> ImageData(u64 first, u32 count, u32 blocksPresent)
{
    std::vector<u8> d;
    for (int i = 0; i < 8; ++i)
        d.push_back(static_cast<u8>(first >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<u8>(count >> (8 * i)));
    d.resize(d.size() + size_t(blocksPresent) * KD_BLOCK_SIZE, 0xA5);
    return d;
}

} // namespace

TEST(ImageSave, RequestSizes)
{
    // Seven blocks: 3, 3, 1 over USB; 2, 2, 2, 1 over IP.
    for (bool usb : {true, false}) {
        std::vector<u32> sizes;
        // Sums the granted sizes until all 7 blocks are covered; the USB side gets at most 3
        // blocks per request here and the IP side at most 2.
        for (u64 next = 0; next < 7;) {
            u32 n = ImageRequestBlocks(usb, next, 7);
            sizes.push_back(n);
            next += n;
        }
        EXPECT_EQ(sizes, usb ? std::vector<u32>({3, 3, 1}) : std::vector<u32>({2, 2, 2, 1}));
    }
    // A next block past the end leaves nothing to request, so the size is 0.
    EXPECT_EQ(ImageRequestBlocks(true, 9, 7), 0u);
    // With blocks left, a first argument from 1 to 79 makes a request due, while 80, 0 and
    // negative values do not.
    EXPECT_TRUE(ImageRequestDue(1, 0, 7));
    EXPECT_TRUE(ImageRequestDue(79, 0, 7));
    EXPECT_FALSE(ImageRequestDue(80, 0, 7));
    EXPECT_FALSE(ImageRequestDue(0, 0, 7));
    EXPECT_FALSE(ImageRequestDue(-1, 0, 7));
    // Nothing left to ask for: no request, and so no polling pass.
    EXPECT_FALSE(ImageRequestDue(5, 7, 7));
}

TEST(ImageSave, Figures)
{
    // Each row gives the save range, the blocks received and the elapsed ticks, then the figures
    // expected from them.
    struct Row {
        u64 start, end, received;
        u32 ticks;
        u32 percent, rate, rounded, remaining;
        bool known;
    } rows[] = {
        // 1000 of 4000 blocks in 10 s: 512000 bytes / 10000 ms.
        {0, 4000, 1000, 1000, 25, 51, 51, 30, true},
        {100, 4100, 1100, 1000, 25, 51, 51, 30, true},
        // Before the first tick: no rate, percent still exact.
        {0, 4000, 1000, 0, 25, 0, 0, 0, true},
        // No block yet: the remaining time has no base.
        {0, 4000, 0, 500, 0, 0, 0, 0, false},
        // An empty range is complete.
        {10, 10, 10, 10, 100, 0, 0, 0, false},
        // Inconsistent numbers stay inside 0..100.
        {0, 100, 500, 10, 100, 512, 512, 0, true},
        {500, 100, 0, 10, 100, 0, 0, 0, false},
        // The largest card: no product wraps.
        {0, ~0ULL, 1ULL << 62, 100, 25, 0xFFFFFFFF, 0xFFFFFFFF, 2, true},
        // 3 blocks in 1 tick: 153.6 rounds up, the plain rate truncates.
        {0, 6, 3, 1, 50, 153, 154, 0, true},
    };
    // Row one traced: 1000 blocks * 512 = 512000 bytes over 1000 ticks of 10 ms = 10000 ms gives
    // 51.2 KB/s, shown as 51; 3000 blocks remain at the same pace, so 30 s; 1000 of 4000 is 25%.
    for (const Row& r : rows) {
        ImageSaveFigures f = ImageSaveFiguresOf(r.start, r.end, r.received, r.ticks);
        EXPECT_EQ(f.percent, r.percent) << r.received;
        EXPECT_EQ(f.rateKBs, r.rate) << r.received;
        EXPECT_EQ(f.roundedRate, r.rounded) << r.received;
        EXPECT_EQ(f.remainingKnown, r.known) << r.received;
        EXPECT_EQ(f.remainingSeconds, r.remaining) << r.received;
    }
}

TEST(ImageSave, Texts)
{
    // 366100 ticks of 10 ms are 3661 s; 512000 bytes over 3661000 ms is below 1 KB/s, so the rate
    // shows 0; three times the elapsed time remains, hence 3:03:03.
    ImageSaveFigures f = ImageSaveFiguresOf(0, 4000, 1000, 366100); // 1 h 1 min 1 s
    EXPECT_EQ(S(ImageProgressText(f)), "Master Image Saving: 25%,   0 KB/s, Elapsed: 1:01:01, "
                                       "Remaining: 3:03:03");
    f = ImageSaveFiguresOf(0, 4000, 1000, 1000);
    EXPECT_EQ(S(ImageProgressText(f)),
              "Master Image Saving: 25%,  51 KB/s, Elapsed: 0:00:10, Remaining: 0:00:30");
    // With no block received the remaining time is printed as dashes rather than a number.
    EXPECT_EQ(S(ImageProgressText(ImageSaveFiguresOf(0, 4000, 0, 5))),
              "Master Image Saving:  0%,   0 KB/s, Elapsed: 0:00:00, Remaining: -:--:--");
    // Before the first tick the progress text is empty.
    EXPECT_EQ(ImageProgressText(ImageSaveFiguresOf(0, 4000, 1000, 0)).GetLen(), 0u);

    EXPECT_EQ(S(ImageSaveCompletedText(f)),
              "Master Image Save operation completed, rx rate: 51KB/s");
    EXPECT_EQ(S(ImageSaveAbortedText(f)),
              "Master Image Save operation aborted by user, 25% done, rx rate: 51KB/s");
    EXPECT_EQ(S(ImageSaveTerminatedText(ImageUnitErrorReason(5), f)),
              "Terminated (Error code:5), 25% done, rx rate: 51KB/s");
    // The expected text is compared byte for byte, including the placement of its quote and
    // parenthesis.
    EXPECT_EQ(S(ImageFileErrorText("Disk full", f)),
              "Terminated (File write error: \"Disk full\"25% done, rx rate: 51KB/s)");
    // Before the first tick the end texts show neither percent nor rate.
    ImageSaveFigures early = ImageSaveFiguresOf(0, 4000, 1000, 0);
    EXPECT_EQ(S(ImageSaveTerminatedText(ImageUnitErrorReason(7), early)),
              "Terminated (Error code:7), 0% done, rx rate: 0KB/s");
    // A save within one tick completes with a rate of 0.
    EXPECT_EQ(S(ImageSaveCompletedText(ImageSaveFiguresOf(0, 4, 4, 0))),
              "Master Image Save operation completed, rx rate: 0KB/s");
}

TEST(ImageSave, ProgressDue)
{
    ImageSaveFigures f = ImageSaveFiguresOf(0, 100, 10, 250);
    // The tick counter stands at 250; 200 as the last posting is 50 ticks back and not due, 150 is
    // 100 ticks back and due.
    EXPECT_TRUE(ImageProgressDue(f, 0xFFFF, 250)); // the first message always posts
    EXPECT_FALSE(ImageProgressDue(f, 10, 200));
    EXPECT_TRUE(ImageProgressDue(f, 10, 150));
    // The tick counter wrapped since the last text.
    f = ImageSaveFiguresOf(0, 100, 10, 20);
    // Unsigned subtraction across the wrap: from 0xFFFFFF00 to 20 is 276 ticks and due, from
    // 0xFFFFFFF0 it is 36 ticks and not.
    EXPECT_TRUE(ImageProgressDue(f, 10, 0xFFFFFF00u));
    EXPECT_FALSE(ImageProgressDue(f, 10, 0xFFFFFFF0u));
}

TEST(ImageSave, DataMessages)
{
    using V = ImageDataVerdict;
    // Outstanding is the count of requests still unanswered; received and end bound where the next
    // blocks must start and stop.
    struct Row {
        const char* what;
        u32 argument;
        std::vector<u8> data;
        i32 outstanding;
        u64 received, end;
        V verdict;
        const char* reason;
    } rows[] = {
        {"two blocks", 0, ImageData(8, 2, 2), 3, 8, 20, V::Blocks, ""},
        {"argument 1 is data too", 1, ImageData(8, 1, 1), 1, 8, 20, V::Blocks, ""},
        {"trailing bytes", 0, ImageData(8, 1, 2), 1, 8, 20, V::Blocks, ""},
        {"no blocks", 0, ImageData(8, 0, 0), 1, 8, 20, V::Blocks, ""},
        {"the last blocks", 0, ImageData(18, 2, 2), 1, 18, 20, V::Blocks, ""},
        {"late answer", 0, ImageData(8, 2, 2), -1, 8, 20, V::Ignore, ""},
        {"late answer of a 0 count", 0, ImageData(8, 2, 2), 0, 8, 20, V::Ignore, ""},
        {"unit error", 5, {}, 1, 8, 20, V::UnitError, ""},
        {"wrong block", 0, ImageData(10, 1, 1), 1, 8, 20, V::Refused,
         "Block offset mismatch in received data, rx: 10, expected: 8"},
        {"short header",
         0,
         {1, 2, 3},
         1,
         8,
         20,
         V::Refused,
         "Image data of 3 bytes without its header"},
        {"blocks missing", 0, ImageData(8, 3, 2), 1, 8, 20, V::Refused,
         "Image data of 3 blocks in 1036 bytes"},
        {"count that wraps 32 bits", 0, ImageData(8, 0x00800001, 1), 1, 8, 20, V::Refused,
         "Image data of 8388609 blocks in 524 bytes"},
        {"past the end", 0, ImageData(18, 3, 3), 1, 18, 20, V::Refused,
         "Image data of 3 blocks with 2 blocks left to save"},
    };
    // Arguments 0 and 1 carry data, 5 is a unit error code; an outstanding count of 0 or -1 makes
    // the answer late and ignored. The 32-bit wrap row matters because 0x00800001 * 512 wraps to
    // 512 in 32 bits, and 512 + 12 header bytes equals the 524 bytes sent.
    for (const Row& r : rows) {
        ImageDataMessage m =
            CheckImageData(r.argument, r.data.data(), static_cast<u32>(r.data.size()),
                           r.outstanding, r.received, r.end);
        EXPECT_EQ(m.verdict, r.verdict) << r.what;
        EXPECT_EQ(S(m.reason), r.reason) << r.what;
        if (r.verdict == V::Blocks) {
            EXPECT_EQ(m.first, r.received) << r.what;
            // The blocks pointer points into the caller's buffer right after the header, so it is
            // valid only while that buffer lives.
            EXPECT_EQ(m.blocks, r.data.data() + KD_IMAGE_DATA_HEADER) << r.what;
        }
        if (r.verdict == V::UnitError) {
            EXPECT_EQ(m.errorCode, r.argument);
        }
    }
}
