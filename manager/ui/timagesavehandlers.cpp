/*
 * Handles the master image save's GUI commands. It formats a card's geometry as a size line and,
 * on the master card's answer, runs the image dialog. When the operator confirms, it starts the
 * transfer through the service thread and locks the settings. The current block and the save's end
 * only update the window. A cancelled save, or one with no session, posts Gc_ImageSaveEnded back
 * into the GUI command queue, so the window is restored by the same handler as a finished save.
 */
#include "timagesavehandlers.h"

#include "dialogsupport.h"
#include "qtext.h"
#include "tguicmdposter.h"
#include "tmain.h"
#include "tmasterimageprep.h"
#include "tservicethread.h"
#include "zformat.h"

#include <QLineEdit>
#include <QPushButton>

namespace
{

// The number of blocks that make one MB in the size text.
constexpr u64 kBlocksPerMb = 2048;

} // namespace

u64 CardBlocks(u32 cylinders, u32 heads, u32 sectors)
{
    const u64 tracks = u64{cylinders} * heads; // fits: both are 32 bits
    // The test divides instead of multiplying, so it cannot wrap itself; with sectors 0 the
    // product is 0 and the test is skipped. Example: tracks 2^40 and sectors 2^30 exceed ~0 /
    // 2^30, so the result saturates at all ones.
    if (sectors != 0 && tracks > ~u64{0} / sectors)
        return ~u64{0};
    return tracks * sectors;
}

zString CardSizeText(u32 cylinders, u32 heads, u32 sectors, bool usb)
{
    // Example: 3000 blocks leave 952 over 2048, under 1024, so 1 MB; 3100 blocks leave 1052, so 2
    // MB.
    const u64 blocks = CardBlocks(cylinders, heads, sectors);
    // (blocks + 1024) / 2048 without the sum's wrap.
    const u64 mb = blocks / kBlocksPerMb + (blocks % kBlocksPerMb >= kBlocksPerMb / 2 ? 1 : 0);
    zString text;
    // The USB form leaves the geometry out.
    if (usb)
        return zSprintf(text, "%qu MB, %qu LBNs", mb, blocks);
    return zSprintf(text, "%qu MB, %qu LBNs (C:%u H:%u S:%u)", mb, blocks, cylinders, heads,
                    sectors);
}

void TImageSaveHandlers::ShowMasterCard(u32 cylinders, u32 heads, u32 sectors)
{
    TMainForm& f = c_.main.Form();
    // The connection field's text decides whether the geometry is shown.
    const bool usb = f.Edit66->text() == QLatin1String("USB");
    f.EditTotalLBN->setText(QText(CardSizeText(cylinders, heads, sectors, usb)));
    f.EditImageSize->clear();
    f.EditCurLBN->setText("0");

    TMasterImagePrep* dialog = c_.imagePrep;
    bool started = false;
    // With no dialog or no service thread nothing starts, and the end command below restores the
    // window.
    if (dialog && ServiceThread) {
        dialog->PrepareImageDialog(ServiceThread->GetImageEnd());
        // The session may have gone while the dialog was open (a firmware
        // update stops it): ask again.
        if (dialog->exec() == kMrOk && ServiceThread) {
            u64 start = 0, size = 0;
            dialog->GetImageRange(start, size);
            // The chosen range goes to the session, then the file request. The settings and
            // Start/Stop go off, and only Stop Image stays usable while the save runs.
            ServiceThread->SetImageRange(start, size);
            zString text;
            f.EditImageSize->setText(
                QText(zSprintf(text, "Starting Offset: %qu LBN, Size: %qu LBN(s), ", start, size)));
            const zString file = dialog->ImageFileName();
            f.EditSaveFileName->setText(QText(file));
            ServiceThread->RequestMasterImageFile(file);
            c_.main.DisableSettingsControls();
            f.ButtonStop->setEnabled(false);
            f.ButtonStart->setEnabled(false);
            f.StopMasterImageButton->setEnabled(true);
            started = true;
        }
    }
    // Cancelled, or nobody to save: the window returns to its usual state
    // through the queue, after what the session posted meanwhile.
    if (!started)
        c_.poster.PostCmd(Gc_ImageSaveEnded);
}

void TImageSaveHandlers::ShowCurrentLbn(u32 low, u32 high)
{
    zString text;
    // The two 32-bit halves make one 64-bit block number: high 1 and low 5 give 4294967301.
    c_.main.Form().EditCurLBN->setText(QText(zSprintf(text, "%qu", (u64{high} << 32) | low)));
}

void TImageSaveHandlers::ImageSaveEnded()
{
    TMainForm& f = c_.main.Form();
    // The settings come back by the usual enabling rules, which do nothing without a session. Save
    // Image and Start become usable; Stop and Stop Image are off.
    c_.main.UpdateSettingsControls();
    f.SaveMasterImageButton->setEnabled(true);
    f.StopMasterImageButton->setEnabled(false);
    f.ButtonStop->setEnabled(false);
    f.ButtonStart->setEnabled(true);
}
