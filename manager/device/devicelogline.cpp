/*
 * Feed splits incoming bytes into lines, holding each CR until the next byte shows whether it is
 * dropped or kept; iStore and iEmit fill line_ and pass every finished line to emit_.
 */
#include "devicelogline.h"

namespace
{

constexpr u8 kCr = 13;
constexpr u8 kLf = 10;

} // namespace

void DeviceLogLine::Feed(const u8* bytes, u32 count)
{
    for (u32 i = 0; i < count && bytes[i] != 0; ++i) {
        const u8 b = bytes[i];
        if (b == kLf) {
            crHeld_ = false;
            iEmit();
            continue;
        }
        if (crHeld_) {
            crHeld_ = false;
            iStore(static_cast<char>(kCr));
        }
        if (b == kCr)
            crHeld_ = true;
        else
            iStore(static_cast<char>(b));
    }
}

void DeviceLogLine::iStore(char c)
{
    // A full buffer leaves as a part line first, so pos_ never passes kMaxLine and the terminator
    // always fits.
    if (pos_ == kMaxLine)
        iEmit();
    line_[pos_++] = c;
}

void DeviceLogLine::iEmit()
{
    line_[pos_] = 0;
    const u32 length = pos_;
    pos_ = 0;
    emit_(line_, length, user_);
}
