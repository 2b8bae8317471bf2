// What the main window's tests share: one offscreen QApplication for the
// test program, a message-box seam that records and answers at once, a
// session stand-in, and a fixture that builds the window.
#pragma once

#include "kdrglobals.h"
#include "offscreenapp.h"
#include "tmain.h"
#include "tmessageboxseam.h"
#include "tsessionview.h"
#include "zstring.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace windowtest
{

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenApp);

class RecordingBoxes : public TMessageBoxSeam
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

class FakeSession : public TSessionView
{
public:
    bool GetAllDetected() const override { return allDetected; }
    bool allDetected = false;
};

// A configuration block as a unit sends it: Duplicate and Verify from the
// master card, no custom size, one pass, one retry, fan at 25 degrees.
struct Block {
    std::array<u32, 21> w = {0x6, 0, 0,          0,          0, 1, 0x1234, 0, 0, 0, 0,
                             0,   0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1,      0, 1, 25};
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override { SaveNeeded.store(0); }

    template <typename T = QWidget> T* Find(const char* name) const
    {
        T* control = main->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(nullptr, control) << name;
        return control;
    }
    // Connected, settings shown: the state in which the operator edits.
    void Connect(const Block& block = Block())
    {
        main->SetSession(&session);
        main->ShowConfiguration(block.w.data());
        main->UpdateIpControls();
    }
    // Shown and active, so focus moves deliver their events.
    void Show()
    {
        main->show();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    }
    // Brings the pages that hold control to the front and focuses it.
    void Focus(QWidget* control)
    {
        for (QTabWidget* tabs : main->findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->isAncestorOf(control))
                    tabs->setCurrentIndex(i);
        control->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(control->hasFocus()) << control->objectName().toStdString();
    }
    // The operator's choice of an entry.
    static void Choose(QComboBox* list, int index)
    {
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    // The caption whose accelerator leads to control, or "" without one.
    std::string CaptionOf(const QWidget* control) const
    {
        for (const QLabel* label : main->findChildren<QLabel*>())
            if (label->buddy() == control)
                return label->text().toStdString();
        return "";
    }

    RecordingBoxes boxes;
    FakeSession session;
    std::unique_ptr<TMain> main = std::make_unique<TMain>(boxes);
};

} // namespace windowtest
