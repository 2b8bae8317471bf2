// The device log: the unit's own console text, line by line, in the memo
// MemoAuxLog on the "Device Log" page and in the file devlog.log. The memo
// keeps about the newest 40000 characters. The file is written only while
// its box "Write Log to DevLog.log" is checked, as the box says and as the
// other three log files do. GUI thread only.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <QObject>

#include <memory>

class QCheckBox;
class QPlainTextEdit;
class zFile;

class TDeviceLog final : public QObject
{
public:
    // The memo's size at which its oldest characters go, and how many.
    static constexpr int kMemoLimit = 40000;
    static constexpr int kMemoTrim = 10000;
    static constexpr char kFileName[] = "devlog.log";

    // memo: read-only, written only here; it gets the key handler (Ctrl+A
    // selects all, Ctrl+C and Ctrl+Insert copy). writeFile, eraseAtStart: the
    // page's boxes, read at every line.
    TDeviceLog(QPlainTextEdit* memo, QCheckBox* writeFile, QCheckBox* eraseAtStart);
    ~TDeviceLog() override;

    // One line of the unit: into the file (opened at the first line its box
    // is checked for) and the memo.
    void WriteLine(const zString& line);
    // One line into the memo only.
    void WriteDeviceLog(const zString& text);
    void Flush();
    void Close();
    bool FileOpen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The memo's length as the limit counts it (a line break is one).
    int MemoLength() const;

    QPlainTextEdit* memo_;
    QCheckBox* writeFile_;
    QCheckBox* eraseAtStart_;
    std::unique_ptr<zFile> file_;
};
