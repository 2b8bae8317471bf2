// The device log's line assembly over pieces of the unit's console text.
#include "devicelogline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct Lines {
    std::vector<std::string> got;
    DeviceLogLine buffer{&Emit, this};

    static void Emit(const char* line, u32 length, void* user)
    {
        EXPECT_EQ(line[length], '\0');
        static_cast<Lines*>(user)->got.emplace_back(line, length);
    }
    void Feed(const std::string& piece)
    {
        buffer.Feed(reinterpret_cast<const u8*>(piece.data()), static_cast<u32>(piece.size()));
    }
};

} // namespace

TEST(DeviceLogLine, Pieces)
{
    struct Row {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        u32 pending;
    } rows[] = {
        // Two CR LF lines in two pieces, the first ending inside a line.
        {{"first li", "ne\r\nsecond\r\n"}, {"first line", "second"}, 0},
        // A CR LF split between pieces.
        {{"one\r", "\ntwo"}, {"one"}, 3},
        // A bare LF ends the line and keeps its last character.
        {{"bare\n"}, {"bare"}, 0},
        // A bare LF at the start of a line posts an empty line.
        {{"\n", "\r\n"}, {"", ""}, 0},
        // A CR elsewhere stays in the line.
        {{"a\rb\r\r\n"}, {"a\rb\r"}, 0},
        // A zero byte ends the piece; the next piece goes on with the line.
        {{std::string("kept\0dropped\n", 13), "more\n"}, {"keptmore"}, 0},
        {{"open"}, {}, 4},
    };
    for (const Row& r : rows) {
        Lines l;
        for (const std::string& p : r.pieces)
            l.Feed(p);
        EXPECT_EQ(l.got, r.lines) << r.pieces[0];
        EXPECT_EQ(l.buffer.Pending(), r.pending) << r.pieces[0];
    }
}

TEST(DeviceLogLine, LongLinesGoOnInParts)
{
    Lines l;
    std::string longest(DeviceLogLine::kMaxLine, 'x');
    // The longest line that fits, with its CR LF: one line.
    l.Feed(longest + "\r\n");
    ASSERT_EQ(l.got.size(), 1u);
    EXPECT_EQ(l.got[0], longest);

    // Twice and a half the buffer without a line end: the full parts post as
    // they fill, the rest with its LF, and nothing is lost.
    l.got.clear();
    std::string text;
    for (u32 i = 0; i < DeviceLogLine::kMaxLine * 2 + 100; ++i)
        text += static_cast<char>('a' + i % 26);
    for (size_t at = 0; at < text.size(); at += 1000)
        l.Feed(text.substr(at, 1000));
    l.Feed("\r\n");
    ASSERT_EQ(l.got.size(), 3u);
    EXPECT_EQ(l.got[0].size(), DeviceLogLine::kMaxLine);
    EXPECT_EQ(l.got[0] + l.got[1] + l.got[2], text);

    l.got.clear();
    l.Feed("drop");
    l.buffer.Reset();
    l.Feed("fresh\n");
    EXPECT_EQ(l.got, std::vector<std::string>{"fresh"});
}
