// The four enable and disable operations the main window and the dialogs
// share. A control's colour is set in every colour group, the disabled one
// included, so a disabled control shows the colour it was given rather than
// the style's disabled shade.
#pragma once

class QColor;
class QWidget;

// The system colours of the design: the face of a button (the colour of a
// control that cannot be used) and the background of an edit.
QColor ButtonFaceColour();
QColor WindowColour();

// The background of a control in the active, inactive and disabled groups.
void SetControlColour(QWidget* control, const QColor& colour);

// An edit (line, plain-text or rich-text edit) gets the button-face colour,
// is disabled and read-only; EnableEdit undoes all three.
void DisableEdit(QWidget* edit);
void EnableEdit(QWidget* edit);
// Any control: colour and enabled state only.
void DisableControl(QWidget* control);
void EnableControl(QWidget* control);
