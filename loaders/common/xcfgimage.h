// The firmware image (.xmd): modules back to back, each a whole number of
// 128-byte blocks, with a control block first and the external
// configuration area tagged "XCfg=" 128 bytes in. Multi-byte fields are
// little-endian. The loaders and KdrMgr's image check read it through here.
//
// The decoding is plain code over bytes; the file routines read through a
// zFile. The routines whose names begin with XCfgSelect, XCfgCheck and
// XCfgShow report (fatal or warning) as the loaders do; the others only
// answer, for callers that must not end the process.
#pragma once

#include "zfile.h"
#include "zstring.h"
#include "zutypes.h"

// ImageModule layout, offsets from the module's first byte.
constexpr u32 kImageBlockSize = 128;
constexpr u32 kImageControlBlockSize = 128;
constexpr u32 kXCfgTagOffset = 128;
constexpr u32 kXCfgTagSize = 12;
constexpr u32 kXCfgAreaOffset = 140;
constexpr u32 kXCfgAreaSize = 112;
constexpr u32 kImageBodyOffset = 252;

// The XCfgArea record, decoded.
struct XCfgArea {
    u8 day;
    u8 month; // 1..12; other values are shown as "???"
    u16 year;
    u32 moduleSize;
    u32 hwName; // two letters: the first in bits 15..8, the second in 7..0
    u8 hwVendor;
    u8 hwLine;
    u8 hwVersion;
    u8 hwRevision;
    char areaCode;
    char subCode;
    char partCode;
    char subCode2;
    u32 appInfo[4];
    u32 buildNumber;
};

// The tag text (up to its first zero byte) when bytes hold "XCfg=", two
// bytes, ':' (at least 8 bytes needed); else empty.
zString XCfgTagText(const u8* bytes, u32 length);
// false when fewer than kXCfgAreaSize bytes are given.
bool XCfgDecode(const u8* record, u32 length, XCfgArea& area);
// "d-Mon-yy" of the packing date.
zString XCfgDateText(const XCfgArea& area);
// The lines XCfgShow prints for a tag and its record.
zString XCfgShowText(const zString& tag, const XCfgArea& area);

// Reads the tag at moduleStart + 128; the file is left at moduleStart + 140
// (or at its end when it is shorter). Empty when there is no tag.
zString XCfgFind(zFile& image, u64 moduleStart);
// Reads the record at the file's position; false on a short read.
bool XCfgReadArea(zFile& image, XCfgArea& area);
// Walks from module 0 to module wanted: true with its start and size, the
// file at its start; false with the index of the module that lacks the tag
// (or whose record the file cuts short).
bool XCfgFindModule(zFile& image, u32 wanted, u64& start, u64& size, u32& failed);

// The module walk of the loaders: a module without its area is fatal.
void XCfgSelectModule(zFile& image, u32 wanted, u64& start, u64& size);
// A module that runs past the end of the file is fatal: it could only be
// sent short.
void XCfgCheckFits(zFile& image, u32 index, u64 start, u64 size);
// The 128-byte size rule (fatal).
void XCfgCheckSize(u64 size);
// Prints the module's area on standard output (a warning without a tag);
// the file is left at the module start.
void XCfgShow(zFile& image, u64 moduleStart);
