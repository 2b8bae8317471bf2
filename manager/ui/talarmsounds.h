// The two alarm sounds: the done sound when the unit reports it has
// finished (Gc_DoneSound), the fail sound when master-card failures passed
// the operator's limit (Gc_FailSound). A sound plays when its check box is
// ticked and its file exists; it plays on while the program goes on. A
// player's failure, now or while it plays, is shown in a message box.
// GUI thread only.
#pragma once

class QCheckBox;
class QLineEdit;
class TMain;
class TMessageBoxSeam;

class TAlarmSounds
{
public:
    TAlarmSounds(TMain& main, TMessageBoxSeam& boxes) : main_(main), boxes_(boxes) {}

    void PlayDoneSound();
    void PlayFailSound();

private:
    void Play(const QCheckBox* enabled, const QLineEdit* file);

    TMain& main_;
    TMessageBoxSeam& boxes_;
};
