/*
 * Tests the zFile cached file class against the real file system. Each fixture test gets a fresh
 * temporary folder, prepares or inspects files there with raw POSIX calls, and compares that with
 * what zFile reports or leaves on disk. The tests cover unique-name counting, open dispositions
 * and their error codes and texts, the read and write cache windows, appends and line ends, text
 * translation, path creation, sharing, delete-on-close and file times. With zfNoFatal a failure is
 * kept in lastError and errorText. Without it, the death tests expect the process to exit with a
 * report.
 */
#include "zfile.h"

#include "oserror.h"
#include "zucontext.h"
#include "testdir.h"
#include "zutest.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Copies by pointer and length, so embedded zero bytes survive and the result can be compared with
// std::string in expectations.
std::string Std(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// Every test works in a fresh folder of its own, removed afterwards.
class ZFile : public testing::Test
{
protected:
    // Names may hold slashes to reach subfolders of the test folder.
    std::string At(const std::string& name) const { return dir + "/" + name; }

    // Writes through a descriptor of its own, bypassing zFile, and O_TRUNC replaces any earlier
    // content. A failed ASSERT here returns only from this helper, and the calling test goes on.
    void Put(const std::string& name, const std::string& bytes) const
    {
        int fd = open(At(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    // What the file holds, read through a descriptor of our own.
    std::string Get(const std::string& name) const
    {
        std::string bytes;
        int fd = open(At(name).c_str(), O_RDONLY | O_CLOEXEC);
        // Returns a marker instead of failing, so an expectation on a missing file shows a
        // readable value.
        if (fd < 0)
            return "<missing>";
        char buf[65536];
        ssize_t n;
        // Stops at end of file or on a read error, returning whatever was gathered.
        while ((n = read(fd, buf, sizeof buf)) > 0)
            bytes.append(buf, static_cast<size_t>(n));
        close(fd);
        return bytes;
    }

    // True for any entry stat accepts, folders included.
    bool Exists(const std::string& name) const
    {
        struct stat st;
        return stat(At(name).c_str(), &st) == 0;
    }

    // Members are built in declaration order, so temp must stay above dir, which reads
    // temp.Path().
    TestDir temp{"zfile"};
    std::string dir = temp.Path();
};

struct NameCase {
    const char* name;
    const char* next; // nullptr: no candidate left
};

// The extension counts as three places in 0-9 then A-Z, with carry: "009" goes to "00A" and "00Z"
// carries to "010". Lowercase "zz" carries like "ZZ". A name without an extension gets ".001", and
// a dot in a folder name is ignored. "ZZZ" and an empty extension have no successor, so the
// function returns 0.
TEST(ZFileNames, UniqueExtensionCounts)
{
    const NameCase cases[] = {
        {"Log.000", "Log.001"}, {"Log.009", "Log.00A"}, {"Log.00Z", "Log.010"},
        {"Log.0ZZ", "Log.100"}, {"Log.0zz", "Log.100"}, {"a.log", "a.loh"},
        {"a.lo-", "a.lo1"},     {"Log", "Log.001"},     {"/var/x.d/Log", "/var/x.d/Log.001"},
        {"Log.ZZZ", nullptr},   {"Log.", nullptr},
    };
    for (const NameCase& c : cases) {
        // Preset so a wrong output would show; the output is checked only when 1 is returned.
        zString next("unchanged");
        u32 found = zUniqueExtName(next, c.name);
        if (c.next) {
            EXPECT_EQ(found, 1u) << c.name;
            EXPECT_EQ(Std(next), c.next) << c.name;
        } else {
            EXPECT_EQ(found, 0u) << c.name;
        }
    }
}

// The part after the last '_' before the extension counts in the same digits but grows in width:
// "a_Z" becomes "a_10" and "a_1Z" becomes "a_20". A name without such a part, or with the
// five-place "x_12345", gets "_0" appended. Underscores and dots in folder names are ignored.
TEST(ZFileNames, UniqueSuffixCounts)
{
    const NameCase cases[] = {
        {"a.log", "a_0.log"},
        {"a_0.log", "a_1.log"},
        {"a_9", "a_A"},
        {"a_y", "a_Z"},
        {"a_Z", "a_10"},
        {"a_ZZ", "a_100"},
        {"a_1Z", "a_20"},
        {"a_Z9Z", "a_ZA0"},
        {"a_", "a_0"},
        {"x_12345", "x_12345_0"},
        {"/d_1/f.txt", "/d_1/f_0.txt"},
        {"/d.x/f", "/d.x/f_0"},
        {"a_ZZZ.log", nullptr},
    };
    for (const NameCase& c : cases) {
        zString next;
        u32 found = zUniqueSuffixName(next, c.name);
        if (c.next) {
            EXPECT_EQ(found, 1u) << c.name;
            EXPECT_EQ(Std(next), c.next) << c.name;
        } else {
            EXPECT_EQ(found, 0u) << c.name;
        }
    }
}

TEST_F(ZFile, CreateUniqueNeverOverwrites)
{
    Put("a.log", "old");
    {
        // "a.log" exists, so zfCreateFree with zfUniqueExt creates the next extension name, and
        // Name() reports the name actually used.
        zFile f(At("a.log").c_str(), zfCreateFree | zfUniqueExt | zfWrite);
        EXPECT_EQ(Std(f.Name()), At("a.loh"));
        f.Write("new", 3);
    }
    EXPECT_EQ(Get("a.loh"), "new");
    // Each file is closed at the end of its iteration but stays on disk, so the second open skips
    // "a_0.log" and takes "a_1.log".
    for (const char* expected : {"a_0.log", "a_1.log"}) {
        zFile f(At("a.log").c_str(), zfCreateFree | zfUniqueSuffix | zfWrite);
        EXPECT_EQ(Std(f.Name()), At(expected));
    }
    EXPECT_EQ(Get("a.log"), "old");

    // When the extension cannot count further the suffix takes over.
    Put("b.zz", "");
    zFile f(At("b.zz").c_str(), zfCreateFree | zfUniqueExt | zfUniqueSuffix | zfWrite);
    EXPECT_EQ(Std(f.Name()), At("b_0.zz"));

    Put("c_ZZZ.log", "");
    // "ZZZ" has no next suffix, so no name can be made. With zfNoFatal the object stays closed
    // with code 80 and the text.
    zFile none(At("c_ZZZ.log").c_str(), zfCreateFree | zfUniqueSuffix | zfWrite | zfNoFatal);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_EQ(none.lastError, 80u);
    EXPECT_EQ(Std(none.errorText).rfind("Could not create unique file \"", 0), 0u)
        << Std(none.errorText);
}

// zfCreate and zfOpenAndTruncate both empty an existing file, while zfOpenOrCreate keeps it and
// starts at position 0.
TEST_F(ZFile, DispositionsAndTheirErrors)
{
    Put("x", "12345");
    {
        zFile f(At("x").c_str(), zfCreate | zfWrite);
        EXPECT_EQ(f.Size(), 0u);
    }
    EXPECT_EQ(Get("x"), "");
    Put("x", "12345");
    {
        zFile f(At("x").c_str(), zfOpenAndTruncate | zfWrite);
        EXPECT_EQ(f.Size(), 0u);
    }
    EXPECT_EQ(Get("x"), "");
    Put("x", "12345");
    {
        zFile f(At("x").c_str(), zfOpenOrCreate | zfRead | zfWrite);
        EXPECT_EQ(f.Size(), 5u);
        EXPECT_EQ(f.Position(), 0u);
        f.Write("ab", 2);
    }
    // The two bytes written at position 0 overwrite "12" and leave the rest: "ab345".
    EXPECT_EQ(Get("x"), "ab345");

    struct ErrorCase {
        const char* name;
        u32 mode;
        u32 code;
        const char* text;
    };
    // Each case gives the expected lastError and the start of errorText. The loop also requires
    // the quoted full path followed by the " -- " separator.
    const ErrorCase cases[] = {
        {"missing", zfRead, 2, "Could not open file \""},
        {"missing", zfOpen | zfWrite, 2, "Could not open file \""},
        {"missing", zfOpenAndTruncate | zfWrite, 2, "Could not open-and-truncate file \""},
        {"nodir/missing", zfRead, 3, "Could not open file \""},
        {"nodir/new", zfCreate | zfWrite, 3, "Could not create file \""},
        {"x", zfCreateFree | zfWrite, 80, "Could not create-free file \""},
        {"sub", zfCreate | zfWrite, 5, "Could not create file \""}, // a folder
    };
    // Makes "sub" a folder, so creating a file of that name must fail.
    ASSERT_EQ(mkdir(At("sub").c_str(), 0755), 0);
    for (const ErrorCase& c : cases) {
        zFile f(At(c.name).c_str(), c.mode | zfNoFatal);
        EXPECT_FALSE(f.IsOpen()) << c.name;
        EXPECT_EQ(f.lastError, c.code) << c.name;
        EXPECT_EQ(Std(f.errorText).rfind(c.text, 0), 0u) << Std(f.errorText);
        EXPECT_NE(Std(f.errorText).find(At(c.name) + "\" -- "), std::string::npos)
            << Std(f.errorText);
    }

    // Only a nonzero code and a non-empty text are required for an empty name.
    zFile empty("", zfRead | zfNoFatal);
    EXPECT_FALSE(empty.IsOpen());
    EXPECT_NE(empty.lastError, 0u);
    EXPECT_NE(empty.errorText.GetLen(), 0u);
}

// The content is one byte longer than the 5120-byte load window, so the first Read caches bytes 0
// to 5119 and the last byte stays on disk.
TEST_F(ZFile, CachedReadsLoadWindowsOfTheLoadSize)
{
    std::string content(5121, 0);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    Put("r", content);
    zFile f(At("r").c_str(), zfRead);
    char buf[8000];
    ASSERT_EQ(f.Read(buf, 10), 10u);

    // Change the file behind the object: the first window (5120 bytes) is
    // already cached, the last byte is not.
    int fd = open(At("r").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "#", 1, 100), 1);
    ASSERT_EQ(pwrite(fd, "!", 1, 5120), 1);
    close(fd);

    // Returns the remaining 5121 - 10 = 5111 bytes. Bytes 100 and 5119 come from the cache with
    // their old values, and byte 5120 is loaded after the change, so it reads '!'.
    EXPECT_EQ(f.Read(buf + 10, sizeof buf - 10), 5111u);
    EXPECT_EQ(buf[100], content[100]);
    EXPECT_EQ(buf[5119], content[5119]);
    EXPECT_EQ(buf[5120], '!');
    // At end of file, and for a zero-length request, Read returns 0.
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_EQ(f.Read(buf, 0), 0u);

    // A seek back inside the window is served from the cache.
    f.Seek(5120);
    ASSERT_EQ(f.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], '!');
    // Byte 20 was never changed on disk, so this checks the value and that Position advances by
    // one to 21.
    f.Seek(20);
    ASSERT_EQ(f.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], content[20]);
    EXPECT_EQ(f.Position(), 21u);
}

// Writes stay in the cache until something forces them out.
TEST_F(ZFile, SeekOutsideTheWindowWritesTheOldWindowFirst)
{
    zFile f(At("w").c_str(), zfCreate | zfWrite);
    f.Write(std::string(100, 'A').data(), 100);
    EXPECT_EQ(Get("w"), ""); // still in the cache

    // Seeking 100000 bytes past the end touches nothing on disk. The next write away from the
    // cached window flushes the old window first, and Size then covers 100000 + 10 = 100010.
    f.Seek(100000);
    EXPECT_EQ(Get("w"), ""); // a seek alone writes nothing
    f.Write("BBBBBBBBBB", 10);
    EXPECT_EQ(Get("w"), std::string(100, 'A'));
    EXPECT_EQ(f.Size(), 100010u);

    // Close writes the pending bytes, and the gap between byte 100 and byte 100000 reads back as
    // zero bytes.
    f.Close(1);
    std::string all = Get("w");
    ASSERT_EQ(all.size(), 100010u);
    EXPECT_EQ(all.substr(0, 100), std::string(100, 'A'));
    EXPECT_EQ(all.substr(100, 99900), std::string(99900, '\0'));
    EXPECT_EQ(all.substr(100000), "BBBBBBBBBB");
}

// Exactly ZFILE_CACHE_SIZE bytes fill the cache without any disk write. One more byte pushes the
// full cache out, while "y" stays cached until Flush.
TEST_F(ZFile, WritesFillTheWholeCacheBeforeTheyGoOut)
{
    zFile f(At("w").c_str(), zfCreate | zfWrite);
    std::string block(ZFILE_CACHE_SIZE, 'x');
    f.Write(block.data(), ZFILE_CACHE_SIZE);
    EXPECT_EQ(Get("w").size(), 0u);
    f.Write("y", 1);
    EXPECT_EQ(Get("w"), block);
    f.Flush();
    EXPECT_EQ(Get("w"), block + "y");
}

// Random reads, writes and seeks against a plain model of the file, with
// both cache parameter sets and the pre-load mode.
TEST_F(ZFile, MixedOperationsMatchAModel)
{
    // mode is added to the open flags, and preLoad and loadSize go to SetCachePrm.
    struct Variant {
        u32 mode;
        u32 preLoad;
        u32 loadSize;
    };
    const Variant variants[] = {
        {0, 0, 5120},
        {zfPreLoad, 0, 5120},
        {zfPreLoad | zfRandomAccess, 700, 3000},
        {0, 100, 32768},
    };
    // The fixed seed makes every run repeat the same steps, so a reported step number can be
    // reproduced.
    std::mt19937 random(7);
    int round = 0;
    for (const Variant& v : variants) {
        std::string name = "m" + std::to_string(round++);
        // The model starts as the same 50000 random bytes that are written to the file.
        std::string model(50000, 0);
        for (char& c : model)
            c = static_cast<char>(random());
        Put(name, model);
        zFile f(At(name).c_str(), zfOpen | zfRead | zfWrite | v.mode);
        f.SetCachePrm(v.preLoad, v.loadSize);
        u64 position = 0;
        for (int step = 0; step < 3000; ++step) {
            u32 what = random() % 3;
            // About one operation in three uses a count up to 39999, larger than every load size
            // here. The others stay below 300.
            u32 count = random() % 3 == 0 ? random() % 40000 : random() % 300;
            if (what == 0) {
                // Seeks may land up to 999 bytes past the model's end. A later write there grows
                // the model with zero bytes, as the file's gap must read back.
                position = random() % (model.size() + 1000);
                f.Seek(position);
            } else if (what == 1) {
                std::string bytes(count, 0);
                for (char& c : bytes)
                    c = static_cast<char>(random());
                f.Write(bytes.data(), count);
                if (model.size() < position + count)
                    model.resize(position + count, 0);
                model.replace(position, count, bytes);
                position += count;
            } else {
                // One extra byte keeps the buffer non-empty when count is 0.
                std::vector<char> buf(count + 1);
                u32 got = f.Read(buf.data(), count);
                // A read at or past the end yields 0. Otherwise it yields what remains, capped by
                // count: for example, position 49990 with count 300 on 50000 bytes gives 10.
                u64 expected =
                    position >= model.size() ? 0 : std::min<u64>(count, model.size() - position);
                ASSERT_EQ(got, expected) << name << " step " << step;
                for (u32 i = 0; i < got; ++i)
                    ASSERT_EQ(buf[i], model[position + i])
                        << name << " step " << step << " byte " << position + i;
                position += got;
            }
            ASSERT_EQ(f.Position(), position);
            ASSERT_EQ(f.Size(), std::max<u64>(model.size(), 50000));
        }
        // After Close the file on disk must match the model byte for byte.
        f.Close(1);
        std::string file = Get(name);
        ASSERT_EQ(file.size(), model.size()) << name;
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(file[i], model[i]) << name << " byte " << i;
    }
}

// Append opens at the end, so Position is 3. WriteLn adds "\r\n", and LastLineEnd is the position
// after that line end: 3 + 1 + 2 = 6, then 6 + 2 + 2 = 10.
TEST_F(ZFile, AppendCountsLinesAndTheirEnds)
{
    Put("log", "abc");
    {
        zFile f(At("log").c_str(), zfOpenOrCreate | zfNoFatal | zfCreatePath | zfAppend | zfWrite);
        ASSERT_EQ(f.lastError, 0u);
        EXPECT_EQ(f.Position(), 3u);
        f.WriteLn("x");
        EXPECT_EQ(f.LineCount(), 1u);
        EXPECT_EQ(f.LastLineEnd(), 6u);
        f.WriteLn("yz");
        EXPECT_EQ(f.LineCount(), 2u);
        EXPECT_EQ(f.LastLineEnd(), 10u);
    }
    EXPECT_EQ(Get("log"), "abcx\r\nyz\r\n");

    // Append creates a missing file too.
    {
        // zfAppend alone with zfWrite also creates a missing file. An empty WriteLn writes only
        // the line end.
        zFile f(At("new.log").c_str(), zfAppend | zfWrite);
        f.WriteLn("");
    }
    EXPECT_EQ(Get("new.log"), "\r\n");
}

// Every output byte goes through the table: 'a' becomes 'b' and '\n' becomes '|', while '\r' maps
// to itself. "abc" plus the line end thus writes the five bytes "bbc\r|".
TEST_F(ZFile, WriteLnTranslatesThroughTheTextTable)
{
    u8 table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<u8>(i);
    table['a'] = 'b';
    table['\n'] = '|';
    // The table is shared context state, so it must be reset before later tests write.
    zuContext->textTable = table;
    {
        zFile f(At("t").c_str(), zfCreate | zfWrite);
        f.WriteLn("abc");
        EXPECT_EQ(f.LastLineEnd(), 5u);
    }
    zuContext->textTable = nullptr;
    EXPECT_EQ(Get("t"), "bbc\r|");
}

TEST_F(ZFile, CreatePathMakesTheMissingFolders)
{
    {
        zFile f(At("one/two/three/SysLog.log").c_str(),
                zfCreate | zfNoFatal | zfCreatePath | zfWrite);
        EXPECT_EQ(f.lastError, 0u) << Std(f.errorText);
        EXPECT_TRUE(f.IsOpen());
        // Once the folders are made, the zfCreatePath bit is cleared from Mode().
        EXPECT_EQ(f.Mode() & zfCreatePath, 0u);
        f.WriteLn("up");
    }
    EXPECT_EQ(Get("one/two/three/SysLog.log"), "up\r\n");

    // A file where a folder should be: the folder cannot be made.
    Put("plain", "");
    // "plain" is a file, so "plain/sub" cannot be made. The text names both the folder and the
    // file.
    zFile f(At("plain/sub/x.log").c_str(), zfCreate | zfNoFatal | zfCreatePath | zfWrite);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.lastError, 3u);
    std::string expected = "Could not create path \"" + At("plain/sub") +
                           "\" while file open file \"" + At("plain/sub/x.log") + "\" -- ";
    EXPECT_EQ(Std(f.errorText).rfind(expected, 0), 0u) << Std(f.errorText);

    // Without the flag nothing is created.
    zFile g(At("four/x.log").c_str(), zfCreate | zfNoFatal | zfWrite);
    // Without zfCreatePath a missing folder fails the open with code 3, and no folder is made.
    EXPECT_EQ(g.lastError, 3u);
    EXPECT_FALSE(Exists("four"));
}

// A write on an object opened only for reading fails with code 12. After Close the file still
// holds its old content.
TEST_F(ZFile, WriteWithoutWriteAccessIsRefused)
{
    Put("ro", "keep");
    zFile f(At("ro").c_str(), zfRead | zfNoFatal);
    f.Write("xx", 2);
    EXPECT_EQ(f.lastError, 12u);
    EXPECT_EQ(Std(f.errorText).rfind("Could not write file \"" + At("ro") + "\" -- ", 0), 0u)
        << Std(f.errorText);
    f.Close(1);
    EXPECT_EQ(Get("ro"), "keep");
}

// Two readers may share the file. Any case with write access on either side refuses the second
// open with code 32.
TEST_F(ZFile, OnlyReadersShareAFile)
{
    Put("s", "shared");
    struct ShareCase {
        u32 first;
        u32 second;
        bool shared;
    };
    const ShareCase cases[] = {
        {zfRead, zfRead, true},
        {zfRead, zfOpen | zfWrite, false},
        {zfOpen | zfWrite, zfRead, false},
        {zfOpen | zfRead | zfWrite, zfOpenOrCreate | zfWrite, false},
        {zfRead, zfCreate | zfWrite, false},
        {zfRead, zfAppend | zfWrite, false},
    };
    for (const ShareCase& c : cases) {
        // first stays open while second opens. Both close at the end of each iteration, so the
        // cases do not affect each other.
        zFile first(At("s").c_str(), c.first);
        zFile second(At("s").c_str(), c.second | zfNoFatal);
        EXPECT_EQ(second.IsOpen(), c.shared) << c.first << " " << c.second;
        EXPECT_EQ(second.lastError, c.shared ? 0u : 32u) << c.first << " " << c.second;
    }
    // A refused create left the file as it was.
    EXPECT_EQ(Get("s"), "shared");
    // Closed, the file can be opened for writing again.
    zFile again(At("s").c_str(), zfOpen | zfWrite | zfNoFatal);
    EXPECT_TRUE(again.IsOpen());
}

// Flush makes the data visible while the file is open, and Close then removes the file.
TEST_F(ZFile, DeleteOnCloseRemovesTheFileAtClose)
{
    zFile f(At("tmp").c_str(), zfCreate | zfWrite | zfDeleteOnClose);
    f.Write("abc", 3);
    f.Flush();
    EXPECT_EQ(Get("tmp"), "abc");
    f.Close(1);
    EXPECT_FALSE(Exists("tmp"));
    f.Close(1); // a second close does nothing
}

// The first Read of 100 bytes loads the first 5120-byte window.
TEST_F(ZFile, ReadThatFailsMidwayKeepsWhatWasCopied)
{
    Put("r", std::string(6000, 'r'));
    zFile f(At("r").c_str(), zfRead | zfNoFatal);
    char buf[6000];
    ASSERT_EQ(f.Read(buf, 100), 100u);
    // Put a folder behind the object's descriptor: the next load fails.
    std::string self = At("r");
    // Finds zFile's descriptor by matching /proc/self/fd links against the file's path. If several
    // match, the last one wins.
    int target = -1;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = readdir(fds)) {
        char link[4096];
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, n) == self)
            target = atoi(e->d_name);
    }
    closedir(fds);
    ASSERT_GE(target, 0);
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Puts a folder on the same descriptor number, so the next load from it fails.
    ASSERT_EQ(dup3(folder, target, O_CLOEXEC), target);
    close(folder);

    // The 5120 - 100 = 5020 bytes left in the cached window are copied before loading the next
    // window fails.
    EXPECT_EQ(f.Read(buf, 6000), 5020u);
    EXPECT_NE(f.lastError, 0u);
    EXPECT_EQ(Std(f.errorText).rfind("Could not LoadCache file \"", 0), 0u) << Std(f.errorText);
    // After the failed load, further reads return 0.
    EXPECT_EQ(f.Read(buf, 10), 0u);
}

TEST_F(ZFile, SetFTimeSetsTheLastWriteTime)
{
    zFile f(At("t").c_str(), zfCreate | zfWrite);
    f.Write("x", 1);
    zTimeRec when{};
    when.day = 5;
    when.month = 1;
    when.year = 2009;
    when.hour = 14;
    when.minute = 5;
    when.second = 9;
    when.milliseconds = 250;
    // A pending time is applied to the file's last write time by the next flush.
    f.pendingTime = when;
    f.Flush();
    ASSERT_EQ(f.lastError, 0u) << Std(f.errorText);

    // Reads the modification time back as local broken-down time, the form in which the fields
    // were given.
    auto local = [&] {
        struct stat st;
        stat(At("t").c_str(), &st);
        tm parts;
        localtime_r(&st.st_mtim.tv_sec, &parts);
        return parts;
    };
    tm t = local();
    EXPECT_EQ(t.tm_year + 1900, 2009);
    EXPECT_EQ(t.tm_mon + 1, 1);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 14);
    EXPECT_EQ(t.tm_min, 5);
    EXPECT_EQ(t.tm_sec, 9);

    // All-ones fields keep the file's own values. (The pending time would be
    // applied again by the closing flush.)
    f.pendingTime.year = 0;
    // Fields set to all ones keep the file's current values. Here only the year and minute are
    // replaced, and the day, hour and second set earlier remain.
    zTimeRec keep{};
    keep.day = 0xFFFFFFFF;
    keep.month = 0xFFFFFFFF;
    keep.year = 2011;
    keep.hour = 0xFFFFFFFF;
    keep.minute = 30;
    keep.second = 0xFFFFFFFF;
    keep.milliseconds = 0;
    f.SetFTime(keep);
    f.Close(1);
    t = local();
    EXPECT_EQ(t.tm_year + 1900, 2011);
    EXPECT_EQ(t.tm_mon + 1, 1);
    EXPECT_EQ(t.tm_mday, 5);
    EXPECT_EQ(t.tm_hour, 14);
    EXPECT_EQ(t.tm_min, 30);
    EXPECT_EQ(t.tm_sec, 9);

    zFile g(At("t").c_str(), zfOpen | zfWrite | zfNoFatal);
    zTimeRec bad{};
    bad.day = 31;
    bad.month = 2;
    bad.year = 2010;
    bad.hour = 1;
    bad.minute = 2;
    bad.second = 3;
    // The day does not exist in that month, so the conversion fails with code 87 and a text that
    // quotes the time.
    g.SetFTime(bad);
    EXPECT_EQ(g.lastError, 87u);
    EXPECT_EQ(
        Std(g.errorText).rfind("Could not SystemTimeToFileTime for 01:02:03 31-2-2010  file \"", 0),
        0u)
        << Std(g.errorText);
}

// EXPECT_REPORT_EXIT takes a regular expression, hence the escaped '*'. Failed opens exit with
// code 2 and bad mode combinations with code 3, even under zfNoFatal.
TEST(ZFileDeath, FailuresWithoutNoFatalEndTheProcess)
{
    EXPECT_REPORT_EXIT(zFile("/nonexistent-kdr-zfile/a.log", zfRead), 2,
                       "\\*Fatal\\* - Could not open file \"/nonexistent-kdr-zfile/a.log\" -- ");
    EXPECT_REPORT_EXIT(zFile("/nonexistent-kdr-zfile/a.log", zfCreate | zfUniqueExt | zfWrite), 3,
                       "Bad open/create file \"/nonexistent-kdr-zfile/a.log\" modes combination "
                       "\"00020082h");
    EXPECT_REPORT_EXIT(zFile("/nonexistent-kdr-zfile/a.log", zfWrite | zfNoFatal), 3,
                       "Undefined file \"/nonexistent-kdr-zfile/a.log\" open mode is 00001002h");
    EXPECT_REPORT_EXIT(zFile("", zfRead), 2, "\\*Fatal\\* - ");
}

// Placement into static storage keeps the memory valid after the destructor, so the call on the
// destroyed object is caught and reported with exit code 4.
TEST(ZFileDeath, UseAfterDestructionIsARunTimeError)
{
    alignas(zFile) static unsigned char store[sizeof(zFile)];
    EXPECT_REPORT_EXIT(
        {
            zFile* f = new (store) zFile("/dev/null", zfRead);
            f->~zFile();
            f->Seek(0);
        },
        4, "Uninitialized object reference by \"zFile::Seek\"");
}

} // namespace
