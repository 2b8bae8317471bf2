/*
 * Shows a running firmware update: a read-only status memo, a percentage bar, and an OK button
 * that stays off until the flow enables it. The caller fills the job through the setters, calls
 * PrepareRun, hands over the worker with SetUpdateThread and shows the dialog. The worker then
 * reports through ShowStatus, ShowCaption, ShowProgress and EnableOk. Every close, whether by OK,
 * Esc or a direct done, goes through done, which waits for the worker to end before the dialog
 * closes.
 */
#include "tupdateproc.h"

#include "dialogsupport.h"
#include "tupdatethread.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace
{

// ShowStatus shows a text that starts with this in red.
constexpr char kErrorStart[] = "Error";
// A close asked for while the worker is inside one of its calls to the GUI
// thread is tried again this much later.
constexpr int kCloseRetryMs = 100;

} // namespace

TUpdateProc::TUpdateProc(QWidget* parent) : QDialog(parent)
{
    setObjectName("UpdateProc");
    setWindowTitle("Updating Firmware");
    // A dialog frame without title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* group = new QGroupBox(" Current Operation Status ", this);
    group->setObjectName("GroupBox1");
    opMemo_ = new QPlainTextEdit(group);
    opMemo_->setObjectName("OpMemo");
    opMemo_->setReadOnly(true);
    opMemo_->setMinimumSize(420, 90);
    // The memo takes the window's background, so it reads as a status area rather than an input
    // field.
    SetControlColour(opMemo_, palette().color(QPalette::Window));
    progressBar1_ = new QProgressBar(group);
    progressBar1_->setObjectName("ProgressBar1");
    progressBar1_->setRange(0, 100);
    auto* inner = new QVBoxLayout(group);
    inner->addWidget(opMemo_);
    inner->addWidget(progressBar1_);

    button1_ = new QPushButton("OK", this);
    button1_->setObjectName("Button1");
    button1_->setEnabled(false);
    connect(button1_, &QPushButton::clicked, this, [this] { done(kMrOk); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button1_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
}

TUpdateProc::~TUpdateProc()
{
    // The worker's destructor waits for it.
    UpdateThread_.reset();
}

void TUpdateProc::SetImagePath(const zString& path)
{
    Job_.ImagePath = path;
}

void TUpdateProc::SetProgramFolder(const zString& folder)
{
    Job_.ProgramFolder = folder;
}

void TUpdateProc::SetUpdateJob(u32 interfaceType, u32 hostIp, const zString& password,
                               u32 skipConnCheck, const char* usbSerial, u32 comPort)
{
    Job_.UpdateInterfaceType = interfaceType;
    Job_.HostIp = hostIp;
    Job_.Password = password;
    Job_.SkipConnCheck = skipConnCheck;
    // A null serial is stored as an empty text.
    Job_.UsbSerial = usbSerial ? usbSerial : "";
    Job_.ComPort = comPort;
}

void TUpdateProc::PrepareRun()
{
    opMemo_->setPlainText("Initializing...");
    // Resets the red text colour that an error status of an earlier run may have left, along with
    // the background and the bar.
    SetControlColour(opMemo_, palette().color(QPalette::Window));
    QPalette p = opMemo_->palette();
    p.setColor(QPalette::Text, TextColorFromCode(kClWindowText, opMemo_));
    opMemo_->setPalette(p);
    setWindowTitle("Updating Firmware...");
    progressBar1_->setValue(0);
}

void TUpdateProc::SetUpdateThread(std::unique_ptr<TUpdateThread> thread)
{
    UpdateThread_ = std::move(thread);
}

void TUpdateProc::ShowStatus(const QString& text)
{
    opMemo_->setPlainText(text);
    QPalette p = opMemo_->palette();
    // The colour follows the start of the text: "Error: ..." is red, and any other text gets the
    // window text colour.
    const bool error = text.startsWith(kErrorStart);
    const QColor colour = TextColorFromCode(error ? kClRed : kClWindowText, opMemo_);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Text, colour);
    opMemo_->setPalette(p);
}

void TUpdateProc::ShowCaption(const QString& text)
{
    setWindowTitle(text);
}

void TUpdateProc::ShowProgress(u32 value)
{
    // Values above 100 are held at 100 before the cast to int.
    progressBar1_->setValue(static_cast<int>(value > 100 ? 100 : value));
}

void TUpdateProc::EnableOk()
{
    button1_->setEnabled(true);
    button1_->setFocus();
}

QString TUpdateProc::StatusText() const
{
    return opMemo_->toPlainText();
}

void TUpdateProc::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Each non-spontaneous showing starts with an empty bar and OK switched off.
    progressBar1_->setValue(0);
    button1_->setEnabled(false);
}

void TUpdateProc::reject()
{
    // Esc closes the dialog as OK does.
    done(kMrOk);
}

void TUpdateProc::done(int result)
{
    // A done that arrives while done is already waiting is dropped. Such a call can come from the
    // worker's calls or the operator's input served inside WaitFor.
    if (closing_)
        return;
    if (UpdateThread_) {
        closing_ = true;
        // The wait serves the worker's calls and the operator's input; the
        // dialog stays up until the flow has ended.
        const bool ended = UpdateThread_->WaitFor();
        closing_ = false;
        // When the wait returns before the worker has ended, the close is tried again after
        // kCloseRetryMs with the same result, so the dialog closes only once the flow is over.
        if (!ended) {
            QTimer::singleShot(kCloseRetryMs, this, [this, result] { done(result); });
            return;
        }
        // The ended worker is released before closing, so a later done finds none and closes at
        // once.
        UpdateThread_.reset();
    }
    QDialog::done(result);
}
