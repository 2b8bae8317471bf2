/*
 * Checks a firmware image file. After a path check and an open, it requires the configuration tag
 * and area of module 0, walks by module size to module 1 and reads its area. It then compares both
 * areas' hardware name, vendor, line and version with the unit's. Every failure returns ok false
 * with its reason; success returns the two build numbers and dates.
 */
#include "imagecheck.h"

#include "xcfgimage.h"
#include "zfindfile.h"
#include "zformat.h"

#include <memory>

namespace
{

// Read-only files may be chosen; hidden and system files may not.
constexpr u32 kImageAttributes = 0x21;
constexpr u32 kImageExtraChars = 1;

const char kNotFound[] = "File not found";
const char kNoSignature[] =
    "Invalid firmware image: no external configuration signature in segment #0";
const char kNoArea[] = "Invalid firmware image: no valid external configuration area";

// ok stays false, so the text is shown as a failure.
TImageCheck Fail(const zString& text)
{
    TImageCheck r;
    r.text = text;
    return r;
}

// Seeks to the area inside the module at start before reading, and returns XCfgReadArea's answer.
bool ReadArea(zFile& image, u64 start, XCfgArea& area)
{
    image.Seek(start + kXCfgAreaOffset);
    return XCfgReadArea(image, area);
}

// The two letters pack high byte first: "AB" gives 0x4142. This is the same order the mismatch
// message unpacks with hwName >> 8.
bool Matches(const XCfgArea& a, const TDeviceHwVersion& e)
{
    const u32 name =
        (static_cast<u32>(static_cast<u8>(e.letters[0])) << 8) | static_cast<u8>(e.letters[1]);
    return a.hwName == name && a.hwVendor == e.numbers[0] && a.hwLine == e.numbers[1] &&
           a.hwVersion == e.numbers[2];
}

} // namespace

zString CheckXCfgTag(zFile& image, u64 start)
{
    return XCfgFind(image, start);
}

bool FindImageSegment(zFile& image, u32 n, u64& pos)
{
    // Each step reads the tag and area of the module at pos. Modules before n advance pos by their
    // moduleSize, so n = 1 from pos 0 stops at the first module's size.
    for (u32 counter = 0;; ++counter) {
        XCfgArea area;
        if (CheckXCfgTag(image, pos).GetLen() == 0 || !XCfgReadArea(image, area))
            return false;
        if (counter == n) {
            // The reads moved the file position, so it is set back to the module start.
            image.Seek(pos);
            return true;
        }
        pos += area.moduleSize;
    }
}

TImageCheck CheckFirmwareImageFile(const zString& path, const TDeviceHwVersion& expected)
{
    if (zCheckPath(path, kImageAttributes, kImageExtraChars).GetLen() != 0)
        return Fail(kNotFound);
    // The file may vanish or turn unreadable after the path check: that is
    // shown like every other fault of the image.
    auto image = std::make_unique<zFile>(path, zfRead | zfNoFatal);
    if (!image->IsOpen())
        return Fail(image->errorText);

    XCfgArea os{}, ap{};
    // The tag is checked before the area, so a missing tag gets its own message. The area read
    // starts from where the tag check left the file.
    if (CheckXCfgTag(*image, 0).GetLen() == 0)
        return Fail(kNoSignature);
    if (!XCfgReadArea(*image, os))
        return Fail(kNoArea);
    u64 pos = 0;
    // The walk starts again from module 0, so pos ends at module 1's start; ReadArea then seeks to
    // the area itself.
    if (!FindImageSegment(*image, 1, pos) || !ReadArea(*image, pos, ap))
        return Fail(kNoArea);

    TImageCheck r;
    // The image's version is printed with its revision. The expected one shows '*' in its place,
    // because the revision is not compared.
    if (!Matches(os, expected) || !Matches(ap, expected)) {
        zSprintf(r.text,
                 "Wrong hardware version: %c%c.%02u.%02u.%02u.%02u, expected: "
                 "%c%c.%02u.%02u.%02u.*",
                 static_cast<char>(os.hwName >> 8), static_cast<char>(os.hwName), os.hwVendor,
                 os.hwLine, os.hwVersion, os.hwRevision, expected.letters[0], expected.letters[1],
                 expected.numbers[0], expected.numbers[1], expected.numbers[2]);
        return r;
    }
    zSprintf(r.text, "%u.%u  (OS:%S, AP:%S)", os.buildNumber, ap.buildNumber, XCfgDateText(os),
             XCfgDateText(ap));
    r.ok = true;
    return r;
}
