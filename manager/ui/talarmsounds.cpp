/*
 * Each sound reads its check box and file edit from the main window's form, and only a ticked box
 * with an existing file reaches the host's player.
 */
#include "talarmsounds.h"

#include "qtext.h"
#include "tguihost.h"
#include "tmain.h"
#include "tmessageboxseam.h"
#include "zfindfile.h"

#include <QCheckBox>
#include <QLineEdit>

void TAlarmSounds::PlayDoneSound()
{
    const TMainForm& f = main_.Form();
    Play(f.CheckBoxDoneSound, f.Edit332);
}

void TAlarmSounds::PlayFailSound()
{
    const TMainForm& f = main_.Form();
    Play(f.CheckBoxFailSound, f.Edit331);
}

void TAlarmSounds::Play(const QCheckBox* enabled, const QLineEdit* file)
{
    if (!enabled->isChecked())
        return;
    const QString path = file->text();
    // A file that is missing plays nothing and shows no message.
    if (!zFileExists(ZText(path)))
        return;
    // The player reports its errors later, from its own signals: the seam
    // outlives every sound.
    TMessageBoxSeam* boxes = &boxes_;
    TGuiHost::PlaySound(path,
                        [boxes](const QString& error) { boxes->ShowMessageBox(ZText(error)); });
}
