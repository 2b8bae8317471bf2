/*
 * Tests directory searches with zFindFile, wildcard matching with zMatNam, and the helpers
 * zFileExists, zCheckPath and OsDiskFreeSpace, each fixture test in a fresh temporary folder. The
 * All helper drains a search into "path|name|size|attributes" strings. It also checks
 * entryFullName for real entries and that a finished search stays finished. Flags choose
 * recursion, per-folder summary entries, folders, hidden entries and dot entries. The third
 * constructor argument decides whether a search error is kept in the object or ends the process.
 */
#include "zfindfile.h"

#include "osdir.h"
#include "oserror.h"
#include "zfile.h"
#include "zucontext.h"
#include "testdir.h"
#include "zutest.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Copies by pointer and length, so the result compares directly with std::string.
std::string Std(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

class ZFind : public testing::Test
{
protected:
    std::string At(const std::string& name) const { return dir + "/" + name; }

    // Fills the file with size 'z' bytes, so each entry's reported size can be checked.
    void Put(const std::string& name, size_t size) const
    {
        int fd = open(At(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string bytes(size, 'z');
        ASSERT_EQ(write(fd, bytes.data(), size), static_cast<ssize_t>(size));
        close(fd);
    }
    // Fails the assertion if the folder already exists.
    void Folder(const std::string& name) const { ASSERT_EQ(mkdir(At(name).c_str(), 0755), 0); }

    // Every entry of a search as "path|name|size|attributes".
    std::vector<std::string> All(const std::string& pattern, u32 flags) const
    {
        // The third argument 0 makes search errors end the process.
        zFindFile search(pattern.c_str(), flags, 0);
        std::vector<std::string> out;
        while (search.Search()) {
            out.push_back(Std(search.entryPath) + "|" + Std(search.entryName) + "|" +
                          std::to_string(search.entrySize) + "|" +
                          std::to_string(search.entryAttributes));
            std::string name = Std(search.entryName);
            // The summary entry "*" and the dot entries are skipped, since they name no single
            // file under the path.
            if (name != "*" && name != "." && name != "..") {
                EXPECT_EQ(Std(search.entryFullName),
                          dir + "/" + Std(search.entryPath) + Std(search.entryName));
            }
        }
        EXPECT_EQ(search.lastError, 0u) << Std(search.errorText);
        EXPECT_EQ(search.Search(), 0u); // stays over
        return out;
    }

    TestDir temp{"zfind"};
    std::string dir = temp.Path();
};

// Directory order is not fixed, so lists are compared sorted.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// '*' matches any run of characters, including an empty one, and '?' matches exactly one. Case is
// ignored, and the whole candidate must be used: "x" fails on "xy". "*.*" also matches names with
// no dot, and "*.txt" fails on "a.txt.bak".
TEST(ZMatNam, Table)
{
    struct Case {
        const char* pattern;
        const char* candidate;
        u32 match;
    };
    const Case cases[] = {
        {"*.*", "README", 1},
        {"*.*", "a.b", 1},
        {"*", "anything.at.all", 1},
        {"a*b", "abcb", 1},
        {"a*b", "ab c", 0},
        {"a*b", "ab", 1},
        {"a?", "a", 0},
        {"a?", "ab", 1},
        {"a?", "abc", 0},
        {"?", "x", 1},
        {"*.LOG", "syslog.log", 1},
        {"SysLog.Log", "SYSLOG.LOG", 1},
        {"*.txt", "a.txt.bak", 0},
        {"*.t?t", "x.tmt", 1},
        {"a*c*e", "abcdcxe", 1},
        {"a*c*e", "abcdcx", 0},
        {"*ab", "aab", 1},
        {"x", "xy", 0},
        {"xy", "x", 0},
        {"Log.0*", "Log.009", 1},
        {"*?", "a", 1}, // a run of '*' and '?' is one star
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zMatNam(c.pattern, c.candidate), c.match) << c.pattern << " ~ " << c.candidate;
    }
}

// An empty pattern or candidate exits with code 3. The message is a regular expression, so '*' is
// escaped.
TEST(ZMatNamDeath, EmptyArgumentsAreInternalErrors)
{
    EXPECT_REPORT_EXIT(zMatNam("", "a"), 3,
                       "zMatNam: Zero pattern = \"\" or candidate = \"a\" size");
    EXPECT_REPORT_EXIT(zMatNam("*", ""), 3,
                       "zMatNam: Zero pattern = \"\\*\" or candidate = \"\" size");
}

// The tree holds plain, hidden and nested files, a hidden folder, and a link named "link" that
// points at "sub".
TEST_F(ZFind, LevelsRecursionAndSummaries)
{
    Put("a.txt", 10);
    Put("b.log", 20);
    Put(".hid", 5);
    Folder("sub");
    Put("sub/c.txt", 7);
    Folder("sub/deeper");
    Put("sub/deeper/d.txt", 1);
    Folder(".hidden");
    Put(".hidden/e.txt", 3);
    ASSERT_EQ(symlink("sub", At("link").c_str()), 0);

    // Recursion with summaries, but without folders or hidden entries handed out.
    std::vector<std::string> got = All(At("*"), zffRecurse | zffSummary);
    // Each folder's entries come together and end with its summary.
    std::map<std::string, std::vector<std::string>> byFolder;
    // Groups consecutive entries by path. A path seen again after another means its entries were
    // split, which fails the assertion.
    std::string current = "?";
    std::vector<std::string> order;
    for (const std::string& e : got) {
        std::string folder = e.substr(0, e.find('|'));
        if (folder != current) {
            ASSERT_EQ(byFolder.count(folder), 0u) << "folder " << folder << " came back";
            order.push_back(folder);
            current = folder;
        }
        byFolder[folder].push_back(e);
    }
    // Root, "sub", "sub/deeper" and ".hidden" are walked, while the link is not followed.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "");
    auto expect = [&](const std::string& folder, std::vector<std::string> files,
                      const std::string& summary) {
        std::vector<std::string>& list = byFolder[folder];
        ASSERT_FALSE(list.empty()) << folder;
        EXPECT_EQ(list.back(), summary) << folder;
        list.pop_back();
        EXPECT_EQ(Sorted(list), Sorted(files)) << folder;
    };
    // The root summary's size is the sum of its listed files, 10 + 20 = 30. ".hid" is neither
    // listed nor counted.
    expect("", {"|a.txt|10|0", "|b.log|20|0"}, "|*|30|2");
    expect("sub/", {"sub/|c.txt|7|0"}, "sub/|*|7|1");
    expect("sub/deeper/", {"sub/deeper/|d.txt|1|0"}, "sub/deeper/|*|1|1");
    // A hidden folder is walked, its hidden-less files shown; the link is not.
    expect(".hidden/", {".hidden/|e.txt|3|0"}, ".hidden/|*|3|1");
    // A folder is visited only after the folder above is done.
    EXPECT_LT(std::find(order.begin(), order.end(), "sub/"),
              std::find(order.begin(), order.end(), "sub/deeper/"));

    // With folders and hidden entries handed out, and a pattern.
    std::vector<std::string> dirs = All(At("*.txt"), zffRecurse | zffDirectories | zffHidden);
    // Folders and the link appear as entries of size 0 whatever the pattern. "*.txt" still filters
    // the files, so ".hid" and "b.log" are absent.
    EXPECT_EQ(Sorted(dirs),
              Sorted({"|.hidden|0|18", "|a.txt|10|0", "|link|0|16", "|sub|0|16", "sub/|c.txt|7|0",
                      "sub/|deeper|0|16", "sub/deeper/|d.txt|1|0", ".hidden/|e.txt|3|0"}));
}

// ".b.txt" needs zffHidden, "sub.txt" needs zffDirectories, and ".dot.txt" needs both.
TEST_F(ZFind, FlatSearchesFilterByKind)
{
    Put("a.txt", 1);
    Put(".b.txt", 2);
    Folder("sub.txt");
    Folder(".dot.txt");

    EXPECT_EQ(Sorted(All(At("*.txt"), 0)), Sorted({"|a.txt|1|0"}));
    EXPECT_EQ(Sorted(All(At("*.txt"), zffHidden)), Sorted({"|a.txt|1|0", "|.b.txt|2|2"}));
    EXPECT_EQ(Sorted(All(At("*.txt"), zffDirectories)), Sorted({"|a.txt|1|0", "|sub.txt|0|16"}));
    EXPECT_EQ(Sorted(All(At("*.txt"), zffDirectories | zffHidden)),
              Sorted({"|a.txt|1|0", "|.b.txt|2|2", "|sub.txt|0|16", "|.dot.txt|0|18"}));
    // The dots need both flags.
    EXPECT_EQ(Sorted(All(At("*"), zffDots)), Sorted({"|a.txt|1|0"}));
    // "." and ".." appear only with zffDots and zffDirectories together.
    EXPECT_EQ(Sorted(All(At("*"), zffDots | zffDirectories)),
              Sorted({"|.|0|16", "|..|0|16", "|a.txt|1|0", "|sub.txt|0|16"}));
    // The dots are not counted.
    zFindFile search(At("*").c_str(), zffDots | zffDirectories | zffSummary, 0);
    std::vector<std::string> names;
    while (search.Search())
        names.push_back(Std(search.entryName));
    // FoundCount counts "a.txt" and "sub.txt", not the dots. The summary "*" comes last.
    EXPECT_EQ(search.FoundCount(), 2u);
    EXPECT_EQ(names.back(), "*");
    EXPECT_EQ(search.entryAttributes, 2u);

    EXPECT_TRUE(All(At("*.none"), zffDirectories | zffHidden).empty());
    // A pattern ending in '/' has an empty name part. It yields no entries and no error, though
    // the "empty" folder does not exist.
    EXPECT_TRUE(All(At("empty") + "/", zffDirectories).empty()); // empty pattern
}

// A name without wildcards is looked up exactly and case-sensitively, even with zffRecurse. A
// wildcard pattern goes through case-blind matching, so "LOG.*" finds "Log.txt".
TEST_F(ZFind, PlainNamesAreLookedUpExactly)
{
    Put("Log.txt", 4);
    EXPECT_EQ(All(At("Log.txt"), 0), std::vector<std::string>{"|Log.txt|4|0"});
    EXPECT_TRUE(All(At("log.txt"), 0).empty());
    EXPECT_TRUE(All(At("LOG.TXT"), zffRecurse).empty());
    EXPECT_EQ(All(At("LOG.*"), 0), std::vector<std::string>{"|Log.txt|4|0"});

    EXPECT_EQ(zFileExists(At("Log.txt").c_str()), 1u);
    EXPECT_EQ(zFileExists(At("log.txt").c_str()), 0u);
    EXPECT_EQ(zFileExists(At("L?g.*").c_str()), 1u);
}

// Only visible plain files count: hidden files, folders and missing names give 0. A missing or
// non-folder step in the path also gives 0 instead of ending the program.
TEST_F(ZFind, FileExistsCountsVisibleFilesOnly)
{
    Put("plain", 1);
    Put(".hidden", 1);
    Folder("folder");
    EXPECT_EQ(zFileExists(At("plain").c_str()), 1u);
    EXPECT_EQ(zFileExists(At(".hidden").c_str()), 0u);
    EXPECT_EQ(zFileExists(At("folder").c_str()), 0u);
    EXPECT_EQ(zFileExists(At("missing").c_str()), 0u);
    // A missing folder on the way does not end the program.
    EXPECT_EQ(zFileExists(At("nowhere/plain").c_str()), 0u);
    EXPECT_EQ(zFileExists(At("plain/below").c_str()), 0u);
    EXPECT_EQ(zFileExists(""), 0u);
    EXPECT_EQ(zFileExists(At("").c_str()), 0u);
}

// With the third argument 1 the failure stays in the object: code 3, and a text quoting the folder
// and pattern. Later calls keep returning 0.
TEST_F(ZFind, SearchErrorsStayInTheObjectWithNoFatal)
{
    zFindFile missing(At("nowhere/*").c_str(), 0, 1);
    EXPECT_EQ(missing.Search(), 0u);
    EXPECT_EQ(missing.lastError, 3u);
    std::string expected =
        "Could not FindFirst while searching the file " + At("nowhere/") + "*\" -- ";
    EXPECT_EQ(Std(missing.errorText).rfind(expected, 0), 0u) << Std(missing.errorText);
    EXPECT_EQ(missing.Search(), 0u);

    // An empty pattern yields nothing, but leaves a non-empty error text.
    zFindFile empty("", 0, 1);
    EXPECT_EQ(empty.Search(), 0u);
    EXPECT_NE(empty.errorText.GetLen(), 0u);
}

// The same missing folder with the third argument 0 ends the process with code 2.
TEST(ZFindDeath, SearchErrorsAreFatalWithoutNoFatal)
{
    EXPECT_REPORT_EXIT(
        {
            zFindFile f("/nonexistent-kdr-zfind/*", 0, 0);
            f.Search();
        },
        2, "Could not FindFirst while searching the file /nonexistent-kdr-zfind/\\*\" -- ");
}

// The walk is left unfinished after three entries, so the object is destroyed with the search
// still under way.
TEST_F(ZFind, AbandonedSearchFreesItsLevels)
{
    Folder("a");
    Folder("a/b");
    Folder("a/c");
    Put("a/b/x", 1);
    zFindFile search(At("*").c_str(), zffRecurse | zffDirectories, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(search.Search(), 1u);
}

TEST_F(ZFind, EntryTimeIsTheLocalLastWriteTime)
{
    Put("t", 1);
    tm when{};
    when.tm_year = 2009 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 4; // a Sunday
    when.tm_hour = 13;
    when.tm_min = 14;
    when.tm_sec = 15;
    // -1 lets mktime decide whether daylight saving applies.
    when.tm_isdst = -1;
    // Access and modification times both get 120000000 ns, which entryTime must show as 120
    // milliseconds.
    timespec times[2] = {{mktime(&when), 120000000}, {mktime(&when), 120000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, At("t").c_str(), times, 0), 0);

    zFindFile search(At("t").c_str(), 0, 0);
    ASSERT_EQ(search.Search(), 1u);
    const zTimeRec& r = search.entryTime;
    EXPECT_EQ(r.day, 4u);
    EXPECT_EQ(r.month, 1u);
    EXPECT_EQ(r.year, 2009u);
    EXPECT_EQ(r.weekday, 0u);
    EXPECT_EQ(r.hour, 13u);
    EXPECT_EQ(r.minute, 14u);
    EXPECT_EQ(r.second, 15u);
    EXPECT_EQ(r.milliseconds, 120u);
    EXPECT_EQ(r.zone, static_cast<u32>(zuContext->zoneMinutes));
}

// zCheckPath returns an empty string for an acceptable path, or else the reason it refuses. The
// second argument decides which kinds of entry pass, while the third argument here decides whether
// a blank is allowed.
TEST_F(ZFind, CheckPathTable)
{
    Put("image.xmd", 10);
    Put(".hidden.xmd", 10);
    Put("readonly.xmd", 10);
    ASSERT_EQ(chmod(At("readonly.xmd").c_str(), 0444), 0);
    Put("with blank (1).xmd", 10);
    Folder("folder");
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0644), 0);

    struct Case {
        std::string path;
        u32 allowed;
        u32 extra;
        std::string reason;
    };
    const Case cases[] = {
        {"", 0x21, 1, "Empty file name"},
        {At("image.xmd"), 0x21, 1, ""},
        {At("image.xmd"), 0x20, 0, ""},
        {At("missing.xmd"), 0x21, 1, "No such file"},
        {At(".hidden.xmd"), 0x21, 1, "File is marked as Hidden"},
        {At(".hidden.xmd"), 0x23, 1, ""},
        {At("readonly.xmd"), 0x21, 1, ""},
        {At("readonly.xmd"), 0x20, 1, "File is marked as Read-only"},
        {At("fifo"), 0x21, 1, "File is marked as System"},
        {At("fifo"), 0x25, 1, ""},
        {At("with blank (1).xmd"), 0x21, 1, ""},
        {At("with blank (1).xmd"), 0x21, 0, "Bad char ' ' in the file path or name"},
        {At("a*.xmd"), 0x21, 1, "Bad char '*' in the file path or name"},
        {At("a\tb"), 0x21, 1, "Bad char '\t' in the file path or name"},
        {At("image."), 0x21, 1, "Empty extension (dot without extension)"},
        {"./image.xmd", 0x21, 1, "Empty file name with non-empty extension"},
        {At("folder"), 0x21, 1, "Same directory name found"},
        {At("folder/"), 0x21, 1, "File name string must NOT ends with '/' char"},
        {At("folder/"), 0x10, 0, ""},
        {At("folder"), 0x10, 0, "Path string must ends with '/' char"},
        {At("image.xmd/"), 0x10, 0, "No such directory"},
        {At("nofolder/"), 0x10, 0, "No such file"},
        {At("name:with~marks@&!-_`.xmd"), 0x21, 0, "No such file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Std(zCheckPath(c.path.c_str(), c.allowed, c.extra)), c.reason) << c.path;

    // A missing folder on the way makes the search's own error text the reason.
    std::string reason = Std(zCheckPath(At("nofolder/image.xmd").c_str(), 0x21, 1));
    EXPECT_EQ(reason.rfind("Could not FindFirst while searching the file ", 0), 0u) << reason;
}

TEST_F(ZFind, FilesBeingWrittenAreVisible)
{
    // Linux has no hidden attribute to set while a file is written.
    zFile f(At("busy.log").c_str(), zfCreate | zfWrite);
    // A file held open for writing by zFile is still found.
    EXPECT_EQ(zFileExists(At("busy.log").c_str()), 1u);
}

// The total is taken from the folder holding the path, so a file in it and a name not yet made
// both report the same total.
TEST_F(ZFind, FreeSpaceOfTheFolderHoldingAPath)
{
    Put("f", 1);
    u64 free1 = 0, total1 = 0, free2 = 0, total2 = 0;
    ASSERT_TRUE(OsDiskFreeSpace(dir.c_str(), &free1, &total1));
    ASSERT_TRUE(OsDiskFreeSpace(At("f").c_str(), &free2, &total2));
    ASSERT_TRUE(OsDiskFreeSpace(At("not-yet").c_str(), &free2, &total2));
    EXPECT_GT(total1, 0u);
    EXPECT_LE(free1, total1);
    EXPECT_EQ(total1, total2);
    // A missing folder on the way fails, and OsGetLastError then gives 3.
    EXPECT_FALSE(OsDiskFreeSpace(At("nowhere/x").c_str(), &free2, &total2));
    EXPECT_EQ(OsGetLastError(), 3u);
}

} // namespace
