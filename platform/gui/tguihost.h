// The one object in the GUI thread through which every other thread reaches
// the GUI: calls run there while the caller waits (Synchronize), calls and
// private messages posted to run there later, message boxes, and the alarm
// sounds. No worker thread touches a widget or any other Qt object; it hands
// a call to this queue, and the GUI thread runs it.
//
// Workers never post to Qt's event queue (only plain values such as QString
// cross): a call is queued under our own lock, and the GUI thread is woken
// through an eventfd that a socket notifier watches, so every hand-over is
// one that ThreadSanitizer can follow.
//
// One wake-up serves all the calls queued until the GUI thread has taken
// them: it runs them back to back, each by itself and in order. A call that
// waits in a nested event loop (a modal dialog, the wait for a thread) does
// not hold up the calls queued behind it: the wake-up stays pending while
// they wait, and they run inside that loop. After 10 ms of calls the GUI's
// own events get a turn.
//
// A wait for a thread in the GUI thread (WaitFor) keeps the queue and the
// GUI's events served until the thread has ended, so a thread stopped while
// it waits in Synchronize, or in a message box, can finish; stops nest (a
// call of one thread may stop another). Since the operator's input is served
// meanwhile too, a caller disables what must not be used during the wait.
//
// The static functions may be called from any thread, also when no host
// exists (then nothing runs and they say so); the others belong to the GUI
// thread.
#pragma once

#include "tmessagebox.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class TSoundOutput;
class TThreadBase;

// The first private message number (WM_APP).
constexpr uint32_t kWmApp = 0x8000;

class TGuiHost final : public QObject
{
    Q_OBJECT

public:
    typedef std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)> MessageTarget;
    typedef std::function<int(const TMessageBox& box)> BoxAnswerer;
    typedef std::function<void(const QString& error)> SoundErrorHandler;

    // Made in the thread of the QApplication, before any thread uses it; one
    // at a time.
    explicit TGuiHost(QObject* parent = nullptr);
    // New calls are refused from here on, queued ones are dropped (their
    // callers told so), open boxes are closed with their default answer.
    ~TGuiHost() override;

    // --- any thread ---

    // True in the thread that made the host (false when there is none).
    static bool InGuiThread();
    // Runs method in the GUI thread and waits until it has returned; in the
    // GUI thread itself it runs at once. caller names the thread that asks,
    // so that a wait for it can tell that it would never end. False when no
    // host took the call: it did not run.
    static bool Synchronize(const std::function<void()>& method,
                            const TThreadBase* caller = nullptr);
    // Queues method for the GUI thread and returns at once, also in the GUI
    // thread. False when no host took it.
    static bool Post(std::function<void()> method);
    // Posts a private message to the window's target (SetMessageTarget). False
    // when no host took it; a message that arrives while no target is set is
    // dropped.
    static bool PostMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Shows a box and waits for the operator's answer (kIdOk, kIdYes, kIdNo);
    // only the caller waits, the GUI goes on. kIdNone when no host exists.
    static int MessageBox(const TMessageBox& box);
    // Plays a sound file (in the GUI thread; posted there from another
    // thread); errors reach onError in the GUI thread. False when no host.
    static bool PlaySound(const QString& path, SoundErrorHandler onError);
    // Waits until the thread has ended. In the GUI thread the queue and the
    // GUI's events are served meanwhile; false, at once, when the GUI thread
    // is running a call of that very thread, which could then never return.
    // Elsewhere, a plain wait.
    static bool WaitFor(TThreadBase& thread, uint32_t* returnValue = nullptr);

    // --- the GUI thread ---

    // The window that owns the boxes (nullptr: none).
    void SetBoxOwner(QWidget* owner) { boxOwner_ = owner; }
    // Where private messages go (the main window's dispatcher).
    void SetMessageTarget(MessageTarget target) { messageTarget_ = std::move(target); }
    // Test seam: answers every box in place of the operator; nullptr shows
    // real boxes again.
    void SetBoxAnswerer(BoxAnswerer answerer) { boxAnswerer_ = std::move(answerer); }
    // Test seam: what plays the sounds; by default the media player, made at
    // the first sound.
    void SetSoundOutput(std::unique_ptr<TSoundOutput> output);
    // Calls queued and not yet taken.
    size_t Pending() const;

private:
    struct Core;
    struct Item;
    struct BoxWait;
    struct Registry;

    static Registry& TheRegistry();
    static std::shared_ptr<Core> Current();
    // The host running the current call (GUI thread only).
    static TGuiHost* RunningHost();
    // Runs the queued calls (see above); false when none was queued. woken:
    // called for the descriptor's wake-up.
    bool Serve(bool woken);
    void Run(Item& item);
    // Serves the queue and the GUI's events until done() is true.
    void ServeUntil(const std::function<bool()>& done);
    void OpenBox(const TMessageBox& box, const std::shared_ptr<BoxWait>& wait);
    void PlayNow(const QString& path, SoundErrorHandler onError);
    bool IsRunningCallOf(const TThreadBase* thread) const;

    std::shared_ptr<Core> core_;
    QSocketNotifier* notifier_ = nullptr;
    // The callers of the calls now running, innermost last.
    std::vector<const TThreadBase*> running_;
    QPointer<QWidget> boxOwner_;
    std::vector<QPointer<QMessageBox>> boxes_;
    MessageTarget messageTarget_;
    BoxAnswerer boxAnswerer_;
    std::unique_ptr<TSoundOutput> sound_;
};
