// The global log: the view MemoLog on the "Global Log" page and the file
// SysLog.log in the logs folder. Each entry is one line "<time> KDR<n>:
// <text>", coloured by the level letter its text begins with. The view keeps
// the newest 301 lines; the file keeps everything once its box has opened it.
// GUI thread only (the workers post their lines as GUI commands).
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <memory>

class QCheckBox;
class QTextEdit;
class zFile;

class TGlobalLog
{
public:
    // Lines the view holds before an addition removes its first one.
    static constexpr int kMaxLines = 300;
    // Characters of a formatted line; a longer one is cut.
    static constexpr u32 kLineLimit = 4095;
    static constexpr char kFileName[] = "SysLog.log";

    // Colours as 0x00BBGGRR words.
    static constexpr u32 kRed = 0x0000FF;
    static constexpr u32 kPurple = 0x800080;
    static constexpr u32 kBlue = 0xFF0000;
    static constexpr u32 kBlack = 0x000000;

    // view: read-only, its text only ever set here. writeFile, eraseAtStart:
    // the page's two boxes, read at every line.
    TGlobalLog(QTextEdit* view, QCheckBox* writeFile, QCheckBox* eraseAtStart);
    ~TGlobalLog();
    TGlobalLog(const TGlobalLog&) = delete;
    TGlobalLog& operator=(const TGlobalLog&) = delete;

    // One entry of device index (0 for the first unit). The file opens at
    // the first line its box is checked for and stays open until Close.
    void WriteGlobalLog(u32 deviceIndex, const zString& text);
    void Flush();
    // The next line that finds the box checked opens the file again.
    void Close();
    bool FileOpen() const;

    // The colour of an entry, chosen from its text: "!E" red, "!W" purple,
    // "I" blue, "T" red when its 43rd character is "E" (a failed test
    // result), everything else black.
    static u32 LineColour(const zString& text);
    // The line as view and file show it, cut to kLineLimit characters.
    static zString Line(const zString& now, u32 deviceIndex, const zString& text);

private:
    void OpenFile();
    void AddToView(const zString& line, u32 colour);

    QTextEdit* view_;
    QCheckBox* writeFile_;
    QCheckBox* eraseAtStart_;
    std::unique_ptr<zFile> file_;
};
