// The manager's image check over crafted images: what passes, every refusal
// text, and the walk to module 1 with its odd sizes.
#include "imagebuilder.h"
#include "imagecheck.h"
#include "testdir.h"
#include "updatetestutil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <cstdio>
#include <filesystem>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// kNoSignature is the refusal when module 0 lacks its tag, as in an empty file; kNoArea covers
// every other fault in the walk to module 1.
const char kNoArea[] = "Invalid firmware image: no valid external configuration area";
const char kNoSignature[] =
    "Invalid firmware image: no external configuration signature in segment #0";

using updatetest::Unit;

// Declared size and written byte count start equal; the tests set bytes apart from size to make a
// module claim more or less than it holds.
ModuleSpec Module(uint32_t size, uint32_t build)
{
    ModuleSpec m;
    m.size = m.bytes = size;
    m.build = build;
    return m;
}

struct ImageCheck : testing::Test {
    TestDir dir{"kdr-imagecheck"};
    std::string Write(const std::string& bytes, const char* name = "fw.xmd")
    {
        std::string path = dir.Path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The default unit is updatetest's Unit(), whose version appears in the texts as KS.01.00.02.
    TImageCheck Check(const std::string& path, const TDeviceHwVersion& unit = Unit())
    {
        return CheckFirmwareImageFile(path.c_str(), unit);
    }
};

TEST_F(ImageCheck, TwoMatchingModulesPassWithTheirBuildsAndDates)
{
    ModuleSpec ap = Module(4096, 412);
    ap.day = 17;
    ap.month = 12;
    ap.year = 2010;
    ap.revision = 9; // the revision is not compared
    // The text is module 0's build, a dot, module 1's build, then both dates with two-digit years.
    // Module 0 keeps the builder's default date, shown as 5-Mar-09, so 77.412 with AP:17-Dec-10.
    const TImageCheck r = Check(Write(MakeModule(Module(2048, 77)) + MakeModule(ap)));
    EXPECT_TRUE(r.ok);
    EXPECT_STREQ("77.412  (OS:5-Mar-09, AP:17-Dec-10)", r.text.GetPtr());
}

TEST_F(ImageCheck, ModuleWalkFaults)
{
    // zero declares size 0 while holding 2048 bytes; past declares 8192 but holds 2048, so its
    // size points beyond the end of the file.
    ModuleSpec noTag = Module(2048, 1);
    noTag.tag = false;
    ModuleSpec zero = Module(0, 5);
    zero.bytes = 2048;
    ModuleSpec past = Module(8192, 1);
    past.bytes = 2048;
    const std::string os = MakeModule(Module(2048, 1));
    // For a size-0 module the walk to module 1 stays at offset 0, so module 0 is read again as
    // module 1, giving build 5.5 and the same date twice.
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
        const char* text;
    } rows[] = {
        {"module 0 without tag", MakeModule(noTag) + os, false, kNoSignature},
        {"module 1 without tag", os + MakeModule(noTag), false, kNoArea},
        {"module 0 size past the end", MakeModule(past), false, kNoArea},
        {"module 1 missing", os, false, kNoArea},
        {"module 1 record cut short", os + MakeModule(Module(2048, 1)).substr(0, 200), false,
         kNoArea},
        {"module 0 record cut short", MakeModule(Module(2048, 1)).substr(0, 180), false, kNoArea},
        {"a module of size 0 is module 1 as well", MakeModule(zero), true,
         "5.5  (OS:5-Mar-09, AP:5-Mar-09)"},
        {"empty file", "", false, kNoSignature},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const TImageCheck got = Check(Write(r.bytes));
        EXPECT_EQ(r.ok, got.ok);
        EXPECT_STREQ(r.text, got.text.GetPtr());
    }
}

TEST_F(ImageCheck, HardwareMismatchShowsModule0AgainstTheUnit)
{
    ModuleSpec otherVendor = Module(2048, 2);
    otherVendor.vendor = 3;
    ModuleSpec highBits = Module(2048, 2);
    // Bit 16 lies above the two letters of the name. It is not shown in the text but still refuses
    // the image, since the text remains KS.01.00.02.05.
    highBits.hwName |= 0x10000;
    ModuleSpec otherLetter = Module(2048, 2);
    // The two low bytes of hwName are the letters, 'K' first. The shown revision 7 appears while
    // the expected text keeps "*", because the revision is not compared.
    otherLetter.hwName = ('K' << 8) | 'T';
    otherLetter.revision = 7;
    const std::string os = MakeModule(Module(2048, 1));
    const struct {
        const char* what;
        std::string bytes;
        const char* text;
    } rows[] = {
        {"only module 1 differs", os + MakeModule(otherVendor),
         "Wrong hardware version: KS.01.00.02.05, expected: KS.01.00.02.*"},
        {"bits 31..16 of the name", MakeModule(highBits) + os,
         "Wrong hardware version: KS.01.00.02.05, expected: KS.01.00.02.*"},
        {"another letter", MakeModule(otherLetter) + os,
         "Wrong hardware version: KT.01.00.02.07, expected: KS.01.00.02.*"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const TImageCheck got = Check(Write(r.bytes));
        EXPECT_FALSE(got.ok);
        EXPECT_STREQ(r.text, got.text.GetPtr());
    }
    // A unit of another line refuses a good image.
    TDeviceHwVersion line2 = Unit();
    // Changing the unit's second number shows in the expected part only: KS.01.02.02.* against the
    // image's KS.01.00.02.05.
    line2.numbers[1] = 2;
    const TImageCheck got = Check(Write(os + os), line2);
    EXPECT_FALSE(got.ok);
    EXPECT_STREQ("Wrong hardware version: KS.01.00.02.05, expected: KS.01.02.02.*",
                 got.text.GetPtr());
}

TEST_F(ImageCheck, PathsThatAreNoImageFile)
{
    const std::string good = MakeModule(Module(2048, 1)) + MakeModule(Module(2048, 2));
    // These files exist and hold a good image, yet a name with '*' or one starting with '.' is
    // still refused as "File not found", like a missing file, a directory and an empty path.
    Write(good, "odd*name.xmd");
    Write(good, ".hidden.xmd");
    for (const std::string& path : {dir.Path() + "/missing.xmd", dir.Path() + "/odd*name.xmd",
                                    dir.Path() + "/.hidden.xmd", dir.Path(), std::string()}) {
        SCOPED_TRACE(path);
        const TImageCheck got = Check(path);
        EXPECT_FALSE(got.ok);
        EXPECT_STREQ("File not found", got.text.GetPtr());
    }
}

// Without the right to override file permissions, also when the tests run
// as root.
void DropFileCapabilities()
{
    // Version 3 of the header with pid 0 addresses the calling thread. The zeroed data sets the
    // effective, permitted and inheritable sets to empty, including the right to bypass file
    // modes.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    syscall(SYS_capset, &header, data);
}

TEST_F(ImageCheck, AnImageThatCannotBeOpenedIsAnAnswer)
{
    const std::string path =
        Write(MakeModule(Module(2048, 1)) + MakeModule(Module(2048, 2)), "locked.xmd");
    // Mode 0 makes the open fail for anyone without capabilities. The check runs in the death-test
    // child so dropping them leaves the test program untouched. _exit skips the fixture's
    // teardown, so the child removes the directory itself.
    chmod(path.c_str(), 0);
    EXPECT_EXIT(
        {
            DropFileCapabilities();
            const TImageCheck got = Check(path);
            const std::string want = "Could not open file \"" + path + "\" -- ";
            fprintf(stderr, "%s\n", got.text.GetPtr());
            std::filesystem::remove_all(dir.Path());
            _exit(!got.ok && std::string(got.text.GetPtr()).find(want) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
