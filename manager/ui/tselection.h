// The operator's pick among the units a discovery found. The session's glue
// fills the list, offers the all-detected mode and reads the choice back;
// Enter takes the highlighted unit, Esc cancels.
#pragma once

#include "zstring.h"

#include <QDialog>

class QCheckBox;
class QComboBox;

class TSelection : public QDialog
{
    Q_OBJECT

public:
    explicit TSelection(QWidget* parent = nullptr);

    void ClearUnits();
    void AddUnit(const zString& line);
    int UnitCount() const;
    zString UnitLine(int index) const;
    // -1 when the list is empty.
    int ChosenIndex() const;
    void SelectUnit(int index);

    // The all-detected box is usable only after a UDP search with several
    // units; its tick stays from one showing to the next.
    void SetAllDetectedOffered(bool offered);
    bool AllDetectedTicked() const;

protected:
    void reject() override;

private:
    QComboBox* selectionList_;
    QCheckBox* allDetected_;
};
