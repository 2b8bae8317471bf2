/*
 * Keeps only the last identified unit and a count; Decide's Take uses that last one.
 */
#include "usbunittally.h"

bool UsbUnitTally::Identified(const zString& ftdiSerial, u32 serialNo)
{
    serial_ = ftdiSerial;
    lastRead_ = serialNo;
    ++count_;
    return iPreviousUnit();
}

UsbUnitTally::Outcome UsbUnitTally::Decide() const
{
    if (count_ == 0)
        return Outcome::None;
    if (count_ == 1 || iPreviousUnit())
        return Outcome::Take;
    return Outcome::Choose;
}
