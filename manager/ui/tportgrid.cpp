/*
 * Builds the port monitor from tables. kTabs gives each tab its range of rows, and kNamedRows
 * lists the cells that keep fixed names. Every other cell gets a name from CellName. MakeCell
 * creates each edit and records it in cells_ by row and column, and Cell later looks it up there.
 * Row 0 is built last, outside the tabs, as the master row next to Edit329.
 */
#include "tportgrid.h"

#include "controlenable.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{

// The rows whose cells carry names of their own, in column order.
struct TNamedRow {
    u32 row;
    const char* names[TPortGrid::kColumns];
};
// Only rows 0, 1 and 21 are listed here; any other row gets a generated name.
constexpr TNamedRow kNamedRows[] = {
    {0, {"Edit85", "Edit23", "Edit25", "Edit24", "Edit129"}},
    {1, {"Edit86", "Edit1", "Edit2", "Edit3", "Edit109"}},
    {21, {"Edit132", "Edit133", "Edit134", "Edit135", "Edit136"}},
};

const char* const kColumnRole[TPortGrid::kColumns] = {"Led", "Label", "Text1", "Text2", "Text3"};

// One tab of ports: its page name, caption and rows. The left column takes
// the first ten rows, the right one the rest.
struct TPortTab {
    const char* name;
    const char* caption;
    u32 first;
    u32 last;
};
constexpr TPortTab kTabs[] = {
    {"TabSheet7", "Slaves 1-21", 1, 21},
    {"TabSheet8", "Slaves 22-42", 22, 42},
    {"TabSheet9", "Slaves 43-60", 43, 60},
};
constexpr u32 kLeftRows = 10;
// The grid column where the right half starts; the one before is a gap.
constexpr int kRightColumn = TPortGrid::kColumns + 1;

} // namespace

QString TPortGrid::CellName(u32 row, TPortColumn column)
{
    const u32 c = static_cast<u32>(column);
    for (const TNamedRow& named : kNamedRows)
        if (named.row == row)
            return QString::fromLatin1(named.names[c]);
    // Example: row 7 in column Text2 is not in the table, so its name is "Port7Text2". Row 1 in
    // column Label finds its entry and gets "Edit1".
    return QStringLiteral("Port%1%2").arg(row).arg(QLatin1String(kColumnRole[c]));
}

TPortGrid::TPortGrid(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("PageControl1");
    layout->addWidget(tabs_);

    for (const TPortTab& tab : kTabs) {
        auto* page = new QWidget(tabs_);
        page->setObjectName(tab.name);
        auto* grid = new QGridLayout(page);
        grid->setHorizontalSpacing(2);
        grid->setVerticalSpacing(2);
        // Grid column 5 holds no cells; it is the 16-pixel gap between the left and right halves.
        grid->setColumnMinimumWidth(kColumns, 16);
        for (u32 row = tab.first; row <= tab.last; ++row) {
            // Example: on TabSheet8 (rows 22 to 42), row 35 has index 13, which is not below 10.
            // It therefore goes to grid row 3, starting at grid column 6.
            const u32 index = row - tab.first;
            const bool left = index < kLeftRows;
            const int gridRow = static_cast<int>(left ? index : index - kLeftRows);
            const int base = left ? 0 : kRightColumn;
            for (u32 c = 0; c < kColumns; ++c)
                grid->addWidget(MakeCell(page, row, static_cast<TPortColumn>(c)), gridRow,
                                base + static_cast<int>(c));
        }
        // A 21-row tab puts 11 rows on its right side, in grid rows 0 to 10. The stretch on row 11
        // therefore keeps every cell packed at the top.
        grid->setRowStretch(static_cast<int>(kLeftRows + 1), 1);
        // Column 12 lies past the right half (columns 6 to 10), so the extra width goes there and
        // the cells stay on the left.
        grid->setColumnStretch(2 * kRightColumn, 1);
        tabs_->addTab(page, QString::fromLatin1(tab.caption));
    }

    auto* master = new QHBoxLayout;
    master->setSpacing(2);
    for (u32 c = 0; c < kColumns; ++c)
        master->addWidget(MakeCell(this, 0, static_cast<TPortColumn>(c)));
    masterExtra_ = new QLineEdit(this);
    masterExtra_->setObjectName("Edit329");
    masterExtra_->setReadOnly(true);
    masterExtra_->setFixedWidth(kMasterExtraWidth);
    master->addWidget(masterExtra_);
    master->addStretch(1);
    layout->addLayout(master);
}

QLineEdit* TPortGrid::MakeCell(QWidget* parent, u32 row, TPortColumn column)
{
    auto* cell = new QLineEdit(parent);
    cell->setObjectName(CellName(row, column));
    cell->setReadOnly(true);
    cell->setFixedWidth(kColumnWidth[static_cast<u32>(column)]);
    if (column == TPortColumn::Led) {
        // The indicator: no text, never focused, its colour is the state.
        cell->setEnabled(false);
        SetControlColour(cell, ButtonFaceColour());
    } else if (column == TPortColumn::Label) {
        // The label column shows "M" for the master row and the port number for every other row.
        cell->setText(row == 0 ? QStringLiteral("M") : QString::number(row));
    }
    // The tabs build rows 1 to 60 and the master row builds row 0, so each of the 61 rows is
    // filled exactly once.
    cells_[row][static_cast<u32>(column)] = cell;
    return cell;
}

QLineEdit* TPortGrid::Cell(u32 row, TPortColumn column) const
{
    // A row of 61 or more gives null.
    return row < kRows ? cells_[row][static_cast<u32>(column)] : nullptr;
}
