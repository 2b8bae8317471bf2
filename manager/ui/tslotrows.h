// The slot monitor's rows as the GUI commands and the indicator thread
// change them: which rows and tabs are shown (Gc_ValidSlots), the texts the
// unit puts into a row (Gc_SlotText), their clearing (Gc_ClearStatus) and
// the indicators' colours (from TTimeThread). GUI thread only.
#pragma once

#include "tledview.h"
#include "zutypes.h"

#include <QColor>

class QWidget;
class TMain;
class TMessageBoxSeam;
class zString;

// The columns of a row that Gc_SlotText fills, by the unit's field code.
enum TSlotField : u32 {
    kSfiLed = 1,
    kSfiLabel = 2,
    kSfiText1 = 3,
    kSfiText2 = 4,
    kSfiText3 = 5,
    kSfiMasterExtra = 6, // Edit329, the master row's only
};

class TSlotRows final : public TLedView
{
public:
    TSlotRows(TMain& main, TMessageBoxSeam& boxes);

    // Rows 1..numSlaves shown for the ports present, hidden for the others,
    // numbered; the tabs up to the last present port shown, the last one
    // captioned with the number of ports.
    void ShowValidSlots(u32 numSlaves, u64 validSlotMask);
    // One column of one row; a field code outside the table is a message
    // box and nothing else.
    void SetSlotText(u32 row, u32 field, const zString& text);
    // The three text columns of rows 0..ports, and Edit329.
    void ClearSlotTexts(u32 ports);

    void ShowLeds(const TLedChange* changes, u32 count) override;

    static QColor LedColour(TLedState state);

private:
    // The pages of the port tabs, in tab order.
    static constexpr u32 kTabs = 3;
    // The first port of the second and of the third tab.
    static constexpr u32 kSecondTabPort = 22;
    static constexpr u32 kThirdTabPort = 43;

    void ShowTab(u32 tab, bool shown);
    void CaptionTab(u32 tab, const char* format, u32 numSlaves);

    TMain& main_;
    TMessageBoxSeam& boxes_;
    QWidget* tabPages_[kTabs] = {};
};
