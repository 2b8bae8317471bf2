// What the dialog tests share: one offscreen QApplication for the binary and
// a recording stand-in for every seam of the dialogs.
#pragma once

#include "dialogsupport.h"
#include "offscreenapp.h"
#include "tdialogservices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dialogtest
{

// Every message and question a dialog asked, the answers queued by the test
// (No when none is left), and the folders whose free space was asked.
struct Recorder {
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::deque<int> answers;
    std::vector<std::string> resolved;
    zString resolveError;
    std::vector<std::string> freeSpaceFolders;
    std::optional<u64> freeBytes = u64{1} << 40;
    QString fileChoice;
    QString fileFilter, fileSuffix;

    TDialogServices Services()
    {
        TDialogServices s;
        s.showMessage = [this](const zString& t) { messages.emplace_back(t.GetPtr()); };
        s.askYesNo = [this](const zString& t) {
            questions.emplace_back(t.GetPtr());
            int a = kIdNo;
            if (!answers.empty()) {
                a = answers.front();
                answers.pop_front();
            }
            return a;
        };
        s.resolveHost = [this](const zString& h) {
            resolved.emplace_back(h.GetPtr());
            return resolveError;
        };
        s.freeBytes = [this](const zString& folder) {
            freeSpaceFolders.emplace_back(folder.GetPtr());
            return freeBytes;
        };
        s.saveFileName = [this](QWidget*, const QString& filter, const QString& suffix) {
            fileFilter = filter;
            fileSuffix = suffix;
            return fileChoice;
        };
        return s;
    }
};

inline void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace dialogtest

// Registered once per binary by the file that includes this header first.
#define DIALOG_TEST_APP()                                                                          \
    [[maybe_unused]] static ::testing::Environment* const dialogTestApp =                          \
        ::testing::AddGlobalTestEnvironment(new OffscreenApp)
