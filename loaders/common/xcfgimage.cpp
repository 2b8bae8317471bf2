/*
 * Reads the external configuration area of an image module: a tag at module offset 128 and a
 * 112-byte little-endian record right after it. XCfgTagText and XCfgDecode work on bytes and are
 * fed by XCfgFind and XCfgReadArea, which rely on the file position. XCfgFind leaves the file just
 * past the tag, so XCfgReadArea must come directly after it. XCfgFindModule chains modules by
 * adding each record's moduleSize to the start. The Select, Check and Show routines turn those
 * answers into fatal reports or warnings.
 */
#include "xcfgimage.h"

#include "zformat.h"
#include "ztext.h"
#include "ztimerec.h"
#include "zureport.h"

#include <cstring>

namespace
{

constexpr char kTagStart[] = "XCfg=";
// Index of the ':' that follows "XCfg=" and two more bytes.
constexpr u32 kTagColon = 7;

u16 Le16(const u8* p)
{
    return static_cast<u16>(p[0] | (p[1] << 8));
}

u32 Le32(const u8* p)
{
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

} // namespace

zString XCfgTagText(const u8* bytes, u32 length)
{
    // Eight bytes are the least that can hold the prefix and the colon, so a short read at the end
    // of a file gives an empty tag.
    if (length < kTagColon + 1 || memcmp(bytes, kTagStart, 5) != 0 || bytes[kTagColon] != ':')
        return zString();
    u32 n = 0;
    // The copy stops at the first zero byte, at the bytes read, or at 12 bytes, whichever comes
    // first; a 12-byte tag with no zero byte is kept whole.
    while (n < length && n < kXCfgTagSize && bytes[n] != 0)
        ++n;
    zString text;
    text.DExpand(n, 0);
    memcpy(text.Data(), bytes, n);
    return text;
}

bool XCfgDecode(const u8* r, u32 length, XCfgArea& a)
{
    if (length < kXCfgAreaSize)
        return false;
    // Record bytes 0..3 are not decoded; the date starts at offset 4.
    a.day = r[4];
    a.month = r[5];
    a.year = Le16(r + 6);
    a.moduleSize = Le32(r + 8);
    a.hwName = Le32(r + 12);
    a.hwVendor = r[16];
    a.hwLine = r[17];
    a.hwVersion = r[18];
    a.hwRevision = r[19];
    a.areaCode = static_cast<char>(r[20]);
    a.subCode = static_cast<char>(r[21]);
    a.partCode = static_cast<char>(r[22]);
    a.subCode2 = static_cast<char>(r[23]);
    for (u32 i = 0; i < 4; ++i)
        a.appInfo[i] = Le32(r + 24 + 4 * i);
    a.buildNumber = Le32(r + 40);
    return true;
}

zString XCfgDateText(const XCfgArea& a)
{
    zTimeRec t{};
    t.day = a.day;
    t.month = a.month;
    t.year = a.year;
    t.weekday = ZU_ABSENT;
    zString text;
    return zDateStr(text, t);
}

zString XCfgShowText(const zString& tag, const XCfgArea& a)
{
    zString text, line;
    text += zSprintf(line, "* External configuration area: %S\r\n", tag);
    text += zSprintf(line, "  Packing date: %S\r\n", XCfgDateText(a));
    text +=
        zSprintf(line, "  Hardware Name.Vendor.Line.Version.Revision = %C.%02u.%02u.%02u.%02u\r\n",
                 a.hwName, a.hwVendor, a.hwLine, a.hwVersion, a.hwRevision);
    text += zSprintf(line, "  Hardware area_code:sub-code:part_code:sub_code = %c:%c:%c:%c\r\n",
                     a.areaCode, a.subCode, a.partCode, a.subCode2);
    text += zSprintf(line, "  AppInfo 0:1:2:3 = %08Xh, %08Xh, %08Xh, %08Xh\r\n", a.appInfo[0],
                     a.appInfo[1], a.appInfo[2], a.appInfo[3]);
    text += zSprintf(line, "  Build number = %u\r\n", a.buildNumber);
    return text;
}

zString XCfgFind(zFile& image, u64 moduleStart)
{
    u8 tag[kXCfgTagSize];
    image.Seek(moduleStart + kXCfgTagOffset);
    u32 got = image.Read(tag, sizeof tag);
    return XCfgTagText(tag, got);
}

bool XCfgReadArea(zFile& image, XCfgArea& area)
{
    u8 record[kXCfgAreaSize];
    u32 got = image.Read(record, sizeof record);
    return XCfgDecode(record, got, area);
}

bool XCfgFindModule(zFile& image, u32 wanted, u64& start, u64& size, u32& failed)
{
    start = 0;
    size = 0;
    // Each pass reads module i's area at start. With wanted 2 and sizes 1024 and 2048, module 2 is
    // looked for at 3072.
    for (u32 i = 0;; ++i) {
        XCfgArea area;
        if (XCfgFind(image, start).GetLen() == 0 || !XCfgReadArea(image, area)) {
            failed = i;
            return false;
        }
        // size is set before the index check, so the wanted module's own size is what returns.
        size = area.moduleSize;
        if (i == wanted)
            break;
        start += size;
    }
    // XCfgReadArea left the file inside the area; the caller gets it back at the module start.
    image.Seek(start);
    return true;
}

void XCfgSelectModule(zFile& image, u32 wanted, u64& start, u64& size)
{
    u32 failed = 0;
    if (XCfgFindModule(image, wanted, start, size, failed))
        return;
    zString text;
    ZuFatal(zSprintf(
        text, "In-file module #%u. does not contains valid external configuration area", failed));
}

void XCfgCheckFits(zFile& image, u32 index, u64 start, u64 size)
{
    // The subtraction runs only once start is known not to exceed the file size, so no sum of
    // start and size is formed.
    if (start <= image.Size() && size <= image.Size() - start)
        return;
    zString text;
    ZuFatal(zSprintf(text,
                     "In-file module #%u. runs past the end of the source file: start = %qu., "
                     "size = %qu., file size = %qu.",
                     index, start, size, image.Size()));
}

void XCfgCheckSize(u64 size)
{
    // A 1000-byte module leaves 1000 % 128 = 104, which the message shows.
    if (size % kImageBlockSize == 0)
        return;
    zString text;
    ZuFatal(zSprintf(text, "Source file is not a valid X-Modem 128-bytes image file (%u)",
                     static_cast<u32>(size % kImageBlockSize)));
}

void XCfgShow(zFile& image, u64 moduleStart)
{
    zString tag = XCfgFind(image, moduleStart);
    XCfgArea area;
    if (tag.GetLen() == 0) {
        ZuWarning("No external configuration signature found");
    } else if (!XCfgReadArea(image, area)) {
        ZuWarning("External configuration area is cut short by the end of the file");
    } else {
        zPrintf("%S", XCfgShowText(tag, area));
    }
    // Every branch above moved the file, so the module start is restored whichever one ran.
    image.Seek(moduleStart);
}
