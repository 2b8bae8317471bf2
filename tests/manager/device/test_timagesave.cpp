// The master image save on its own, over a recording host: the requests it
// sends, what it does with answers and stream packets, and that every end
// closes the file and says so once.
#include "testdir.h"
#include "timagesave.h"
#include "tkdrmaindispatcher.h"

#include "sessionuifake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

class Host final : public TKdrMainHost
{
public:
    // Records each post as function, argument and a value read little-endian from at most the
    // first 8 data bytes. For a request whose data starts 0A 00 00 00 00 00 00 00, first is 10.
    // The argument is kept as the block count, which is how the tests read Kd_ImageRequest.
    void KdrMainPost(u16 function, u32 argument, const void* data, u32 count) override
    {
        const u8* d = static_cast<const u8*>(data);
        u64 first = 0;
        for (u32 i = 0; i < count && i < 8; ++i)
            first |= static_cast<u64>(d[i]) << (8 * i);
        requests.push_back({function, argument, first});
    }
    void RequestLoadSettings() override {}
    void OnImageData(u32, const u8*, u32) override {}
    TGuiCmdPoster& GuiPoster() override { return poster; }

    struct Request {
        u16 function;
        u32 blocks;
        u64 first;
    };
    std::vector<Request> requests;
    sessionfake::RecordingPoster poster;
};

// Builds an image answer: 8 bytes of first block and 4 bytes of block count, both little-endian,
// then blocks times 512 bytes of fill. Data(4, 2, 'a') is 12 + 1024 = 1036 bytes.
std::vector<u8> Data(u64 first, u32 blocks, u8 fill)
{
    std::vector<u8> d;
    for (u32 i = 0; i < 8; ++i)
        d.push_back(static_cast<u8>(first >> (8 * i)));
    for (u32 i = 0; i < 4; ++i)
        d.push_back(static_cast<u8>(blocks >> (8 * i)));
    d.resize(12 + blocks * 512, fill);
    return d;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ImageSaveTest : public ::testing::Test
{
protected:
    // The range and file name are set before Open, so the save starts with this test's range and
    // file.
    void Open(u64 start, u64 size, bool usb)
    {
        save.SetRange(start, size);
        save.SetFileName(path.c_str());
        save.Open(usb);
    }
    // Passes of the main loop: pacing only.
    void Pace(u32 passes)
    {
        for (u32 i = 0; i < passes; ++i)
            save.Pace();
    }

    TestDir dir{"timagesave"};
    std::string path = dir.Path() + "/m.img";
    Host host;
    std::atomic<u64> end{~0ULL};
    TImageSave save{host, end};
};

} // namespace

TEST_F(ImageSaveTest, RequestsArePacedAndSizedByTheLink)
{
    struct Row {
        bool usb;
        std::vector<u32> blocks;
    } rows[] = {{true, {3, 3, 1}}, {false, {2, 2, 2, 1}}};
    for (const Row& row : rows) {
        host.requests.clear();
        Open(10, 7, row.usb);
        Pace(10);
        std::vector<u32> blocks;
        u64 next = 10;
        for (const Host::Request& r : host.requests) {
            EXPECT_EQ(r.function, Kd_ImageRequest);
            EXPECT_EQ(r.first, next);
            next += r.blocks;
            blocks.push_back(r.blocks);
        }
        EXPECT_EQ(blocks, row.blocks);
        // Nothing is left to ask for: the loop waits for answers again.
        EXPECT_FALSE(save.PollNow());
        // Ends this row's save so that the next row's Open starts fresh.
        save.Abort();
    }

    host.requests.clear();
    Open(0, 1000, false);
    Pace(200);
    // With 1000 blocks and 200 passes, requests stop at IMAGE_MAX_OUTSTANDING, so the count of
    // unanswered requests is what holds pacing back.
    EXPECT_EQ(host.requests.size(), static_cast<size_t>(IMAGE_MAX_OUTSTANDING));
    EXPECT_EQ(save.ImageOutstanding.load(), IMAGE_MAX_OUTSTANDING);
    EXPECT_FALSE(save.PollNow());
}

TEST_F(ImageSaveTest, AnswersAreWrittenInOrderAndTheEndIsSaidOnce)
{
    Open(4, 3, false);
    Pace(1);
    // Answer a covers blocks 4 and 5 and answer b covers block 6, exactly the range. The file
    // therefore ends as 1024 'a' then 512 'b', and the save ends after b.
    const std::vector<u8> a = Data(4, 2, 'a'), b = Data(6, 1, 'b');
    save.OnImageData(0, a.data(), static_cast<u32>(a.size()));
    save.OnImageData(1, b.data(), static_cast<u32>(b.size()));
    EXPECT_EQ(Read(path), std::string(1024, 'a') + std::string(512, 'b'));
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 1u);
    EXPECT_EQ(
        host.poster.Texts(Gc_OpStatus).back().rfind("Master Image Save operation completed", 0),
        0u);
    // -1 here marks a save that has ended, not one waiting on answers.
    EXPECT_EQ(save.ImageOutstanding.load(), -1);
    // A late answer, and a stop with nothing running, change nothing.
    save.OnImageData(0, b.data(), static_cast<u32>(b.size()));
    EXPECT_FALSE(save.Abort());
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 1u);
}

TEST_F(ImageSaveTest, ShortOrOverlongAnswersEndTheSave)
{
    Open(0, 4, false);
    std::vector<u8> cut = Data(0, 2, 'x');
    cut.resize(12 + 700); // says two blocks, holds one and a bit
    // The header claims 1024 bytes but 700 follow, so nothing of this answer reaches the file and
    // the save ends.
    save.OnImageData(0, cut.data(), static_cast<u32>(cut.size()));
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 1u);
    EXPECT_EQ(Read(path), "");

    host.poster.Clear();
    Open(0, 2, false);
    // Three blocks from block 0 against a range of two run past the range's end.
    const std::vector<u8> more = Data(0, 3, 'y'); // past the end
    save.OnImageData(0, more.data(), static_cast<u32>(more.size()));
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 1u);
    EXPECT_EQ(host.poster.Texts(Gc_OpStatus).back().rfind("Terminated (", 0), 0u);
}

TEST_F(ImageSaveTest, TheStreamNeedsAnOpenFile)
{
    const std::vector<u8> block(512, 's');
    save.OnStream(512, block.data(), 512); // no save: dropped
    EXPECT_EQ(host.poster.Count(Gc_OpStatus), 0u);

    Open(0, 2, false);
    save.OnStream(512, block.data(), 512);
    save.OnStream(512, block.data(), 512);
    // An empty stream packet ends the save. After two 512-byte blocks, the file holds exactly 1024
    // bytes and is closed.
    save.OnStream(0, nullptr, 0);
    EXPECT_EQ(Read(path), std::string(1024, 's'));
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 1u);
    EXPECT_EQ(save.ImageFile, nullptr);
}

TEST_F(ImageSaveTest, LinkLossAndTheThreadsEndCloseTheFile)
{
    Open(0, 10, false);
    const std::vector<u8> a = Data(0, 2, 'a');
    save.OnImageData(0, a.data(), static_cast<u32>(a.size()));
    save.LinkLost();
    EXPECT_EQ(save.ImageFile, nullptr);
    EXPECT_EQ(Read(path), std::string(1024, 'a'));
    EXPECT_EQ(host.poster.Texts(Gc_OpStatus).back().rfind("Terminated (Connection lost), ", 0), 0u)
        << host.poster.Texts(Gc_OpStatus).back();
    // Close after LinkLost posts no second end. The later Open and Close post one more, which
    // makes two.
    save.Close(); // nothing left to end
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 1u);

    Open(0, 10, false);
    save.Close();
    EXPECT_EQ(save.ImageFile, nullptr);
    EXPECT_EQ(host.poster.Count(Gc_ImageSaveEnded), 2u);
}
