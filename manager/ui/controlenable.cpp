/*
 * Sets background colours and enabled state on widgets; the edit pair also toggles read-only, and
 * the colours come from the active group of the application palette.
 */
#include "controlenable.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace
{

void SetReadOnly(QWidget* edit, bool readOnly)
{
    // A widget of none of these three types keeps its read-only state and only gets the colour and
    // enable changes.
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        line->setReadOnly(readOnly);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(edit))
        plain->setReadOnly(readOnly);
    else if (auto* rich = qobject_cast<QTextEdit*>(edit))
        rich->setReadOnly(readOnly);
}

} // namespace

QColor ButtonFaceColour()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

QColor WindowColour()
{
    // Base is the role an edit paints its background with.
    return QApplication::palette().color(QPalette::Active, QPalette::Base);
}

void SetControlColour(QWidget* control, const QColor& colour)
{
    QPalette palette = control->palette();
    // Only the Base role changes; every other role keeps the widget's own palette.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    control->setPalette(palette);
}

void DisableEdit(QWidget* edit)
{
    SetControlColour(edit, ButtonFaceColour());
    edit->setEnabled(false);
    SetReadOnly(edit, true);
}

void EnableEdit(QWidget* edit)
{
    SetControlColour(edit, WindowColour());
    edit->setEnabled(true);
    SetReadOnly(edit, false);
}

void DisableControl(QWidget* control)
{
    SetControlColour(control, ButtonFaceColour());
    control->setEnabled(false);
}

void EnableControl(QWidget* control)
{
    SetControlColour(control, WindowColour());
    control->setEnabled(true);
}
