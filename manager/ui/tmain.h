// KdrMgr's main window: the form's controls (TMainForm), the tables that
// publish them to the GUI command handlers, and the rules that decide which
// controls are usable. The window goes through three states of usability:
// all disabled (from the start until the unit's settings arrive, and after
// every disconnection: DisableAllControls), settings usable
// (UpdateSettingsControls) and settings locked while a request or an
// operation runs (DisableSettingsControls). Start and Stop follow the unit's
// buttons, apart from these states. Everything here runs in the GUI thread.
#pragma once

#include "tcontroltables.h"
#include "tmainform.h"
#include "kdrconfigwrite.h"
#include "zutypes.h"

#include <QMainWindow>

#include <memory>

class TMessageBoxSeam;
class TSessionView;
class TSettingsEditor;

class TMain : public QMainWindow
{
    Q_OBJECT

public:
    // The profile's default size; the form is laid out for its design size
    // (TMainForm::kDesignWidth x kDesignHeight), which it keeps when the
    // profile's size is refused. Below the design size the content scrolls.
    static constexpr int kDefaultWidth = 800;
    static constexpr int kDefaultHeight = 600;
    static constexpr int kMinimumWidth = 300;
    static constexpr int kMinimumHeight = 400;

    // boxes: where the window's messages and questions go.
    explicit TMain(TMessageBoxSeam& boxes, QWidget* parent = nullptr);
    ~TMain() override;

    // The session the enabling rules consult; nullptr while no service
    // thread exists.
    void SetSession(const TSessionView* session) { session_ = session; }

    // Fills the control tables from the widget tree; a control missing from
    // the tree is an internal fault.
    void BindControls();
    const TControlTables& Tables() const { return tables_; }
    TMainForm& Form() { return form_; }
    const TMainForm& Form() const { return form_; }

    void DisableAllControls();
    void DisableSettingsControls();
    void DisableStartStop();
    // Does nothing while no service thread exists.
    void UpdateSettingsControls();
    void UpdateIpControls();
    // The eight debug boxes from the bits of the test-code word.
    void ShowMiscFlags(u32 testCode);

    // Gc_Configuration: the unit's 21-word configuration block into the
    // controls. The window works on its own copy of the words.
    void ShowConfiguration(const u32* block);
    // The size unit (0..4) the custom-size texts are written in.
    u32 CustomSizeUnit() const;
    // The operation mode the window stands for: the selector's index, or 3
    // while it shows the unit's mode that has no entry.
    i32 OperationMode() const;

    // The settings the session writes to the unit, as shown now: the
    // sources of the configuration set and of the IP settings. The session
    // asks for them in the GUI thread when it serves the request; the copies
    // hold no Qt types and may cross to its thread.
    KdrConfigSnapshot TakeConfigSnapshot() const;
    KdrIpSnapshot TakeIpSnapshot() const;

private:
    const TSessionView* session_ = nullptr;
    TMainForm form_;
    TControlTables tables_;
    std::unique_ptr<TSettingsEditor> editor_;
};
