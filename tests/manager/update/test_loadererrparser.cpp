// The reading of Loader.Err over a table of byte streams, each fed whole,
// byte by byte and in odd pieces: progress, waits, warnings, restarts,
// failures with texts of several lines, failures late in a long output.
#include "loadererrparser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The prefixes the parser puts before the values of "L:", "Q:" and "P:" lines respectively.
const char kL[] = "Loading OS...";
const char kQ[] = "Segment 1/2 load: Waiting for KDR request...";
const char kP[] = "Segment 1/2 load: pre-delay...";

// One line per value from from to to, right-aligned in three places, such as "L:  7%\r\n" and
// "L:100%\r\n". Each line is 8 bytes, so Percents(0, 100) gives 101 lines, 808 bytes.
std::string Percents(int from, int to)
{
    std::string s;
    char line[16];
    for (int i = from; i <= to; ++i) {
        // The longest line, "L:100%\r\n", needs 9 bytes with its terminator, which fits in 16.
        snprintf(line, sizeof line, "L:%3d%%\r\n", i);
        s += line;
    }
    return s;
}

struct Outcome {
    std::string status;
    u32 progress;
    bool failed;
};

// The parser takes p, q, l, the reverse of this function's order. The stream goes in pieces of
// piece bytes with a shorter last one, so 10 bytes in pieces of 3 are fed as 3, 3, 3, 1. Finish
// then reads a last line left without its end.
Outcome Feed(const std::string& bytes, size_t piece, const char* l = kL, const char* q = kQ,
             const char* p = kP)
{
    TLoaderErrParser parser(p, q, l);
    for (size_t at = 0; at < bytes.size(); at += piece)
        parser.Feed(bytes.data() + at, static_cast<u32>(std::min(piece, bytes.size() - at)));
    parser.Finish();
    // Status is copied by its length, so an empty status reads as "" whatever GetPtr points to.
    return {std::string(parser.Status().GetPtr(), parser.Status().GetLen()), parser.Progress(),
            parser.Failed()};
}

TEST(LoaderErr, StreamsOfOneRun)
{
    // After 0..60% comes the warning, then 0..10% again. The later L lines replace the warning,
    // and the bar follows them back down to 10.
    const std::string restart =
        Percents(0, 60) + "W:Device requests loading re-start\r\n" + Percents(0, 10);
    // Each row gives the stream and the status, progress and failure flag after Finish. Both "Q:"
    // rows leave the bar at 1 whatever their numbers. After an "F:" line no later line changes
    // status or bar. The late failure follows 1616 bytes of percent lines.
    const struct {
        const char* what;
        std::string bytes;
        std::string status;
        u32 progress;
        bool failed;
    } rows[] = {
        {"nothing written", "", "", 0, false},
        {"percent lines", "L:  0%\r\nL: 45%\r\n", "Loading OS... 45%", 45, false},
        {"pre-delay lines", "P:  0%\r\nP:100%\r\n", "Segment 1/2 load: pre-delay... 100%", 100,
         false},
        {"wait lines, blank padded", "Q:  0/ 50\r\nQ:  3/ 50\r\n",
         "Segment 1/2 load: Waiting for KDR request... 3/50", 1, false},
        {"a warning keeps the bar", "L: 40%\r\nW:Device requests loading re-start\r\n",
         "Warning: Device requests loading re-start", 40, false},
        {"a restart starts again", restart, "Loading OS... 10%", 10, false},
        {"a failure", "L: 10%\r\nF:Client reply was not received\r\n",
         "Error: Client reply was not received", 10, true},
        {"a failure over three lines",
         "L:  1%\r\nF:Hardware mismatch:\r\nDevice KS.01\r\nImage KT.02\r\n",
         "Error: Hardware mismatch:\r\nDevice KS.01\r\nImage KT.02", 1, true},
        {"a warning over two lines", "W:first\r\nsecond\r\n", "Warning: first\r\nsecond", 0, false},
        {"an internal report", "?=\"*Fatal* - (Internal)\":UDP Select() error -- gone\r\n",
         "Error: \"*Fatal* - (Internal)\":UDP Select() error -- gone", 0, true},
        {"an empty failure", "L:  3%\r\nF:\r\n", "Error: The loader failed without saying why", 3,
         true},
        {"nothing replaces a failure", "F:bad\r\nL: 50%\r\nW:later\r\nF:again\r\nmore\r\n",
         "Error: bad", 0, true},
        {"a failure late in a long output", Percents(0, 100) + Percents(0, 100) + "F:late\r\n",
         "Error: late", 100, true},
        {"an empty line is no code", "L:  5%\r\n\r\n", "Loading OS... 5%", 5, false},
        {"text before any code", "Hello\r\nL:  3%\r\n", "Loading OS... 3%", 3, false},
        {"text after a percent line", "L:  3%\r\nLoaded here\r\n", "Loading OS... 3%", 3, false},
        {"another separator", "L:  3%\r\nL- 90%\r\n", "Loading OS... 3%", 3, false},
        {"no number counts 0", "L: 20%\r\nL:abc\r\n", "Loading OS... 0%", 0, false},
        {"above 100", "L:250%\r\n", "Loading OS... 100%", 100, false},
        {"below 0", "L: 30%\r\nL: -5%\r\n", "Loading OS... 0%", 0, false},
        {"beyond 32 bits", "L:99999999999%\r\n", "Loading OS... 100%", 100, false},
        {"a wait without numbers", "Q:x\r\n", "Segment 1/2 load: Waiting for KDR request... 0/0", 1,
         false},
        {"line ends without CR", "L:  4%\nL:  8%\n", "Loading OS... 8%", 8, false},
        {"a last line without its end", "L:  4%\r\nL:  9%", "Loading OS... 9%", 9, false},
        {"unknown letters", "X:what\r\nL:  2%\r\nZ:\r\n", "Loading OS... 2%", 2, false},
    };
    for (const auto& r : rows) {
        // Pieces of 1, 3 and 7 split lines, and sometimes a CR from its LF, at changing places;
        // size+1 feeds the whole stream in one call. Every split must give the same outcome.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, r.bytes.size() + 1}) {
            SCOPED_TRACE(std::string(r.what) + ", pieces of " + std::to_string(piece));
            const Outcome got = Feed(r.bytes, piece);
            EXPECT_EQ(r.status, got.status);
            EXPECT_EQ(r.progress, got.progress);
            EXPECT_EQ(r.failed, got.failed);
        }
    }
}

TEST(LoaderErr, LinesOfAKindWithoutTextAreIgnored)
{
    // The setup-mode entry runs are given no texts at all.
    const Outcome got = Feed("Q:  0/ 50\r\nP: 10%\r\nL: 50%\r\n", 5, nullptr, nullptr, nullptr);
    // With no texts, the Q, P and L lines change neither the status nor the bar, yet an "F:" line
    // still marks the run failed.
    EXPECT_EQ("", got.status);
    EXPECT_EQ(0u, got.progress);
    EXPECT_FALSE(got.failed);
    EXPECT_TRUE(Feed("L: 50%\r\nF:no run\r\n", 5, nullptr, nullptr, nullptr).failed);
}

TEST(LoaderErr, OnlyChangesMoveTheRevisions)
{
    TLoaderErrParser parser(nullptr, nullptr, kL);
    const std::string same = "L:  5%\r\nL:  5%\r\n";
    parser.Feed(same.data(), static_cast<u32>(same.size()));
    // The first line moves both revisions to 1; the repeated identical line moves neither.
    EXPECT_EQ(1u, parser.StatusRevision());
    EXPECT_EQ(1u, parser.ProgressRevision());
    const std::string next = "W:careful\r\n";
    parser.Feed(next.data(), static_cast<u32>(next.size()));
    // The warning changes only the status, so only its revision moves, while the bar stays at 5.
    EXPECT_EQ(2u, parser.StatusRevision());
    EXPECT_EQ(1u, parser.ProgressRevision());
    // A line still being written is not read until it ends.
    parser.Feed("L: 9", 4);
    // "L: 9" has no line end yet, so it is held back; the status still shows the warning until
    // "%\r\n" arrives.
    EXPECT_EQ(2u, parser.StatusRevision());
    parser.Feed("%\r\n", 3);
    EXPECT_STREQ("Loading OS... 9%", parser.Status().GetPtr());
}

TEST(LoaderErr, LongLinesAndTextsAreCut)
{
    const std::string longLine = "F:" + std::string(5000, 'x') + "\r\n";
    const Outcome one = Feed(longLine, 4096);
    EXPECT_TRUE(one.failed);
    // A line is cut at kMaxLine bytes including its "F:", leaving kMaxLine - 2 of the x's after
    // "Error: ".
    EXPECT_EQ(std::string("Error: ") + std::string(TLoaderErrParser::kMaxLine - 2, 'x'),
              one.status);
    std::string many = "F:start\r\n";
    for (int i = 0; i < 100; ++i)
        many += std::string(100, 'y') + "\r\n";
    const Outcome text = Feed(many, 512);
    // A text built from many lines stops growing at kMaxText; the 7 allows for the "Error: "
    // prefix.
    EXPECT_LE(text.status.size(), TLoaderErrParser::kMaxText + 7);
    EXPECT_EQ(0u, text.status.find("Error: start\r\nyyy"));
}

} // namespace
