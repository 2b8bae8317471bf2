// The manager's check of a firmware image before an update: modules 0 (the
// "OS") and 1 (the "AP") must carry their configuration area, and both must
// be built for the connected unit's hardware. Plain code over the image
// reader: nothing here shows anything or ends the program, so an image that
// cannot be read is an answer like any other.
#pragma once

#include "identification.h"
#include "zfile.h"
#include "zstring.h"
#include "zutypes.h"

// What the result field shows; red unless ok.
struct TImageCheck {
    bool ok = false;
    zString text;
};

// The 12 tag characters at start + 128 when they read "XCfg=", two
// characters and ':'; else empty (a short read too).
zString CheckXCfgTag(zFile& image, u64 start);
// From the module start in pos (0 for the file's first module) walks to
// module n: true with pos at its start and the file positioned there; false
// when a module on the way lacks its tag or its record is cut short.
bool FindImageSegment(zFile& image, u32 n, u64& pos);

// The whole check of the file at path against the unit's version. The
// revision is not compared. The path must pass the library's path check
// (an existing, visible, non-system file), else "File not found".
TImageCheck CheckFirmwareImageFile(const zString& path, const TDeviceHwVersion& expected);
