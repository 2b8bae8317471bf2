// The receive machine of SIO emulation, driven byte by byte and in blocks
// from a table of streams as a remote COM port server might send them.
#include "zsiorxmachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A frame is 0x10, a type byte, the payload length as two bytes low first, and then the payload.
// Here the length comes from the payload, while header takes any length so that streams can carry
// wrong lengths.
std::string frame(char type, const std::string& payload)
{
    std::string f;
    f += '\x10';
    f += type;
    f += static_cast<char>(payload.size() & 0xFF);
    f += static_cast<char>(payload.size() >> 8);
    return f + payload;
}

std::string header(char type, unsigned length)
{
    std::string f;
    f += '\x10';
    f += type;
    f += static_cast<char>(length & 0xFF);
    f += static_cast<char>(length >> 8);
    return f;
}

// Four bytes, least significant first, the form in which error codes and status words are read.
std::string word(u32 v)
{
    std::string w(4, '\0');
    for (int i = 0; i < 4; i++)
        w[i] = static_cast<char>(v >> (8 * i));
    return w;
}

// What the machine reported, in order: "E<code>:<text>", "S<status>".
struct Recorder : zSioRxSink {
    // Events are kept in arrival order as strings so that a case can list them. The error text is
    // taken by its length, not up to a zero.
    void OnSioError(u32 code, const u8* text, u32 length) override
    {
        events.push_back("E" + std::to_string(code) + ":" +
                         std::string(reinterpret_cast<const char*>(text), length));
    }
    void OnSioStatus(u32 status) override { events.push_back("S" + std::to_string(status)); }
    std::vector<std::string> events;
};

using State = zSioRxMachine::State;

struct Outcome {
    std::string data;
    std::vector<std::string> events;
    State state;
};

// Feeds the stream in pieces of `piece` bytes with out room `room`; whatever
// a call leaves is fed again.
Outcome drive(const std::string& in, size_t piece, u32 room)
{
    Recorder r;
    zSioRxMachine m(&r);
    Outcome run;
    size_t at = 0;
    // The outer loop cuts the stream into pieces of `piece` bytes. The inner loop feeds the rest
    // of a piece until every byte is used, appending the placed bytes to the output.
    while (at < in.size()) {
        std::string chunk = in.substr(at, piece);
        size_t off = 0;
        while (off < chunk.size()) {
            u8 out[8192];
            u32 used = 0;
            u32 placed = m.Feed(reinterpret_cast<const u8*>(chunk.data()) + off,
                                static_cast<u32>(chunk.size() - off), out, room, &used);
            // Output must fit the room offered and may not exceed the input consumed.
            EXPECT_LE(placed, room);
            EXPECT_LE(placed, used);
            // A call that uses nothing would loop forever, so the run stops and the mismatch shows
            // in the expectations.
            EXPECT_GT(used, 0u) << "no progress at " << at + off;
            if (used == 0)
                return run;
            run.data.append(reinterpret_cast<const char*>(out), placed);
            off += used;
        }
        at += chunk.size();
    }
    run.events = r.events;
    run.state = m.GetState();
    return run;
}

struct Case {
    const char* name;
    std::string in;
    std::string data;
    std::vector<std::string> events;
    State state;
};

class RxTable : public testing::TestWithParam<Case>
{
};

TEST_P(RxTable, SameResultWhateverTheSplit)
{
    const Case& c = GetParam();
    struct Way {
        size_t piece;
        u32 room;
    };
    // Five ways: the whole stream at once, one byte at a time with room 1 or 8192, and uneven
    // pieces with little room. Every way must give the same data, events and final state.
    for (Way w : {Way{c.in.size() + 1, 8192}, Way{1, 1}, Way{1, 8192}, Way{3, 2}, Way{7, 5}}) {
        SCOPED_TRACE("pieces of " + std::to_string(w.piece) + ", room " + std::to_string(w.room));
        Outcome r = drive(c.in, w.piece, w.room);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.state, c.state);
    }
}

// 5120 payload bytes, the longest frame the machine accepts; TooLongDropsTheHeaderAndResyncs uses
// 5121.
const std::string kMax(5120, 'm');

// Bytes outside frames are skipped, and a 0x10 inside a payload is plain data. A header with
// length 0 or over 5120 is dropped and the machine waits for the next frame, so "q" and "qq" never
// show. An 'E' frame reports its first word as the code and the rest as text, and an 'S' frame
// reports its first word. Either is dropped if shorter than a word, and other types are skipped
// whole. A stream cut after 0x10 'D' ends in kLengthLow, and one cut inside a payload keeps the
// bytes already delivered and ends in kPayload.
INSTANTIATE_TEST_SUITE_P(
    Streams, RxTable,
    testing::Values(
        Case{"DataFrame", frame('D', "abc"), "abc", {}, State::kIdle},
        Case{"BytesBetweenFramesAreDropped",
             "xy" + frame('D', "ab") + "zz" + frame('D', "c"),
             "abc",
             {},
             State::kIdle},
        Case{"DleInThePayloadIsData",
             frame('D', "\x10\x10"
                        "a"),
             "\x10\x10"
             "a",
             {},
             State::kIdle},
        Case{"ZeroLengthDropsTheHeader",
             header('D', 0) + "q" + frame('D', "ok"),
             "ok",
             {},
             State::kIdle},
        Case{"TooLongDropsTheHeaderAndResyncs",
             header('D', 5121) + "qq" + frame('D', "ok"),
             "ok",
             {},
             State::kIdle},
        Case{"LongestFrame", frame('D', kMax), kMax, {}, State::kIdle},
        Case{"ErrorFrame", frame('E', word(5) + "No port"), "", {"E5:No port"}, State::kIdle},
        Case{"ErrorWithoutText", frame('E', word(7)), "", {"E7:"}, State::kIdle},
        Case{"ShortErrorIsDropped", frame('E', "abc") + frame('D', "ok"), "ok", {}, State::kIdle},
        Case{"StatusFrame", frame('S', word(0x30)), "", {"S48"}, State::kIdle},
        Case{"ShortStatusIsDropped",
             frame('S', "\x30\x00") + frame('D', "ok"),
             "ok",
             {},
             State::kIdle},
        Case{"LongStatusTakesItsFirstWord",
             frame('S', word(0x10) + "zz"),
             "",
             {"S16"},
             State::kIdle},
        Case{"OtherTypesAreDropped",
             frame('O', word(1) + word(1152)) + frame('?', "\x10\x10") + frame('D', "ok"),
             "ok",
             {},
             State::kIdle},
        Case{"FramesInterleave",
             frame('D', "a") + frame('S', word(1)) + frame('D', "b") + frame('E', word(2) + "x") +
                 frame('D', "c"),
             "abc",
             {"S1", "E2:x"},
             State::kIdle},
        Case{"UnfinishedHeader",
             "\x10"
             "D",
             "",
             {},
             State::kLengthLow},
        Case{"UnfinishedPayload", header('D', 4) + "ab", "ab", {}, State::kPayload}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(RxMachine, AFullBufferStopsBeforeTheNextDataByteOnly)
{
    Recorder r;
    zSioRxMachine m(&r);
    std::string in = frame('D', "ab") + frame('S', word(9));
    const u8* p = reinterpret_cast<const u8*>(in.data());
    u8 out[4];
    u32 used = 0;
    // With room 1, the first call takes the 4-byte header and 'a', 5 bytes in all, and stops
    // before 'b' with the frame still open.
    EXPECT_EQ(m.Feed(p, static_cast<u32>(in.size()), out, 1, &used), 1u);
    EXPECT_EQ(used, 5u); // the header and 'a'
    EXPECT_EQ(m.GetState(), State::kPayload);
    EXPECT_EQ(m.FrameType(), 'D');
    EXPECT_EQ(m.FrameLength(), 2u);
    EXPECT_EQ(m.FrameCount(), 1u);
    // Once 'b' is out, the status frame behind it is taken in the same call.
    u32 more = 0;
    EXPECT_EQ(m.Feed(p + used, static_cast<u32>(in.size()) - used, out, 1, &more), 1u);
    // The second call uses the remaining 9 bytes: 'b' plus the 8-byte status frame. So used + more
    // equals the 14-byte stream.
    EXPECT_EQ(used + more, in.size());
    EXPECT_EQ(out[0], 'b');
    EXPECT_EQ(r.events, (std::vector<std::string>{"S9"}));
}

TEST(RxMachine, ResetForgetsAHalfFrame)
{
    Recorder r;
    zSioRxMachine m(&r);
    std::string in = header('D', 3) + "a";
    u8 out[8];
    u32 used = 0;
    m.Feed(reinterpret_cast<const u8*>(in.data()), static_cast<u32>(in.size()), out, 8, &used);
    // Reset drops the open frame after 'a', so "bc" then counts as stray bytes and only 'z' comes
    // out.
    m.Reset();
    EXPECT_EQ(m.GetState(), State::kIdle);
    std::string next = "bc" + frame('D', "z");
    EXPECT_EQ(m.Feed(reinterpret_cast<const u8*>(next.data()), static_cast<u32>(next.size()), out,
                     8, &used),
              1u);
    EXPECT_EQ(out[0], 'z');
}

} // namespace
