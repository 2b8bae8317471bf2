/*
 * Turns each message from the unit (function, argument, data) into checked state and commands for
 * the GUI. OnKdrMainMessage looks the function up, refuses unknown or too short messages, then
 * dispatches per function; most helpers post to iGui(). Warnings pass through per-kind report
 * gates in warnings_, so repeats are held back and later logged as counts by iLogRepeats.
 * NewConnection clears everything kept of a unit and must run before the next unit's messages.
 * Kd_Color, Kd_ValidSlots, Kd_SlotText and Kd_PageText are refused until Kd_Id has set
 * KdIdReceived.
 */
#include "tkdrmaindispatcher.h"

#include "kdrglobals.h"
#include "tpublishedsettings.h"
#include "zformat.h"
#include "zucontext.h"

// Resets everything kept of a unit. The previous unit's held repeat counts are logged in full
// first, so they are not charged to the new unit. FailCount -1 means fails are not being counted.
void TKdrMainDispatcher::NewConnection()
{
    iLogRepeats(true);
    // Nothing of the last unit may be checked against the next one's
    // messages, even when its Kd_Id is refused.
    KdIdReceived.store(0);
    for (u32& w : KdIdBlock)
        w = 0;
    for (u32& w : ConfigBlock)
        w = 0;
    FirmwareMajor.store(0);
    FirmwareMinor.store(0);
    NumSlaves.store(0);
    CardsPerModule.store(0);
    ValidSlotMask.store(0);
    ButtonStateWord = 0;
    FailCount = -1;
    ImageSaveArmed.store(0);
    ImageEnd.store(~u64(0));
    PortIndicators.phaseCount.store(TPortIndicators::InitialPhaseCount, std::memory_order_relaxed);
    PortIndicators.Clear(TPortIndicators::Entries - 1);
}

void TKdrMainDispatcher::iLogText(const zString& text)
{
    iGui().PostCmd(Gc_LogText, text, 0);
}

void TKdrMainDispatcher::iShowError(const char* text)
{
    iGui().PostCmd(Gc_ErrorBox, zString(text));
}

void TKdrMainDispatcher::iWarn(u32 kind, const zString& text)
{
    // Each kind has its own gate; callers add the function code to a base kind, so each function
    // is held back separately. A refused text is not shown, and its repeats come out later through
    // iLogRepeats.
    ZuReportGate& gate = warnings_[kind];
    if (!gate.Admit(ZuClock(), text))
        return;
    ZuWarning(text);
    // A box stays until it is answered; the period counts from then.
    gate.Shown(ZuClock());
}

// With all set, every gate gives up its whole count regardless of time; otherwise TakeRepeats(now)
// decides which counts are due. Each nonzero count becomes one "!W " log line.
void TKdrMainDispatcher::iLogRepeats(bool all)
{
    const u32 now = ZuClock();
    for (ZuReportGate& gate : warnings_)
        if (u32 n = all ? gate.TakeAll() : gate.TakeRepeats(now))
            iLogText("!W " + gate.RepeatText(n));
}

// True (after the warning) when the message needs the identification first.
bool TKdrMainDispatcher::iBeforeId(u32 function, const char* format, u32 argument)
{
    // False once any Kd_Id has been seen; the warning uses the function's own gate, so one
    // flooding function does not silence another.
    if (KdIdReceived.load())
        return false;
    zString text;
    iWarn(KD_WARN_BEFORE_ID + function, zSprintf(text, format, argument));
    return true;
}

void TKdrMainDispatcher::OnKdrMainMessage(u32 function, u32 argument, const u8* data, u32 length)
{
    // Due repeat counts are flushed on every message, before this one can add to them.
    iLogRepeats(false);
    const KdrMainFunctionInfo* info = KdrMainUnitFunctionInfo(function);
    if (!info) {
        // KD_UNIT_IGNORED has no info entry but is dropped without a warning.
        if (function != KD_UNIT_IGNORED) {
            zString text;
            iWarn(KD_WARN_UNDEFINED,
                  zSprintf(text, "Undefined KDR Xfc_KdrM function received: %04Xh", function));
        }
        return;
    }
    // Checked before the switch, so every case may read its fixed words without its own length
    // check.
    if (length < info->minData) {
        zString text;
        iWarn(KD_WARN_SHORT + function,
              zSprintf(text, "Too short %s received: %u. bytes (expected: %u.)", info->name, length,
                       info->minData));
        return;
    }
    zString text;
    switch (function) {
    case Kd_Id:
        iOnId(data);
        break;
    case Kd_NotAllowed:
        iShowError("This operation is not allowed in the current state");
        break;
    case Kd_Config:
        ShowConfiguration(data);
        break;
    case Kd_Color: {
        if (iBeforeId(function, "Unexpected Kd_Color(%0Xh) before Kd_Id received", argument))
            break;
        // The phase count is stored before the port check, so even a refused port index updates
        // it.
        PortIndicators.phaseCount.store(KdWord(data, 0), std::memory_order_relaxed);
        const u32 ports = NumSlaves.load();
        // KD_PORT_UNIT maps to index 0 and port p to p + 1. With 4 ports, argument 3 writes index
        // 4 and argument 4 is refused. Data words 1..3 fill the three phase patterns.
        if (argument != KD_PORT_UNIT && argument >= ports) {
            iWarn(KD_WARN_COLOR_PORT,
                  zSprintf(text, "Too big Kd_Color port index received: %u (ports available: %u)",
                           argument, ports));
            break;
        }
        const u32 index = argument == KD_PORT_UNIT ? 0 : argument + 1;
        for (u32 p = 0; p < 3; p++)
            PortIndicators.pattern[p][index].store(KdWord(data, p + 1), std::memory_order_relaxed);
        break;
    }
    case Kd_LogText:
        iLogText(KdDataText(data, length));
        break;
    case Kd_ButtonState:
        // Bit 0 asks the host to load settings before the buttons are redrawn.
        ButtonStateWord = argument;
        if (argument & 1)
            host_->RequestLoadSettings();
        GuiButtonState();
        break;
    case Kd_ValidSlots:
        if (KdIdReceived.load() == 0) {
            iWarn(KD_WARN_BEFORE_ID + function, "Unexpected Kd_ValidSlots before Kd_Id received");
            break;
        }
        ValidSlotMask.store(KdQWord(data, 0));
        GuiValidSlots();
        break;
    case Kd_SlotText: {
        if (iBeforeId(function, "Unexpected Kd_SlotText(%0Xh) before Kd_Id received", argument))
            break;
        // The port is in the high 16 bits; the low half goes through untouched to GuiSlotText.
        const u32 port = argument >> 16;
        const u32 ports = NumSlaves.load();
        if (port != KD_SLOT_UNIT && port >= ports) {
            iWarn(KD_WARN_SLOT_PORT,
                  zSprintf(text,
                           "Too big Kd_SlotText port index received: %u (ports available: %u)",
                           port, ports));
            break;
        }
        GuiSlotText(argument, KdDataText(data, length));
        break;
    }
    case Kd_PageText:
        if (iBeforeId(function, "Unexpected Kd_PageText(%0Xh) before Kd_Id received", argument))
            break;
        GuiPageText(argument, KdDataText(data, length));
        break;
    case Kd_Percent:
        if (argument > 100) {
            iWarn(KD_WARN_PERCENT,
                  zSprintf(text, "Too high Kd_Percent argument received: %u (max allowed: 100)",
                           argument));
            // A too high value is warned about and then shown as 100.
            argument = 100;
        }
        GuiPercent(argument);
        break;
    case Kd_UnitState:
        GuiEnableUpgrade(KdUpgradeAllowed(argument) ? 1 : 0);
        // Done plays the sound and stops fail counting; Counting starts it again at 0.
        if (argument == KD_STATE_DONE) {
            iGui().PostCmd(Gc_DoneSound);
            FailCount = -1;
        } else if (argument == KD_STATE_COUNTING) {
            FailCount = 0;
        }
        break;
    case Kd_Temperatures:
        GuiTemperatures(data);
        break;
    case Kd_MasterCard:
        OnMasterCard(argument, data);
        break;
    case Kd_ImageData:
        // Only arguments 0 and 1 carry a header whose word 2 counts the blocks; other arguments go
        // straight to the host. The count is widened to u64 so blocks * KD_BLOCK_SIZE cannot wrap;
        // header plus all blocks must fit in length.
        if (argument <= 1) {
            // The blocks the message announces must all have arrived.
            const u64 blocks = length >= KD_IMAGE_DATA_HEADER ? KdWord(data, 2) : 0;
            if (length < KD_IMAGE_DATA_HEADER ||
                KD_IMAGE_DATA_HEADER + blocks * KD_BLOCK_SIZE > length) {
                iWarn(KD_WARN_IMAGE_SIZE,
                      zSprintf(text, "Bad Kd_ImageData size: %u. blocks in %u. bytes",
                               static_cast<u32>(blocks), length));
                break;
            }
        }
        host_->OnImageData(argument, data, length);
        break;
    }
}

void TKdrMainDispatcher::iOnId(const u8* data)
{
    // Set before the checks, so a refused Kd_Id still unlocks the gated messages; NumSlaves then
    // stays 0 from NewConnection, and every port except the unit's is refused.
    KdIdReceived.store(1);
    ShowDeviceInfo(data);
    zString text;
    const u32 version = KdWord(data, KD_ID_VERSION);
    if (version != KD_PROTOCOL_VERSION) {
        iWarn(KD_WARN_PROTOCOL,
              zSprintf(text, "Incorrect XMI KDR protocol version: %d, received: %d",
                       KD_PROTOCOL_VERSION, version));
        return;
    }
    // The port count sizes the indicator arrays: a wrong one is refused
    // before anything is kept.
    const u32 ports = KdWord(data, KD_ID_NUM_SLAVES);
    if (ports > KD_MAX_PORTS) {
        iWarn(KD_WARN_NUM_SLAVES, zSprintf(text, "Too big NumSlaves in Kd_Id: %u (max allowed: %u)",
                                           ports, KD_MAX_PORTS));
        return;
    }
    // Nothing is stored until both checks pass; a refused Kd_Id also gets no Kd_IdAck.
    const u64 mask = KdQWord(data, KD_ID_VALID_MASK);
    NumSlaves.store(ports);
    ValidSlotMask.store(mask);
    CardsPerModule.store(KdWord(data, KD_ID_MEDIA_TYPE));
    iLogText("T Modules Self-Test ..................... " + KdSelfTestText(ports, mask));
    host_->KdrMainPost(Kd_IdAck, 0, nullptr, 0);
}

void TKdrMainDispatcher::GuiEnableUpgrade(u32 flag)
{
    iGui().PostCmd(Gc_UpgradeButton, nullptr, flag);
}

void TKdrMainDispatcher::ShowDeviceInfo(const u8* block)
{
    // The whole identification block is kept; the firmware numbers are read back from this copy.
    for (u32 i = 0; i < KD_ID_WORDS; i++)
        KdIdBlock[i] = KdWord(block, i);
    FirmwareMajor.store(KdIdBlock[KD_ID_FIRMWARE_MAJOR]);
    FirmwareMinor.store(KdIdBlock[KD_ID_FIRMWARE_MINOR]);
    iGui().PostBlock(Gc_DeviceInfo, KdIdBlock, KD_ID_WORDS);
}

void TKdrMainDispatcher::GuiButtonState()
{
    iGui().PostCmd(Gc_StartButtons, nullptr, ButtonStateWord);
}

void TKdrMainDispatcher::GuiValidSlots()
{
    const u64 mask = ValidSlotMask.load();
    // The GUI gets the port count, then the mask's low and high 32 bits.
    const u32 block[GC_VALID_SLOTS_WORDS] = {NumSlaves.load(), static_cast<u32>(mask),
                                             static_cast<u32>(mask >> 32)};
    iGui().PostBlock(Gc_ValidSlots, block, GC_VALID_SLOTS_WORDS);
}

void TKdrMainDispatcher::GuiSlotText(u32 argument, const zString& text)
{
    const u32 port = argument >> 16;
    // Same mapping as Kd_Color: row 0 for the unit, port + 1 otherwise.
    const u32 row = port == KD_SLOT_UNIT ? 0 : port + 1;
    iGui().PostCmd(Gc_SlotText, text, row, argument & 0xFFFF);
}

void TKdrMainDispatcher::GuiPageText(u32 argument, const zString& text)
{
    iGui().PostCmd(Gc_PageText, text, argument);
}

void TKdrMainDispatcher::GuiPercent(u32 percent)
{
    iGui().PostCmd(Gc_Percent, nullptr, percent);
}

void TKdrMainDispatcher::GuiTemperatures(const u8* data)
{
    // The data words are posted in the order 0, 2, 1.
    iGui().PostCmd(Gc_Temperatures, nullptr, KdWord(data, 0), KdWord(data, 2), KdWord(data, 1));
}

void TKdrMainDispatcher::OnMasterCard(u32 argument, const u8* data)
{
    const u32 status = KdWord(data, KD_CARD_STATUS);
    // Fails count only while FailCount is not -1. With a limit of 3, the fourth failure plays the
    // sound once and counting stops until the next Counting state. The limit is capped at 65535 so
    // the int count never has to exceed it.
    if (status == KD_CARD_FAILED && FailCount != -1) {
        FailCount++;
        u32 limit = PublishedSettings.failLimit.load();
        if (limit > 65535)
            limit = 65535;
        if (static_cast<u32>(FailCount) > limit) {
            iGui().PostCmd(Gc_FailSound);
            FailCount = -1;
        }
    }
    // The exchange runs first, so any master card message clears the arming, even one with another
    // argument; one arming covers only the next message.
    if (ImageSaveArmed.exchange(0) == 0 || argument != KD_IMAGE_SAVE_ARGUMENT)
        return;
    if (status == KD_CARD_NONE) {
        iShowError("No Master Card attached");
        iGui().PostCmd(Gc_ImageSaveEnded);
    } else if (status == KD_CARD_READY) {
        // Only a ready card keeps its size as ImageEnd and shows its geometry; the other outcomes
        // end the image save.
        ImageEnd.store(KdQWord(data, KD_CARD_SIZE));
        iGui().PostCmd(Gc_MasterCardInfo, nullptr, KdWord(data, KD_CARD_CYLINDERS),
                       KdWord(data, KD_CARD_HEADS), KdWord(data, KD_CARD_SECTORS));
    } else {
        iShowError("Master Card bad or not ready");
        iGui().PostCmd(Gc_ImageSaveEnded);
    }
}

void TKdrMainDispatcher::ShowConfiguration(const u8* data)
{
    for (u32 i = 0; i < KD_CONFIG_WORDS; i++)
        ConfigBlock[i] = KdWord(data, i);
    // The configuration has just come from the unit, so nothing is pending to save.
    SaveNeeded.store(0);
    iGui().PostBlock(Gc_Configuration, ConfigBlock, KD_CONFIG_WORDS);
}
