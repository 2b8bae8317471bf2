// The image reader over small crafted images: the module walk, size 0,
// modules past the end, the display and the size rule.
#include "imagebuilder.h"
#include "testdir.h"
#include "xcfgimage.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{

// Copies exactly GetLen bytes, so comparisons do not depend on a terminating zero.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

struct Image : testing::Test {
    TestDir dir{"xcfg"};
    // Each call overwrites the same fw.xmd in the test's folder and returns its path.
    std::string Write(const std::string& bytes)
    {
        std::string path = dir.Path() + "/fw.xmd";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Sets the size field and the written byte count to the same value.
ModuleSpec Sized(uint32_t size)
{
    ModuleSpec m;
    m.size = m.bytes = size;
    return m;
}

TEST_F(Image, WalkFindsEachModule)
{
    zFile f(Write(MakeModule(Sized(2048)) + MakeModule(Sized(4096))).c_str(), zfRead);
    // Seeded with values the walk must overwrite.
    u64 start = 1, size = 1;
    u32 failed = 99;
    ASSERT_TRUE(XCfgFindModule(f, 0, start, size, failed));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(size, 2048u);
    ASSERT_TRUE(XCfgFindModule(f, 1, start, size, failed));
    EXPECT_EQ(start, 2048u);
    EXPECT_EQ(size, 4096u);
    // After a successful find, the file is left at the start of the found module (2048).
    EXPECT_EQ(f.Position(), 2048u);
    EXPECT_FALSE(XCfgFindModule(f, 2, start, size, failed));
    // The walk reports the index that failed, here 2.
    EXPECT_EQ(failed, 2u);
    EXPECT_REPORT_EXIT(XCfgSelectModule(f, 2, start, size), 2,
                       "In-file module #2. does not contains valid external configuration area");
}

TEST_F(Image, ModuleOfSizeZeroIsSelectedForEveryLaterIndex)
{
    // The size field is 0, yet 256 bytes are written, so the tag and record still exist; 1024 more
    // bytes follow.
    ModuleSpec empty = Sized(0);
    empty.bytes = 256;
    zFile f(Write(MakeModule(empty) + std::string(1024, 'x')).c_str(), zfRead);
    // A size-0 module stops the walk, so every later index gives start 0 and size 0.
    for (u32 wanted : {0u, 1u, 7u}) {
        u64 start = 9, size = 9;
        XCfgSelectModule(f, wanted, start, size);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(Image, ModuleWithoutTagOrCutRecord)
{
    ModuleSpec untagged = Sized(1024);
    untagged.tag = false;
    zFile a(Write(MakeModule(untagged)).c_str(), zfRead);
    EXPECT_EQ(str(XCfgFind(a, 0)), "");
    u64 s = 0, z = 0;
    EXPECT_REPORT_EXIT(XCfgSelectModule(a, 0, s, z), 2,
                       "In-file module #0. does not contains valid external configuration area");
    // 200 bytes keep the 12-byte tag at 128 but cut the 112-byte record that runs from 140 to 252.
    std::string cut = MakeModule(Sized(1024)).substr(0, 200);
    zFile b(Write(cut).c_str(), zfRead);
    // The tag alone is still found, but the module walk fails.
    EXPECT_EQ(str(XCfgFind(b, 0)), "XCfg=01:V1.0");
    u32 failed;
    EXPECT_FALSE(XCfgFindModule(b, 0, s, z, failed));
}

TEST_F(Image, ModulePastTheEndIsFatal)
{
    ModuleSpec m = Sized(4096);
    m.bytes = 2048;
    zFile f(Write(MakeModule(m)).c_str(), zfRead);
    u64 start, size;
    // The size comes from the size field (4096), not from the 2048 bytes actually in the file.
    XCfgSelectModule(f, 0, start, size);
    EXPECT_EQ(size, 4096u);
    EXPECT_REPORT_EXIT(XCfgCheckFits(f, 0, start, size), 2,
                       "In-file module #0. runs past the end of the source file: start = 0., "
                       "size = 4096., file size = 2048.");
    // A module of exactly the file's size passes and returns.
    XCfgCheckFits(f, 0, 0, 2048);
}

TEST(ImageText, DisplayOfTheArea)
{
    ModuleSpec m;
    m.month = 13;
    std::string bytes = MakeModule(m);
    XCfgArea area;
    ASSERT_TRUE(XCfgDecode(reinterpret_cast<const u8*>(bytes.data()) + 140, 112, area));
    // The record needs all 112 bytes; 111 is refused.
    EXPECT_FALSE(XCfgDecode(reinterpret_cast<const u8*>(bytes.data()) + 140, 111, area));
    EXPECT_EQ(str(XCfgShowText("XCfg=01:V1.0", area)),
              "* External configuration area: XCfg=01:V1.0\r\n"
              "  Packing date: 5-\?\?\?-09\r\n"
              "  Hardware Name.Vendor.Line.Version.Revision = KS.01.00.02.05\r\n"
              "  Hardware area_code:sub-code:part_code:sub_code = A:B:C:D\r\n"
              "  AppInfo 0:1:2:3 = 11111111h, 22222222h, 33333333h, 44444444h\r\n"
              "  Build number = 77\r\n");
    area.month = 12;
    EXPECT_EQ(str(XCfgDateText(area)), "5-Dec-09");
}

TEST(ImageText, TagTest)
{
    // Each array also holds a trailing zero.
    const u8 good[] = "XCfg=ab:rest";
    const u8 shortTag[] = "XCfg=ab:";
    const u8 noColon[] = "XCfg=abxrest";
    EXPECT_EQ(str(XCfgTagText(good, 12)), "XCfg=ab:rest");
    // Length 9 includes that zero, and the text stops before it.
    EXPECT_EQ(str(XCfgTagText(shortTag, 9)), "XCfg=ab:");
    EXPECT_EQ(str(XCfgTagText(noColon, 12)), "");
    // Seven bytes end before the colon at index 7, so there is no tag.
    EXPECT_EQ(str(XCfgTagText(good, 7)), "");
}

TEST(ImageSize, The128ByteRule)
{
    XCfgCheckSize(0);
    XCfgCheckSize(2048);
    // 1000 is not a multiple of 128: 1000 - 7*128 = 104, which appears in the message. Sizes 0 and
    // 2048 pass.
    EXPECT_REPORT_EXIT(XCfgCheckSize(1000), 2,
                       "Source file is not a valid X-Modem 128-bytes image file \\(104\\)");
}

} // namespace
