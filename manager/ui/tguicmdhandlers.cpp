/*
 * Runs each GUI command in the GUI thread by switching on its code. Simple commands set the main
 * window's controls directly, while the commands of one topic go to the unit-information,
 * image-save, slot-row and sound helpers built from the same context. A block command has its
 * block size checked before the block is read. Percentages are capped at 100 before they reach a
 * bar, and the log calls pass straight to the context's logs.
 */
#include "tguicmdhandlers.h"

#include "barposition.h"
#include "kdrversion.h"
#include "qtext.h"
#include "tguilogs.h"
#include "tmain.h"
#include "tmessageboxseam.h"
#include "tmsgbox.h"
#include "zformat.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace
{

// The connection text the unit's library is missing with.
const char kNoDllText[] = "No DLL";

// Start buttons bits of Gc_StartButtons.
constexpr u32 kStartAllowed = 0x1;
constexpr u32 kStopAllowed = 0x2;

// Field codes of Gc_PageText (the low 16 bits of its argument).
enum TPageField : u32 {
    // Any value outside these makes ShowPageText show a message box instead of changing a control.
    kPfiCurrentTitle = 1,
    kPfiCurrentText = 2,
    kPfiLastErrorTitle = 3,
    kPfiLastErrorText = 4,
    kPfiAllTitle = 5,
    kPfiAllText = 6,
};

constexpr u32 kMaxPercent = 100;

const QColor kBlack(0, 0, 0);
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

// Sets the text colour in the active, inactive and disabled groups, so the colour holds whether
// the window has focus or the widget is disabled.
void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

// c_ copies the context's references; the slot rows and the sounds need only the window and the
// boxes.
TGuiCmdHandlers::TGuiCmdHandlers(const TGuiCmdContext& context)
    : c_(context), unitInfo_(context), imageSave_(context), slots_(context.main, context.boxes),
      sounds_(context.main, context.boxes)
{
}

const u32* TGuiCmdHandlers::Block(const TGuiCmdEvent& entry, u32 words)
{
    // A block with the wrong word count is reported as an internal fault, with the command's code
    // and both counts.
    if (entry.blockWords != words)
        ZuInternalF("Unexpected block of %u. words with GUI command %u. (expected: %u.)",
                    entry.blockWords, entry.code, words);
    return entry.block;
}

void TGuiCmdHandlers::RunGuiCmd(const TGuiCmdEvent& e, const zString& unitPrefix)
{
    TMainForm& f = c_.main.Form();
    // The meaning of the first argument depends on the command: a flag, a device index, a port
    // mask, a bit mask or a percent.
    const u32 a1 = e.args[0];
    switch (static_cast<TGuiCmdCode>(e.code)) {
    case Gc_UpgradeButton:
        f.ButtonUpgrade->setEnabled(a1 != 0);
        break;
    case Gc_ConnectionText:
        ShowConnectionText(e.text);
        break;
    case Gc_ErrorBox:
        ShowErrorBox(e.text, unitPrefix);
        break;
    case Gc_LogText:
        c_.logs.WriteGlobalLog(a1, e.text);
        break;
    case Gc_DevLogLine:
        c_.logs.WriteDeviceLogLine(e.text);
        break;
    case Gc_ClearStatus:
        ClearStatus(a1);
        break;
    case Gc_DeviceInfo:
        unitInfo_.ShowDeviceInfo(Block(e, kIdBlockWords));
        break;
    case Gc_StartButtons:
        ShowStartButtons(a1);
        break;
    case Gc_ValidSlots: {
        const u32* b = Block(e, GC_VALID_SLOTS_WORDS);
        // The slot mask arrives as two 32-bit words, the low one in b[1] and the high one in b[2];
        // b[1] = 0x1 and b[2] = 0x2 give 0x200000001.
        slots_.ShowValidSlots(b[0], (u64{b[2]} << 32) | b[1]);
        break;
    }
    case Gc_OpStatus:
        f.CurOpString->setText(QText(e.text));
        ShowPercent(a1);
        break;
    case Gc_SlotText:
        slots_.SetSlotText(a1, e.args[1], e.text);
        break;
    case Gc_PageText:
        // Only the low 16 bits pick the field; the upper bits are ignored.
        ShowPageText(a1 & 0xFFFF, e.text);
        break;
    case Gc_Percent:
        ShowPercent(a1);
        break;
    case Gc_SerialNumber:
        unitInfo_.ShowSerialNumber(e.text);
        break;
    case Gc_SystemPassword:
        unitInfo_.ShowSystemPassword(e.text);
        break;
    case Gc_IpLinkStatus:
        unitInfo_.ShowLinkStatus(a1);
        break;
    case Gc_IpSettings:
        unitInfo_.ShowIpSettings(e.args);
        break;
    case Gc_Temperatures:
        unitInfo_.ShowTemperatures(a1, e.args[1], e.args[2]);
        break;
    case Gc_Configuration:
        c_.main.ShowConfiguration(Block(e, GC_CONFIG_BLOCK_WORDS));
        // Runs after ShowConfiguration, so it sees the configuration that was just shown.
        c_.main.UpdateSettingsControls();
        break;
    case Gc_Disconnected:
        c_.main.DisableAllControls();
        break;
    case Gc_OperationStarted:
        c_.main.DisableSettingsControls();
        break;
    case Gc_ImageSaveEnded:
        imageSave_.ImageSaveEnded();
        break;
    case Gc_MasterCardInfo:
        imageSave_.ShowMasterCard(a1, e.args[1], e.args[2]);
        break;
    case Gc_CurrentLbn:
        imageSave_.ShowCurrentLbn(a1, e.args[1]);
        break;
    case Gc_Caption:
        ShowCaption(e.text);
        break;
    case Gc_InterfaceMenu:
        f.Interface1->setEnabled(true);
        break;
    case Gc_FailSound:
        sounds_.PlayFailSound();
        break;
    case Gc_DoneSound:
        sounds_.PlayDoneSound();
        break;
    // These codes are accepted without any change to the window.
    case Gc_LogsClosed:
    case Gc_LogsOpened:
    case Gc_LapLogError: // the link thread has said it in its own box
        break;
    default:
        // A code outside the table is an internal fault, reported with its hexadecimal value.
        ZuInternalF("Undefined GUI command: %04X", e.code);
    }
}

// Capped at 100 like the progress bar, so an overfull reading still shows a full bar.
void TGuiCmdHandlers::ShowQueueFill(u32 percent)
{
    // Moves after every command taken: painted with the window's next paint.
    SetBarPosition(*c_.main.Form().QueueStateProgressBar,
                   static_cast<int>(percent < kMaxPercent ? percent : kMaxPercent));
}

void TGuiCmdHandlers::FlushLogs()
{
    c_.logs.FlushLogs();
}

void TGuiCmdHandlers::CloseLogs()
{
    c_.logs.CloseLogs();
}

QColor TGuiCmdHandlers::ConnectionTextColour(const zString& text)
{
    if (text.GetLen() == 0)
        return kBlack;
    // Exactly "No DLL" shows red, any other non-empty text green, and an empty text black.
    return text == kNoDllText ? kRed : kGreen;
}

void TGuiCmdHandlers::ShowConnectionText(const zString& text)
{
    QLabel* panel = c_.main.Form().Panel1;
    panel->setText(QText(text));
    SetTextColour(panel, ConnectionTextColour(text));
}

// With the prefix "KDR1: " the caption reads "KDR1: (", then the program's title, then ")".
void TGuiCmdHandlers::ShowErrorBox(const zString& text, const zString& unitPrefix)
{
    // The unit's prefix, then the program's title in brackets.
    const zString caption = unitPrefix + "(" + kProgramTitle + ")";
    // Not modal: the box stays until the operator closes it, and several may
    // be open; the session closes them when it reconnects.
    ShowMsgBox(&c_.main, text.GetPtr(), caption.GetPtr());
}

void TGuiCmdHandlers::ShowStartButtons(u32 bits)
{
    TMainForm& f = c_.main.Form();
    // Bit 0 enables both Start and the master image save, and bit 1 enables Stop; bits = 2 leaves
    // only Stop enabled.
    const bool start = (bits & kStartAllowed) != 0;
    f.ButtonStart->setEnabled(start);
    f.SaveMasterImageButton->setEnabled(start);
    f.ButtonStop->setEnabled((bits & kStopAllowed) != 0);
}

void TGuiCmdHandlers::ShowPageText(u32 field, const zString& text)
{
    TMainForm& f = c_.main.Form();
    // The text is converted once, then set on whichever control the field names.
    const QString shown = QText(text);
    switch (field) {
    case kPfiCurrentTitle:
        f.GroupBox1->setTitle(shown);
        break;
    case kPfiCurrentText:
        f.CurOpString->setText(shown);
        break;
    case kPfiLastErrorTitle:
        f.GroupBox7->setTitle(shown);
        break;
    case kPfiLastErrorText:
        f.LastErrorString->setText(shown);
        break;
    case kPfiAllTitle:
        f.GroupBox9->setTitle(shown);
        break;
    case kPfiAllText:
        f.AllOpString->setText(shown);
        break;
    // An unknown field changes no control; the operator sees its code in hexadecimal in a message
    // box.
    default: {
        zString message;
        c_.boxes.ShowMessageBox(zSprintf(message, "Unknown Pfi_xxx: %04Xh", field));
    }
    }
}

void TGuiCmdHandlers::ShowPercent(u32 percent)
{
    // A percent of 150 shows as 100.
    SetBarPosition(*c_.main.Form().ProgressBar1,
                   static_cast<int>(percent < kMaxPercent ? percent : kMaxPercent));
}

void TGuiCmdHandlers::ShowCaption(const zString& text)
{
    // The main window's caption is also the program's title in the task
    // bar. Qt's application display name is not set: the X11 platform would
    // append it to the caption of every other window.
    c_.main.setWindowTitle(QText(text));
}

void TGuiCmdHandlers::ClearStatus(u32 ports)
{
    // The unit's information is cleared before the slot texts of the given ports.
    unitInfo_.ClearStatus();
    slots_.ClearSlotTexts(ports);
}
