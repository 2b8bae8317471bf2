// The GUI commands of the master image save: the unit's answer about the
// master card (Gc_MasterCardInfo), which leads the operator into the image
// file dialog and, on OK, starts the transfer; the block being saved
// (Gc_CurrentLbn); and the end of a save (Gc_ImageSaveEnded), which returns
// the window to its usable state. GUI thread only.
#pragma once

#include "tguicmdcontext.h"
#include "zstring.h"
#include "zutypes.h"

// The blocks of a card of that geometry; a product past 64 bits saturates.
u64 CardBlocks(u32 cylinders, u32 heads, u32 sectors);
// "<MB> MB, <blocks> LBNs", with " (C:.. H:.. S:..)" unless usb; MB rounded
// to the nearest.
zString CardSizeText(u32 cylinders, u32 heads, u32 sectors, bool usb);

class TImageSaveHandlers
{
public:
    explicit TImageSaveHandlers(const TGuiCmdContext& context) : c_(context) {}

    // Gc_MasterCardInfo. Runs the image dialog modally: the GUI thread
    // serves other calls meanwhile, the queue thread waits.
    void ShowMasterCard(u32 cylinders, u32 heads, u32 sectors);
    void ShowCurrentLbn(u32 low, u32 high);
    void ImageSaveEnded();

private:
    TGuiCmdContext c_;
};
