// The slot monitor's rows: which rows and tabs Gc_ValidSlots shows, where
// Gc_SlotText puts its text, and the indicator colours on the real grid.
#include "handlertest.h"
#include "tcontroltables.h"
#include "tkdrmaindispatcher.h"
#include "tportgrid.h"
#include "tslotrows.h"
#include "ttimethread.h"

#include <QImage>
#include <QTabWidget>

namespace
{

using handlertest::BlockCmd;
using handlertest::Cmd;

// Drives the slot monitor's handlers through the real main window and reads the grid back.
// Gc_ValidSlots takes a port count and a 64-bit presence mask split into two words. RowsShown and
// TabsShown turn the visible rows 1..60 and the visible tabs into short strings to compare. Other
// tests place Gc_SlotText by row and field, blank columns with Gc_ClearStatus, and sample each
// LED's centre pixel while the indicator thread paints a unit's patterns.
class SlotRows : public handlertest::HandlerTest
{
protected:
    void ValidSlots(u32 numSlaves, u64 mask)
    {
        // The low word goes first, so 40 ports with u64{1} << 34 become {40, 0, 4}.
        const u32 block[3] = {numSlaves, static_cast<u32>(mask), static_cast<u32>(mask >> 32)};
        Run(BlockCmd(Gc_ValidSlots, block, 3));
    }
    QTabWidget* Tabs() { return main->Form().PortGrid->Tabs(); }
    // "1-20" for the rows shown among 1..60, as ranges.
    std::string RowsShown()
    {
        std::string out;
        const TControlTables& t = main->Tables();
        u32 row = 1;
        // Visibility is judged by PortText1, and each visible run of rows becomes one range: rows
        // 1, 2, 4 and 6..60 give "1-2,4,6-60". Every other cell of a visible row must be visible
        // too.
        while (row <= 60) {
            if (t.PortText1[row]->isHidden()) {
                ++row;
                continue;
            }
            const u32 first = row;
            while (row <= 60 && !t.PortText1[row]->isHidden()) {
                for (QLineEdit* cell :
                     {t.PortLed[row], t.PortLabel[row], t.PortText2[row], t.PortText3[row]})
                    EXPECT_FALSE(cell->isHidden()) << row;
                ++row;
            }
            out += (out.empty() ? "" : ",") + std::to_string(first) +
                   (row - 1 > first ? "-" + std::to_string(row - 1) : "");
        }
        return out;
    }
    std::string TabsShown()
    {
        std::string out;
        for (int i = 0; i < Tabs()->count(); ++i)
            if (Tabs()->isTabVisible(i))
                out += (out.empty() ? "" : "|") + Tabs()->tabText(i).toStdString();
        return out;
    }
};

TEST_F(SlotRows, ValidSlotsShowRowsAndTabs)
{
    const u64 all = ~0ull;
    // The steps share one window, and a mask only touches rows up to its port count. After 60
    // ports, 12 ports with bits 2 and 4 cleared hide rows 3 and 5 but keep 13..60. Then 40 ports
    // with only bit 34 show row 35 and keep 41..60, and 4 empty ports change nothing above row 4.
    const struct {
        const char* what;
        u32 numSlaves;
        u64 mask;
        std::string rows;
        std::string tabs;
    } steps[] = {
        {"60 ports, none present", 60, 0, "", "Slaves 1-60"},
        {"20 ports", 20, 0xFFFFF, "1-20", "Slaves 1-20"},
        {"22 ports", 22, all, "1-22", "Slaves 1-20|Slaves 22-22"},
        {"60 ports", 60, all, "1-60", "Slaves 1-20|Slaves 22-22|Slaves 43-60"},
        // Ports 3 and 5 failed; rows above the ports keep what they had.
        {"12 ports, two missing", 12, 0xFFF & ~0x14ull, "1-2,4,6-60", "Slaves 1-12"},
        {"40 ports, only port 35", 40, u64{1} << 34, "35,41-60", "Slaves 1-12|Slaves 22-40"},
        {"no port present", 4, 0, "35,41-60", "Slaves 1-4"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        ValidSlots(s.numSlaves, s.mask);
        EXPECT_EQ(s.rows, RowsShown());
        EXPECT_EQ(s.tabs, TabsShown());
    }
    ValidSlots(60, all);
    EXPECT_EQ("1-60", RowsShown());
    // Each port label holds its own row number.
    for (u32 row : {1u, 35u, 60u})
        EXPECT_EQ(std::to_string(row), main->Tables().PortLabel[row]->text().toStdString());
}

TEST_F(SlotRows, SlotTextsByField)
{
    const TControlTables& t = main->Tables();
    // Fields 1 to 5 go to the LED, the label and the three text cells of the row. Field 6 is taken
    // only on row 0, where it writes Edit329.
    const struct {
        u32 row, field;
        QLineEdit* cell;
    } rows[] = {
        {0, 1, t.PortLed[0]},     {0, 2, t.PortLabel[0]},   {3, 3, t.PortText1[3]},
        {60, 4, t.PortText2[60]}, {21, 5, t.PortText3[21]}, {0, 6, t.Edit329},
    };
    for (const auto& r : rows) {
        const std::string text = "r" + std::to_string(r.row) + "f" + std::to_string(r.field);
        Run(Cmd(Gc_SlotText, text.c_str(), r.row, r.field));
        EXPECT_EQ(text, r.cell->text().toStdString()) << r.cell->objectName().toStdString();
    }
    EXPECT_TRUE(boxes.texts.empty());

    // Field 6 of a port row, and a row past the grid: nothing changes.
    Run(Cmd(Gc_SlotText, "lost", 5, 6));
    Run(Cmd(Gc_SlotText, "lost", 61, 3));
    EXPECT_EQ("r0f6", t.Edit329->text().toStdString());
    EXPECT_EQ("", t.PortText1[5]->text().toStdString());
    EXPECT_TRUE(boxes.texts.empty());

    // An unknown field number raises a box naming it in hex and writes no cell, unlike the field 6
    // and row 61 cases above, which are dropped quietly.
    Run(Cmd(Gc_SlotText, "lost", 3, 7));
    EXPECT_EQ(std::vector<std::string>{"Unknown Sfi_xxx: 0007h"}, boxes.texts);
    EXPECT_EQ("r3f3", t.PortText1[3]->text().toStdString());

    // Cleared: the text columns of rows 0..ports, not the labels.
    Run(Cmd(Gc_SlotText, "kept", 30, 3));
    // Clearing with 21 blanks the text cells of rows 0..21 and Edit329. Row 30 keeps "kept", row
    // 60 keeps its field 4 text, and row 0 keeps its label.
    Run(Cmd(Gc_ClearStatus, "", 21));
    for (QLineEdit* cleared : {t.PortText1[0], t.PortText1[3], t.Edit329})
        EXPECT_EQ("", cleared->text().toStdString()) << cleared->objectName().toStdString();
    EXPECT_EQ("", t.PortText3[21]->text().toStdString());
    EXPECT_EQ("kept", t.PortText1[30]->text().toStdString());
    EXPECT_EQ("r60f4", t.PortText2[60]->text().toStdString());
    EXPECT_EQ("r0f2", t.PortLabel[0]->text().toStdString());
}

// The indicators as the indicator thread leaves them, read back by pixel.
TEST_F(SlotRows, IndicatorColoursByPixel)
{
    TKdrMainDispatcher unit(nullptr);
    unit.NumSlaves.store(3);
    // Bits 0..2 make rows 1..3 present and bit 63 makes row 0 present; row 4 stays absent.
    unit.ValidSlotMask.store(0x7 | (u64{1} << 63));
    TPortIndicators& p = unit.PortIndicators;
    const u32 on = ~0u;
    // Pattern 0 is red and pattern 1 is green. Both on shows yellow on row 0, green alone shows on
    // row 1, and red alone shows on rows 2 and 3.
    const u32 red[4] = {on, 0, on, on};
    const u32 green[4] = {on, on, 0, 0};
    p.pattern[0][0].store(red[0]);
    p.pattern[1][0].store(green[0]);
    for (u32 row = 1; row < 4; ++row) {
        p.pattern[0][row].store(red[row]);
        p.pattern[1][row].store(green[row]);
    }
    p.pattern[2][3].store(on); // the third array lights nothing
    p.pattern[1][3].store(0);

    main->show();
    TTimeThread thread(false, unit, handlers.SlotRows());
    const QColor want[4] = {QColor(255, 255, 0), QColor(0, 128, 0), QColor(255, 0, 0),
                            QColor(255, 0, 0)};
    auto centre = [&](u32 row) {
        QLineEdit* led = main->Tables().PortLed[row];
        const QImage image = led->grab().toImage();
        return QColor(image.pixel(image.width() / 2, image.height() / 2));
    };
    // Polls because the indicator thread paints on its own schedule. On failure, the four colours
    // found are printed.
    EXPECT_TRUE(handlertest::ProcessUntil([&] {
        for (u32 row = 0; row < 4; ++row)
            if (centre(row) != want[row])
                return false;
        return true;
    })) << centre(0).name().toStdString()
        << " " << centre(1).name().toStdString() << " " << centre(2).name().toStdString() << " "
        << centre(3).name().toStdString();
    // A row that is not present keeps the neutral colour.
    EXPECT_EQ(ButtonFaceColour(), centre(4));
}

} // namespace
