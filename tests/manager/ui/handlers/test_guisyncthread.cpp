// The GUI command thread against the real queue, the real GUI host and the
// real window: the enabling rules driven by posted commands, a modal dialog
// that holds the queue back, a full ring drained into the slot rows, and the
// unit's prefix on an error box.
#include "handlertest.h"
#include "sessionuifake.h"
#include "showmessagebox.h"
#include "tguicmdqueue.h"
#include "tguisyncthread.h"
#include "tmsgbox.h"
#include "tservicethread.h"
#include "tcontroltables.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <string>

namespace
{

using handlertest::ProcessUntil;

std::mutex shownMutex;
std::vector<std::string> shown;
void RecordBox(const zString& text)
{
    std::lock_guard<std::mutex> lock(shownMutex);
    shown.emplace_back(text.GetPtr());
}

// The real handlers, with a record of what reached the GUI thread.
class Recorder final : public TGuiCmdTarget
{
public:
    explicit Recorder(TGuiCmdTarget& real) : real_(real) {}
    void RunGuiCmd(const TGuiCmdEvent& e, const zString& unitPrefix) override
    {
        codes.push_back(e.code);
        texts.emplace_back(e.text.GetPtr());
        real_.RunGuiCmd(e, unitPrefix);
    }
    void ShowQueueFill(u32 percent) override
    {
        fills.push_back(percent);
        real_.ShowQueueFill(percent);
    }
    void FlushLogs() override { real_.FlushLogs(); }
    void CloseLogs() override { real_.CloseLogs(); }

    std::vector<u32> codes;
    std::vector<std::string> texts;
    std::vector<u32> fills;

private:
    TGuiCmdTarget& real_;
};

class GuiSyncThread : public handlertest::HandlerTest
{
protected:
    void SetUp() override
    {
        HandlerTest::SetUp();
        shown.clear();
        SetMessageBoxHandler(RecordBox);
    }
    void TearDown() override
    {
        thread.reset();
        SetMessageBoxHandler(nullptr);
        ServiceThread = nullptr;
    }
    void Start(bool suspended = false)
    {
        thread = std::make_unique<TGuiSyncThread>(suspended, *queue, recorder);
    }
    void Post(TGuiCmdCode code, const char* text = nullptr, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
    {
        const zString t(text ? text : "");
        queue->PostCmd(code, text ? &t : nullptr, a1, a2, a3);
    }
    bool Handled(size_t n)
    {
        return ProcessUntil([&] { return recorder.codes.size() >= n; });
    }

    std::unique_ptr<TGuiCmdQueue> queue = std::make_unique<TGuiCmdQueue>();
    // The handlers post their own commands (Gc_ImageSaveEnded) into it.
    TGuiCmdHandlers queued{{*main, logs, boxes, *queue, &systemPsw, &imagePrep}};
    Recorder recorder{queued};
    std::unique_ptr<TGuiSyncThread> thread;
};

TEST_F(GuiSyncThread, EnablingRulesThroughTheQueue)
{
    sessionfake::FakeSessionUi ui;
    TServiceThread unit(true, ui, nullptr);
    ServiceThread = &unit;
    unit.ImageEnd.store(1000);
    main->SetSession(&this->session);
    Start();

    QPushButton* save = Find<QPushButton>("ButtonSave");
    QPushButton* start = Find<QPushButton>("ButtonStart");
    QPushButton* image = Find<QPushButton>("SaveMasterImageButton");
    EXPECT_FALSE(save->isEnabled());
    const std::array<u32, 21> block = handlertest::ConfigBlock();
    queue->PostBlock(Gc_Configuration, block.data(), 21);
    Post(Gc_StartButtons, nullptr, 0x1);
    ASSERT_TRUE(ProcessUntil([&] { return start->isEnabled(); }));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(image->isEnabled());

    Post(Gc_OperationStarted);
    ASSERT_TRUE(ProcessUntil([&] { return !save->isEnabled(); }));
    EXPECT_TRUE(start->isEnabled()); // Start follows the unit's buttons

    // The master card's answer opens the image dialog; what comes meanwhile
    // waits in the ring until the operator has answered. The dialog runs
    // inside the handler, so the operator's part runs from a timer.
    bool textWhileOpen = true;
    QTimer operatorTimer;
    operatorTimer.setInterval(5);
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (!imagePrep.isVisible())
            return;
        operatorTimer.stop();
        Post(Gc_SlotText, "waiting", 1, 3);
        QTimer::singleShot(100, [&] {
            textWhileOpen = !main->Tables().PortText1[1]->text().isEmpty();
            imagePrep.findChild<QPushButton*>("Button3")->click();
        });
    });
    operatorTimer.start();
    Post(Gc_MasterCardInfo, nullptr, 10, 10, 10);
    // Cancel: Gc_ImageSaveEnded comes back through the queue, after the text.
    ASSERT_TRUE(ProcessUntil([&] { return recorder.codes.back() == Gc_ImageSaveEnded; }));
    EXPECT_EQ((std::vector<u32>{Gc_Configuration, Gc_StartButtons, Gc_OperationStarted,
                                Gc_MasterCardInfo, Gc_SlotText, Gc_ImageSaveEnded}),
              recorder.codes);
    EXPECT_FALSE(textWhileOpen);
    EXPECT_EQ("waiting", main->Tables().PortText1[1]->text().toStdString());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(image->isEnabled());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(Find("StopMasterImageButton")->isEnabled());

    Post(Gc_Disconnected);
    ASSERT_TRUE(ProcessUntil([&] { return !start->isEnabled(); }));
    for (const char* name : {"ButtonSave", "SaveMasterImageButton", "ButtonStop", "Edit73"})
        EXPECT_FALSE(Find(name)->isEnabled()) << name;
    thread.reset();
    main->SetSession(nullptr);
}

TEST_F(GuiSyncThread, FullRingDrainedInOrder)
{
    // The most the ring holds, waiting before the thread runs.
    const u32 n = TGuiCmdQueue::Entries - 1;
    Start(true);
    for (u32 i = 0; i < n; ++i)
        Post(Gc_SlotText, ("t" + std::to_string(i)).c_str(), i % kSlotRows, 3);
    thread->Resume();
    ASSERT_TRUE(Handled(n));
    ASSERT_TRUE(ProcessUntil([&] { return recorder.fills.size() == n; }));
    EXPECT_TRUE(shown.empty());
    for (u32 i = 0; i < n; ++i)
        ASSERT_EQ("t" + std::to_string(i), recorder.texts[i]);
    // The fill after each take, falling from 99 % to 0.
    EXPECT_EQ((n - 1) * 100 / TGuiCmdQueue::Entries, recorder.fills.front());
    for (u32 i = 1; i < n; ++i)
        ASSERT_LE(recorder.fills[i], recorder.fills[i - 1]);
    EXPECT_EQ(0u, recorder.fills.back());
    EXPECT_EQ(0, Find<QProgressBar>("QueueStateProgressBar")->value());
    for (u32 row = 0; row < kSlotRows; ++row) {
        const u32 last = (n - 1) - ((n - 1) % kSlotRows + kSlotRows - row) % kSlotRows;
        EXPECT_EQ("t" + std::to_string(last), main->Tables().PortText1[row]->text().toStdString());
    }
}

TEST_F(GuiSyncThread, ErrorBoxesGetTheUnitPrefix)
{
    Start();
    Post(Gc_ErrorBox, "Master Card bad or not ready");
    ASSERT_TRUE(Handled(1));
    ASSERT_TRUE(ProcessUntil([&] { return !main->findChildren<TMsgBox*>().isEmpty(); }));
    EXPECT_EQ("KDR1: (KDR Manager V1.21)",
              main->findChildren<TMsgBox*>()[0]->windowTitle().toStdString());
}

} // namespace
