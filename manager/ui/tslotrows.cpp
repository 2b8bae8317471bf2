/*
 * Turns the GUI commands and the indicator thread's changes into the slot monitor's port rows and
 * tabs. The constructor finds the three port tab pages by object name once. ShowValidSlots,
 * SetSlotText, ClearSlotTexts and ShowLeds then reach the cells through the per-row arrays of
 * TMain's control tables, indexed 0..60 with row 0 the master card. ShowValidSlots decides from
 * the last present port which tabs are visible, and ShowLeds repaints only the rows a monitor pass
 * reported as changed.
 */
#include "tslotrows.h"

#include "controlenable.h"
#include "qtext.h"
#include "tcontroltables.h"
#include "tmain.h"
#include "tmessageboxseam.h"
#include "tportgrid.h"
#include "zformat.h"

#include <QLineEdit>
#include <QTabWidget>

namespace
{

// Object names of the port tab pages, in tab order; a name the form lacks ends the program in the
// constructor.
const char* const kTabNames[] = {"TabSheet7", "TabSheet8", "TabSheet9"};

// A colour word of the unit: 0x00BBGGRR, or a system colour (top bit set),
// of which the indicators use only the face of a button.
QColor ColourOfWord(u32 word)
{
    // Any word with the top bit set is shown as the button face, whatever its other bits.
    if (word & 0x80000000u)
        return ButtonFaceColour();
    // Red is the lowest byte: 0x0000FF gives QColor(255, 0, 0) and 0x008000 gives (0, 128, 0).
    return QColor(word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
}

} // namespace

TSlotRows::TSlotRows(TMain& main, TMessageBoxSeam& boxes) : main_(main), boxes_(boxes)
{
    QTabWidget* tabs = main_.Form().PortGrid->Tabs();
    for (u32 t = 0; t < kTabs; ++t) {
        tabPages_[t] = tabs->findChild<QWidget*>(QString::fromLatin1(kTabNames[t]));
        // A page that is found but is not one of the tabs (indexOf -1) counts as undefined too,
        // since ShowTab and CaptionTab use that index.
        if (!tabPages_[t] || tabs->indexOf(tabPages_[t]) < 0)
            ZuInternalF("Undefined port tab: %s", kTabNames[t]);
    }
}

void TSlotRows::ShowTab(u32 tab, bool shown)
{
    QTabWidget* tabs = main_.Form().PortGrid->Tabs();
    tabs->setTabVisible(tabs->indexOf(tabPages_[tab]), shown);
}

void TSlotRows::CaptionTab(u32 tab, const char* format, u32 numSlaves)
{
    QTabWidget* tabs = main_.Form().PortGrid->Tabs();
    zString caption;
    // The format holds one %u for the port count: "Slaves 22-%u" with 30 ports gives "Slaves
    // 22-30".
    tabs->setTabText(tabs->indexOf(tabPages_[tab]), QText(zSprintf(caption, format, numSlaves)));
}

void TSlotRows::ShowValidSlots(u32 numSlaves, u64 validSlotMask)
{
    const TControlTables& t = main_.Tables();
    // Ports beyond 60 have no row, so the count is capped as in the indicator pass.
    const u32 ports = numSlaves < kMaxSlotPorts ? numSlaves : kMaxSlotPorts;
    // Stays 0 when no port is present, so then only the first tab is shown, captioned with
    // numSlaves.
    u32 lastPresent = 0;
    for (u32 i = 0; i < ports; ++i) {
        const u32 row = i + 1;
        const bool present = (validSlotMask >> i) & 1;
        for (QLineEdit* cell : {t.PortLed[row], t.PortLabel[row], t.PortText1[row],
                                t.PortText2[row], t.PortText3[row]})
            cell->setVisible(present);
        if (present) {
            t.PortLabel[row]->setText(QString::number(row));
            // The highest present port wins, so a gap below it does not hide a tab.
            lastPresent = i;
        }
    }
    // Only the caption of the last tab shown changes.
    const u32 port = lastPresent + 1;
    // Example: last present port 45 gives port 45 >= 43, so the second and third tabs show and the
    // third reads "Slaves 43-<numSlaves>"; the first tab's visibility is never changed here.
    if (port >= kThirdTabPort) {
        CaptionTab(2, "Slaves 43-%u", numSlaves);
        ShowTab(1, true);
        ShowTab(2, true);
    } else if (port >= kSecondTabPort) {
        CaptionTab(1, "Slaves 22-%u", numSlaves);
        ShowTab(1, true);
        ShowTab(2, false);
    } else {
        CaptionTab(0, "Slaves 1-%u", numSlaves);
        ShowTab(1, false);
        ShowTab(2, false);
    }
}

void TSlotRows::SetSlotText(u32 row, u32 field, const zString& text)
{
    const TControlTables& t = main_.Tables();
    QLineEdit* cell = nullptr;
    switch (field) {
    case kSfiLed:
        // Rows 0..60 name a cell; a larger row leaves cell null.
        cell = row < kSlotRows ? t.PortLed[row] : nullptr;
        break;
    case kSfiLabel:
        cell = row < kSlotRows ? t.PortLabel[row] : nullptr;
        break;
    case kSfiText1:
        cell = row < kSlotRows ? t.PortText1[row] : nullptr;
        break;
    case kSfiText2:
        cell = row < kSlotRows ? t.PortText2[row] : nullptr;
        break;
    case kSfiText3:
        cell = row < kSlotRows ? t.PortText3[row] : nullptr;
        break;
    case kSfiMasterExtra:
        // Only row 0 has this column; any other row names no cell.
        cell = row == 0 ? t.Edit329 : nullptr;
        break;
    default: {
        zString message;
        // The code is shown in hex, so field 7 gives "Unknown Sfi_xxx: 0007h", and no cell
        // changes.
        boxes_.ShowMessageBox(zSprintf(message, "Unknown Sfi_xxx: %04Xh", field));
        return;
    }
    }
    // A row past the grid names no cell: nothing changes.
    if (cell)
        cell->setText(QText(text));
}

void TSlotRows::ClearSlotTexts(u32 ports)
{
    const TControlTables& t = main_.Tables();
    const u32 last = ports < kMaxSlotPorts ? ports : kMaxSlotPorts;
    // Row 0, the master row, is cleared too; the LED and label columns keep their contents.
    for (u32 row = 0; row <= last; ++row)
        for (QLineEdit* cell : {t.PortText1[row], t.PortText2[row], t.PortText3[row]})
            cell->clear();
    // Edit329 is cleared whatever ports is.
    t.Edit329->clear();
}

QColor TSlotRows::LedColour(TLedState state)
{
    // Masking with kLedYellow (3) keeps the index inside the four colour words for any state
    // value.
    return ColourOfWord(kLedColourWords[state & kLedYellow]);
}

void TSlotRows::ShowLeds(const TLedChange* changes, u32 count)
{
    const TControlTables& t = main_.Tables();
    for (u32 i = 0; i < count; ++i) {
        // A row outside 0..60 is skipped rather than indexing past PortLed.
        if (changes[i].row >= kSlotRows)
            continue;
        QLineEdit* led = t.PortLed[changes[i].row];
        SetControlColour(led, LedColour(changes[i].state));
        led->update();
    }
}
