// The progress dialog of a firmware update. It keeps the job the worker
// reads, shows the worker's status, caption and progress, and owns the
// worker for the run: closing the dialog (OK, or Esc) waits until the
// worker has ended, serving its calls meanwhile, and deletes it. Closing
// early does not shorten the update.
#pragma once

#include "updatejob.h"
#include "zstring.h"
#include "zutypes.h"

#include <QDialog>
#include <QString>

#include <memory>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TUpdateThread;

class TUpdateProc : public QDialog
{
    Q_OBJECT

public:
    explicit TUpdateProc(QWidget* parent = nullptr);
    ~TUpdateProc() override;

    void SetImagePath(const zString& path);
    void SetProgramFolder(const zString& folder);
    void SetUpdateJob(u32 interfaceType, u32 hostIp, const zString& password, u32 skipConnCheck,
                      const char* usbSerial, u32 comPort);
    const TUpdateJob& Job() const { return Job_; }

    // Before each run: "Initializing...", the running caption, the bar at 0.
    void PrepareRun();
    // The worker of this run, deleted when the dialog closes.
    void SetUpdateThread(std::unique_ptr<TUpdateThread> thread);
    bool HasUpdateThread() const { return UpdateThread_ != nullptr; }

    // The worker's dialog operations, in the GUI thread.
    void ShowStatus(const QString& text);
    void ShowCaption(const QString& text);
    void ShowProgress(u32 value);
    void EnableOk();

    QString StatusText() const;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    QPlainTextEdit* opMemo_;
    QProgressBar* progressBar1_;
    QPushButton* button1_;
    TUpdateJob Job_;
    std::unique_ptr<TUpdateThread> UpdateThread_;
    bool closing_ = false;
};
