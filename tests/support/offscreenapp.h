// One offscreen QApplication for a test program, made before its first test
// and ended after its last. The offscreen platform's notes (a window it cannot
// size, no runtime folder) are dropped; every other message goes to stderr.
// Header only: its users link Qt Widgets and GoogleTest.
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

class OffscreenApp : public ::testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(DropPlatformNotes);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    static void DropPlatformNotes(QtMsgType type, const QMessageLogContext& context,
                                  const QString& text)
    {
        if (text.contains("propagateSizeHints") || text.contains("XDG_RUNTIME_DIR"))
            return;
        fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
    }

    int argc_ = 1;
    char name_[16] = "kdr-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Runs the GUI thread's events until done() holds; false after a time no
// working run comes near, so a fault fails rather than hangs.
inline bool ProcessUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
