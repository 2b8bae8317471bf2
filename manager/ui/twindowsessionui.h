// The window's side of the session's seam: every call the service thread
// makes that needs the window runs in the GUI thread through the GUI host's
// Synchronize, with the program's dialogs (the interface choice, the unit
// list, the interrogation) and the main window's controls, while the
// session waits. Only the interrogation dialog is opened by a posted
// message (the GUI thread may be busy in a modal dialog), so the session
// polls whether it is up.
//
// When no GUI host takes a call (the program is closing) nothing runs and
// each call answers as a cancel would: no interface, no unit, the dialog
// shown (so the session's poll ends), empty settings.
#pragma once

#include "tsessionui.h"

#include <atomic>
#include <functional>

class TMain;
class TThreadBase;
struct TKdrForms;

class TWindowSessionUi final : public TSessionUi
{
public:
    // The private message that opens the interrogation dialog (WM_APP + 100).
    static constexpr u32 kShowInterrogationMessage = 0x8064;

    TWindowSessionUi(TMain& main, TKdrForms& forms, TGuiCmdPoster& poster);

    // The session's thread, so that a wait for it from inside one of its own
    // calls is refused rather than hung. nullptr while none exists.
    void SetSessionThread(const TThreadBase* thread) { sessionThread_ = thread; }

    // The main window tells whether the interrogation dialog is up (GUI
    // thread).
    void SetInterrogationVisible(bool visible) { interrogationVisible_.store(visible); }

    // --- TSessionUi (the service thread) ---
    TGuiCmdPoster& Poster() override { return poster_; }
    bool SelectInterface(u32& interfaceType, zString& host, const zString& statusText,
                         u32 statusColour) override;
    void ClearUnitList() override;
    void AddUnitLine(const zString& line) override;
    i32 ChooseUnit(bool allDetectedOffered, bool& ticked) override;
    void SetChosenUnits(const std::vector<zString>& lines, i32 selected) override;
    void OpenInterrogation() override;
    bool InterrogationVisible() override;
    void SetInterrogationLine(i32 index, const zString& text, i32 progress) override;
    void CloseErrorBoxes() override;
    KdrConfigSnapshot ConfigSnapshot() override;
    KdrIpSnapshot IpSnapshot() override;
    void ShowWarning(const zString& text) override;

    // The boxes CloseErrorBoxes dismisses: ours, captioned with the unit's
    // prefix (GUI thread).
    static void CloseUnitErrorBoxes();

private:
    bool InGui(const std::function<void()>& method);

    TMain& main_;
    TKdrForms& forms_;
    TGuiCmdPoster& poster_;
    const TThreadBase* sessionThread_ = nullptr;
    std::atomic<bool> interrogationVisible_{false};
};
