// The slot monitor's rows: the tabs PageControl1 with TabSheet7, TabSheet8 and
// TabSheet9 holding ports 1-21, 22-42 and 43-60 in two columns each, and the
// master row with its extra edit Edit329 below them. The rows are made in
// loops; each cell is a read-only edit named after its row and column.
#pragma once

#include "zutypes.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QTabWidget;

enum class TPortColumn : u32 { Led, Label, Text1, Text2, Text3 };

class TPortGrid : public QWidget
{
public:
    static constexpr u32 kRows = 61; // row 0 the master card, row n port n
    static constexpr u32 kColumns = 5;
    // Widths of the columns in pixels, in column order.
    static constexpr int kColumnWidth[kColumns] = {15, 25, 130, 138, 105};
    static constexpr int kMasterExtraWidth = 300;

    explicit TPortGrid(QWidget* parent);

    // The object name of a cell: the form's own name where it has one, else
    // "Port<row><column>" (Port7Led, Port7Text2, ...).
    static QString CellName(u32 row, TPortColumn column);

    QLineEdit* Cell(u32 row, TPortColumn column) const;
    QTabWidget* Tabs() const { return tabs_; }
    QLineEdit* MasterExtra() const { return masterExtra_; }

private:
    QLineEdit* MakeCell(QWidget* parent, u32 row, TPortColumn column);

    QTabWidget* tabs_ = nullptr;
    QLineEdit* masterExtra_ = nullptr;
    QLineEdit* cells_[kRows][kColumns] = {};
};
