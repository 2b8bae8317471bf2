/*
 * Provides a modal pick list of discovered units, with an all-detected tick box. The caller fills
 * the combo box through ClearUnits and AddUnit, enables the tick box as it decides, and shows the
 * dialog. Afterwards it reads ChosenIndex or UnitLine and AllDetectedTicked. OK ends the dialog
 * with kMrOk; Cancel, Esc and closing it end it with kMrCancel.
 */
#include "tselection.h"

#include "dialogsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TSelection::TSelection(QWidget* parent) : QDialog(parent)
{
    setObjectName("Selection");
    setWindowTitle("KDR Device Selection");

    auto* label = new QLabel("Available KDR Devices:", this);
    label->setObjectName("Label1");
    selectionList_ = new QComboBox(this);
    selectionList_->setObjectName("SelectionList");
    selectionList_->setEditable(false);
    selectionList_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(selectionList_);

    allDetected_ = new QCheckBox("Work with all detected devices (&multicast)", this);
    allDetected_->setObjectName("CheckBox1");
    // Right-to-left places the tick box to the right of its text.
    allDetected_->setLayoutDirection(Qt::RightToLeft);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("Button1");
    // As the default button, OK is pressed by Enter anywhere in the dialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(kMrOk); });
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Button2");
    connect(cancel, &QPushButton::clicked, this, [this] { done(kMrCancel); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(selectionList_);
    layout->addWidget(allDetected_);
    layout->addLayout(buttons);
}

void TSelection::reject()
{
    done(kMrCancel);
}

void TSelection::ClearUnits()
{
    // After clearing there is no current entry. Adding to an empty combo box makes the first item
    // current, so ChosenIndex is 0 after one AddUnit.
    selectionList_->clear();
}

void TSelection::AddUnit(const zString& line)
{
    selectionList_->addItem(QText(line));
}

int TSelection::UnitCount() const
{
    return selectionList_->count();
}

zString TSelection::UnitLine(int index) const
{
    return ZText(selectionList_->itemText(index));
}

int TSelection::ChosenIndex() const
{
    return selectionList_->currentIndex();
}

void TSelection::SelectUnit(int index)
{
    selectionList_->setCurrentIndex(index);
}

void TSelection::SetAllDetectedOffered(bool offered)
{
    // Only enabling changes here; the tick itself is kept, so it can be read even while the box is
    // disabled.
    allDetected_->setEnabled(offered);
}

bool TSelection::AllDetectedTicked() const
{
    return allDetected_->isChecked();
}
