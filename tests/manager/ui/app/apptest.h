// What the application's tests share: one offscreen QApplication and one GUI
// host for the test program, every message box answered and recorded
// through the host, a fixture that makes the main window with its dialogs as
// the program does, and helpers that answer the next modal dialog.
#pragma once

#include "kdrglobals.h"
#include "offscreenapp.h"
#include "sharedwordsreset.h"
#include "testdir.h"
#include "tguiboxes.h"
#include "tguicmdqueue.h"
#include "tguihost.h"
#include "tinterfaceselect.h"
#include "tkdrforms.h"
#include "tmain.h"
#include "tpublishedsettings.h"
#include "zucontext.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace apptest
{

// One box as the program asked for it.
struct BoxRecord {
    std::string caption;
    std::string text;
    bool question;
};

// Every box of the program, answered at once: questions from the queue of
// answers (No when it is empty), messages with OK. Thread-safe: boxes come
// from workers too.
class Boxes
{
public:
    int Answer(const TMessageBox& box)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool question = box.buttons == TBoxButtons::YesNo;
        records_.push_back({box.caption.toStdString(), box.text.toStdString(), question});
        if (!question)
            return kIdOk;
        if (answers_.empty())
            return kIdNo;
        const int a = answers_.front();
        answers_.pop_front();
        return a;
    }
    void QueueAnswer(int answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(answer);
    }
    std::vector<BoxRecord> Records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const BoxRecord& r : Records())
            out.push_back(r.text);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
        answers_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<BoxRecord> records_;
    std::deque<int> answers_;
};

inline Boxes& TheBoxes()
{
    static Boxes boxes;
    return boxes;
}

class AppEnvironment : public OffscreenApp
{
public:
    void SetUp() override
    {
        OffscreenApp::SetUp();
        host_ = std::make_unique<TGuiHost>();
        host_->SetBoxAnswerer([](const TMessageBox& box) { return TheBoxes().Answer(box); });
        TGuiBoxes::Install();
    }
    void TearDown() override
    {
        TGuiBoxes::Uninstall();
        host_.reset();
        OffscreenApp::TearDown();
    }
    TGuiHost& Host() { return *host_; }

private:
    std::unique_ptr<TGuiHost> host_;
};

inline AppEnvironment* const kAppEnvironment =
    static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));

// Runs act on the next modal dialog of type T once it is shown (and
// returns at once), so a test can call a handler that shows one.
template <typename T> void OnNextModal(std::function<void(T*)> act)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, poll] {
        if (T* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(dialog);
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The main window and its dialogs as the program makes them, the profile in
// a test folder. Start() runs the window's start (profile, threads); the
// fixture closes the window at the end if the test did not.
class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetSharedWords();
        TheBoxes().Clear();
        main = new TMain(boxes);
        forms.Create(main, TGuiBoxes::DialogServices());
        kAppEnvironment->Host().SetBoxOwner(main);
        kAppEnvironment->Host().SetMessageTarget(
            [this](uint32_t message, uintptr_t, intptr_t) { main->Dispatch(message); });
        setup.programDir = zuContext->programDir;
        setup.profilePath = dir.Path() + "/KDRMGR.INI";
        setup.forms = &forms;
        // The session's socket on loopback only; nothing here reaches a unit.
        setup.session.bindAddress = 0x0100007F;
    }
    void TearDown() override
    {
        main->close();
        // Nobody takes the session's GUI commands here.
        TGuiCmdEvent entry;
        while (GuiCmdQueue.Take(entry)) {
        }
        kAppEnvironment->Host().SetMessageTarget(nullptr);
        delete main;
        ResetSharedWords();
    }
    // The start with the profile text given ("" leaves no file at all).
    void Start(const std::string& profile = "")
    {
        if (!profile.empty())
            WriteText(setup.profilePath, profile);
        main->FormCreate(setup);
    }
    // The start of a program that has no interface chosen: the session's
    // question is cancelled, so it waits offline.
    void StartOffline(const std::string& profile = "")
    {
        auto asked = std::make_shared<bool>(false);
        OnNextModal<TInterfaceSelect>([asked](TInterfaceSelect* dialog) {
            *asked = true;
            static_cast<QDialog*>(dialog)->reject();
        });
        Start(profile);
        ASSERT_TRUE(ProcessUntil([asked] { return *asked; }));
    }
    std::string Profile() const { return ReadText(setup.profilePath); }

    TestDir dir{"kdr-app"};
    TGuiBoxes boxes;
    TKdrForms forms;
    TMainSetup setup;
    TMain* main = nullptr;
};

} // namespace apptest
