// What the handler tests share: one offscreen QApplication for the test
// program, the GUI host, the main window with its dialogs, recording
// stand-ins for the logs, the message boxes and the queue the GUI thread
// posts to, and the handlers over all of it.
#pragma once

#include "controlenable.h"
#include "kdrglobals.h"
#include "offscreenapp.h"
#include "qtext.h"
#include "tguicmdhandlers.h"
#include "tguicmdposter.h"
#include "tguihost.h"
#include "tguilogs.h"
#include "tmain.h"
#include "tmasterimageprep.h"
#include "tmessageboxseam.h"
#include "tsessionview.h"
#include "tsystempsw.h"
#include "zstring.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace handlertest
{

using ::ProcessUntil;

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenApp);

class RecordingLogs final : public TGuiLogs
{
public:
    void WriteGlobalLog(u32 device, const zString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        global.emplace_back(device, text.GetPtr());
    }
    void WriteDeviceLogLine(const zString& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device.emplace_back(line.GetPtr());
    }
    void FlushLogs() override { ++flushes; }
    void CloseLogs() override { ++closes; }

    std::vector<std::pair<u32, std::string>> global;
    std::vector<std::string> device;
    std::atomic<int> flushes{0};
    std::atomic<int> closes{0};

private:
    std::mutex mutex_;
};

class RecordingBoxes final : public TMessageBoxSeam
{
public:
    void ShowMessageBox(const zString& text) override { texts.emplace_back(text.GetPtr()); }
    int AskYesNo(const zString& text) override
    {
        texts.emplace_back(text.GetPtr());
        return kIdNo;
    }
    std::vector<std::string> texts;
};

class FakeSession final : public TSessionView
{
public:
    bool GetAllDetected() const override { return false; }
};

class RecordingPoster final : public TGuiCmdPoster
{
public:
    void Post(TGuiCmdCode code, const zString*, const u32 (&)[6], const u32*, u32) override
    {
        codes.push_back(code);
    }
    std::vector<u32> codes;
};

// A configuration block as a unit sends it: Duplicate and Verify from the
// master card, no custom size, one pass, one retry, fan at 25 degrees.
inline std::array<u32, 21> ConfigBlock()
{
    return {0x6, 0, 0,          0,          0, 1, 0x1234, 0, 0, 0, 0,
            0,   0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1,      0, 1, 25};
}

inline TGuiCmdEvent Cmd(TGuiCmdCode code, const char* text = "", u32 a1 = 0, u32 a2 = 0, u32 a3 = 0,
                        u32 a4 = 0, u32 a5 = 0, u32 a6 = 0)
{
    TGuiCmdEvent e;
    e.code = code;
    const u32 args[6] = {a1, a2, a3, a4, a5, a6};
    for (u32 i = 0; i < 6; ++i)
        e.args[i] = args[i];
    e.text = text;
    return e;
}

inline TGuiCmdEvent BlockCmd(TGuiCmdCode code, const u32* block, u32 words)
{
    TGuiCmdEvent e = Cmd(code);
    e.blockWords = words;
    for (u32 i = 0; i < words; ++i)
        e.block[i] = block[i];
    return e;
}

class HandlerTest : public ::testing::Test
{
protected:
    void SetUp() override { SaveNeeded.store(0); }

    template <typename T = QWidget> T* Find(const char* name) const
    {
        T* control = main->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(nullptr, control) << name;
        return control;
    }
    std::string TextOf(const char* name) const
    {
        QWidget* w = Find(name);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w))
            return label->text().toStdString();
        return "<no text>";
    }
    void Run(const TGuiCmdEvent& e) { handlers.RunGuiCmd(e, prefix); }
    // Connected, settings shown: the state in which the operator works.
    void Connect()
    {
        main->SetSession(&session);
        const std::array<u32, 21> block = ConfigBlock();
        Run(BlockCmd(Gc_Configuration, block.data(), 21));
    }

    std::unique_ptr<TGuiHost> host = std::make_unique<TGuiHost>();
    RecordingLogs logs;
    RecordingBoxes boxes;
    RecordingPoster poster;
    FakeSession session;
    std::unique_ptr<TMain> main = std::make_unique<TMain>(boxes);
    // Without a parent, so the window's names stay unique.
    TSystemPsw systemPsw;
    TMasterImagePrep imagePrep;
    TGuiCmdHandlers handlers{{*main, logs, boxes, poster, &systemPsw, &imagePrep}};
    zString prefix{"KDR1: "};
};

} // namespace handlertest
