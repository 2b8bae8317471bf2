// Character and line reading of files, and the script-line reader.
#include "testdir.h"
#include "zlinefile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

struct FileFixture : testing::Test {
    TestDir dir{"linefile"};
    // Writes in binary mode so that "\r" and zero bytes reach the file unchanged.
    std::string Write(const std::string& bytes)
    {
        std::string path = dir.Path() + "/f.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Collects lines until ReadLn returns 0.
    std::vector<std::string> ReadLines(const std::string& bytes)
    {
        zLineFile f(Write(bytes).c_str(), zfRead);
        std::vector<std::string> lines;
        zString line;
        while (f.ReadLn(line))
            lines.push_back(str(line));
        return lines;
    }
};

typedef std::vector<std::string> Lines;

TEST_F(FileFixture, LineEnds)
{
    // "\r\n" is one line end, but "\n\r" is two, hence the empty lines. A "\r" or "\n" on its own
    // also ends a line. A last line without an end still counts, and an empty file yields no
    // lines.
    EXPECT_EQ(ReadLines("a\r\nb\r\n"), (Lines{"a", "b"}));
    EXPECT_EQ(ReadLines("a\n\rb\n\r"), (Lines{"a", "", "b", ""}));
    EXPECT_EQ(ReadLines("a\rb\nc"), (Lines{"a", "b", "c"}));
    EXPECT_EQ(ReadLines("last"), (Lines{"last"}));
    EXPECT_EQ(ReadLines(""), (Lines{}));
    EXPECT_EQ(ReadLines("\n\n"), (Lines{"", ""}));
    // A zero byte ends a line; on its own it is an empty line, unless it is
    // the last byte of the file.
    EXPECT_EQ(ReadLines(std::string("a\0b", 3)), (Lines{"a", "b"}));
    EXPECT_EQ(ReadLines(std::string("a\n\0b", 4)), (Lines{"a", "", "b"}));
    EXPECT_EQ(ReadLines(std::string("a\n\0", 3)), (Lines{"a"}));
}

TEST_F(FileFixture, LongLinesAndCounters)
{
    // The 3000-character line must come back whole from a single ReadLn.
    std::string longLine(3000, 'x');
    zLineFile f(Write("ab\r\n" + longLine + "\r\n").c_str(), zfRead);
    zString line;
    ASSERT_EQ(f.ReadLn(line), 1u);
    EXPECT_EQ(f.LineCount(), 1u);
    // LastLineEnd gives 0 after the first line, and after the second it gives 4, the offset where
    // the long line starts.
    EXPECT_EQ(f.LastLineEnd(), 0u);
    ASSERT_EQ(f.ReadLn(line), 1u);
    EXPECT_EQ(str(line), longLine);
    EXPECT_EQ(f.LastLineEnd(), 4u);
    EXPECT_EQ(f.ReadLn(line), 0u);
    // The size is 2 + 2 + 3000 + 2 = 3006 bytes.
    EXPECT_EQ(f.GetSize(), 3006u);
}

TEST_F(FileFixture, CharactersAndPeek)
{
    zLineFile f(Write("xy").c_str(), zfRead);
    // PeekChr returns the next byte without moving. At the end both calls return 0 and Position
    // stays at 2.
    EXPECT_EQ(f.PeekChr(), 'x');
    EXPECT_EQ(zFileGetChr(f), 'x');
    EXPECT_EQ(f.PeekChr(), 'y');
    EXPECT_EQ(zFileGetChr(f), 'y');
    EXPECT_EQ(f.Position(), 2u);
    EXPECT_EQ(f.PeekChr(), 0);
    EXPECT_EQ(zFileGetChr(f), 0);
    EXPECT_EQ(f.Position(), 2u);
}

TEST_F(FileFixture, ScriptLinesLoseRemarksAndIndentation)
{
    // The first line loses its remark from ';' and its trailing spaces, while raw keeps the line
    // as read, and the tab indentation is dropped from "\tATX". Blank, remark-only and
    // whitespace-only lines are skipped, so the third call finds the end and returns 0. Passing
    // nullptr for raw is allowed.
    zLineFile f(Write("ATS1=2 ; set it\r\n\tATX\r\n\r\n; a remark only\r\n   \t\r\n").c_str(),
                zfRead);
    zString line, raw;
    ASSERT_EQ(zFileReadCfgLine(f, line, ';', &raw), 1u);
    EXPECT_EQ(str(line), "ATS1=2");
    EXPECT_EQ(str(raw), "ATS1=2 ; set it");
    ASSERT_EQ(zFileReadCfgLine(f, line, ';', nullptr), 1u);
    EXPECT_EQ(str(line), "ATX");
    EXPECT_EQ(zFileReadCfgLine(f, line, ';', &raw), 0u);
}

} // namespace
