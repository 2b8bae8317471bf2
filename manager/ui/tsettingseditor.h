// How the operator edits the unit's settings on the main window: the typing
// and key filters, the checks when a field is left and their messages, the
// conflict rules of the custom size, the size units, the debug bits, the
// modified flag SaveNeeded, and the unit's configuration block shown in the
// controls. The handlers react to the operator only (clicks, selections,
// typing), never to values the program sets, so showing the unit's block
// leaves SaveNeeded as the session set it. Every control the configuration
// writer reads marks the settings changed when the operator changes it (the
// custom size, the fan temperature, the recovery and safe-mode boxes too), so
// an operation started next never runs with settings other than those shown.
#pragma once

#include "zutypes.h"

#include <vector>

class QLineEdit;
class TEditFilter;
class TMain;
class TMainForm;
class TMessageBoxSeam;
class zString;

// Words of the unit's configuration block.
constexpr u32 kConfigWords = 21;

class TSettingsEditor
{
public:
    // The operation mode the selector has no entry for (operation mask 0x10).
    static constexpr i32 kUnlistedMode = 3;

    TSettingsEditor(TMain& main, TMainForm& form, TMessageBoxSeam& boxes);
    ~TSettingsEditor();
    TSettingsEditor(const TSettingsEditor&) = delete;
    TSettingsEditor& operator=(const TSettingsEditor&) = delete;

    // The configuration block into the controls; block holds kConfigWords
    // words. Values no firmware of the unit sends end the program with a
    // fatal report.
    void ShowConfiguration(const u32* block);

    u32 CustomSizeUnit() const { return customSizeUnit_; }
    // The selector's index, kUnlistedMode while the unit's mode without
    // entry is shown, -1 before any settings.
    i32 OperationMode() const;

    // The range rule of a decimal field left by the operator.
    struct TRangeRule;

private:
    void InstallFilters();
    void ConnectHandlers();
    void Changed();          // SaveNeeded := 1
    void ChangedAndUpdate(); // ... and the enabling rules again
    void CheckRange(QLineEdit* edit, const TRangeRule& rule);
    void Edit71Exit();
    void Edit131Exit();
    void NumExitBlockS(QLineEdit* edit);
    void DebugBitClick(u32 bit, bool checked);
    void CheckBox3Click(bool checked);
    void CheckBoxLBNEnableClick(bool checked);
    void ComboBox7Change(int unit);
    void CheckBox17Click(bool checked);
    void Message(const zString& text);
    // The text of blocks in unit; a byte count beyond 64 bits is shown as
    // "0" after the overflow message.
    zString ShownSize(u64 blocks, u32 unit);

    TMain& main_;
    TMainForm& form_;
    TMessageBoxSeam& boxes_;
    u32 customSizeUnit_ = 0;
    bool unlistedMode_ = false; // the unit's mode 0x10 is shown (no entry)
    std::vector<TEditFilter*> filters_;
};
