// Where the indicator thread's changes are shown: the port grid's indicators
// in the program, a recorder in tests. Called in the GUI thread only.
#pragma once

#include "tslotmonitor.h"

class TLedView
{
public:
    virtual ~TLedView() = default;
    virtual void ShowLeds(const TLedChange* changes, u32 count) = 0;
};
