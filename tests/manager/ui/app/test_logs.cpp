// The global log and the device log: line form and colours, the view's cap
// and caret, the device memo's trim, which boxes open which files, and the
// files after flush and close.
#include "apptest.h"
#include "tgloballog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace
{

// The colour is chosen from the start of the line: "!E" is red, "!W" purple, any other "!" form
// black, and "I" blue. A "T" line is coloured by its character at index 41, where E gives red and
// P gives black. Shorter "T" lines, the empty string and other text are black.
TEST(GlobalLogColour, ByLevelPrefix)
{
    // Each of these strings is 42 characters long: "T", 41 blanks, and then the result letter at
    // index 41.
    const std::string result42 = "T" + std::string(41, ' ') + "E";
    const std::string pass42 = "T" + std::string(41, ' ') + "P";
    const struct {
        std::string text;
        u32 colour;
    } rows[] = {
        {"!E Card error", TGlobalLog::kRed},
        {"!W Slow card", TGlobalLog::kPurple},
        {"!X other", TGlobalLog::kBlack},
        {"!", TGlobalLog::kBlack},
        {"I Firmware Version", TGlobalLog::kBlue},
        {result42, TGlobalLog::kRed},
        {pass42, TGlobalLog::kBlack},
        {"T short test line", TGlobalLog::kBlack}, // no result character at all
        {"", TGlobalLog::kBlack},
        {"plain", TGlobalLog::kBlack},
    };
    // The row's text is streamed so that a failure names the row that failed.
    for (const auto& row : rows)
        EXPECT_EQ(row.colour, TGlobalLog::LineColour(row.text.c_str())) << row.text;
}

// A line is the time, then " KDR" with the unit index plus one, then ": " and the text, so index 2
// gives "KDR3".
TEST(GlobalLogLine, FormAndLimit)
{
    EXPECT_STREQ("12:00:00 KDR1: I up", TGlobalLog::Line("12:00:00", 0, "I up").GetPtr());
    EXPECT_STREQ("t KDR3: x", TGlobalLog::Line("t", 2, "x").GetPtr());
    const std::string longText(5000, 'a');
    // The length of the whole formed line, prefix included, is capped at kLineLimit, however long
    // the text is.
    EXPECT_EQ(TGlobalLog::kLineLimit, TGlobalLog::Line("t", 0, longText.c_str()).GetLen());
}

// Each process gets its own logs folder. The test writes logs there and removes them afterwards.
class LogTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // The logs folder is relative to the program's folder.
        char name[64];
        // The pid in the name keeps test processes that run at the same time from sharing log
        // files.
        snprintf(name, sizeof name, "applogs-%d", static_cast<int>(getpid()));
        logsName = name;
        // No separator is added here, so this path matches where the program writes only if
        // programDir already ends in one.
        logsDir = std::string(zuContext->programDir.GetPtr()) + logsName;
        // The program is given only the relative name. logsDir is the test's own absolute copy of
        // it.
        SetLogsPath(logsName.c_str());
    }
    void TearDown() override
    {
        // Closing comes first so the files are shut before they are unlinked. Only the two known
        // files are removed, and rmdir succeeds only on an empty folder.
        main->CloseLogs();
        for (const char* file : {"/SysLog.log", "/devlog.log"})
            unlink((logsDir + file).c_str());
        rmdir(logsDir.c_str());
        AppTest::TearDown();
    }
    bool Exists(const char* file) const
    {
        struct stat s;
        return stat((logsDir + "/" + file).c_str(), &s) == 0;
    }
    // ReadText keeps the file's bytes, so the CR LF line ends can be checked.
    std::string File(const char* file) const { return ReadText(logsDir + "/" + file); }
    QTextEdit* View() const { return main->Form().MemoLog; }

    std::string logsName;
    std::string logsDir;
};

TEST_F(LogTest, ViewLinesCarryTheirColourAsPlainText)
{
    // The tags must show as characters, which proves the text goes in as plain text and not as
    // rich text.
    main->WriteGlobalLog(0, "!E <b>not bold</b>");
    main->WriteGlobalLog(1, "I info");
    QTextBlock first = View()->document()->firstBlock();
    EXPECT_TRUE(first.text().endsWith(" KDR1: !E <b>not bold</b>")) << first.text().toStdString();
    // The colour is read from the first fragment's foreground. For an "!E" line it is pure red.
    EXPECT_EQ(QColor(255, 0, 0), first.begin().fragment().charFormat().foreground().color());
    QTextBlock second = first.next();
    EXPECT_TRUE(second.text().endsWith(" KDR2: I info"));
    EXPECT_EQ(QColor(0, 0, 255), second.begin().fragment().charFormat().foreground().color());
    // Two writes give exactly two blocks, with no empty trailing block.
    EXPECT_EQ(2, View()->document()->blockCount());
}

TEST_F(LogTest, ViewKeepsAtMost301LinesAndTheCaretRules)
{
    for (int i = 1; i <= 301; ++i)
        main->WriteGlobalLog(0, QString("line %1").arg(i).toStdString().c_str());
    EXPECT_EQ(301, View()->document()->blockCount());
    main->WriteGlobalLog(0, "line 302");
    EXPECT_EQ(301, View()->document()->blockCount());
    EXPECT_TRUE(View()->document()->firstBlock().text().endsWith("line 2"));

    // At the end the caret follows the new lines.
    EXPECT_TRUE(View()->textCursor().atEnd());
    // The caret was at the end before this write, so it is carried to the new end.
    main->WriteGlobalLog(0, "line 303");
    EXPECT_TRUE(View()->textCursor().atEnd());

    // Elsewhere it stays on its text, with the operator's selection, also
    // when the first line goes.
    QTextCursor reading(View()->document()->findBlockByNumber(10));
    // The whole text of block 10 is selected. When the next write drops the first block, this text
    // moves to block 9, yet the same selection must remain.
    reading.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    View()->setTextCursor(reading);
    const QString selected = reading.selectedText();
    main->WriteGlobalLog(0, "line 304");
    EXPECT_EQ(selected, View()->textCursor().selectedText());
    // Restoring the selection does not break the cap.
    EXPECT_EQ(301, View()->document()->blockCount());
}

TEST_F(LogTest, SysLogOpensOnlyWhileItsBoxIsChecked)
{
    TMainForm& f = main->Form();
    // Before the box is checked, a write creates no file.
    main->WriteGlobalLog(0, "I before");
    EXPECT_FALSE(Exists("SysLog.log"));

    f.CheckBoxSysLogFile->setChecked(true);
    main->WriteGlobalLog(0, "I first");
    f.CheckBoxSysLogFile->setChecked(false); // an open file keeps its lines
    main->WriteGlobalLog(0, "I second");
    // The flush is needed because the file is still open and its lines may not be on disk yet.
    main->FlushLogs();
    const std::string text = File("SysLog.log");
    EXPECT_EQ(std::string::npos, text.find("before"));
    // Lines in the file end in CR LF.
    EXPECT_NE(std::string::npos, text.find(" KDR1: I first\r\n"));
    EXPECT_NE(std::string::npos, text.find(" KDR1: I second\r\n"));

    // Closed, then with its box checked and Erase cleared: appended.
    main->CloseLogs();
    f.CheckBoxSysLogFile->setChecked(true);
    f.CheckBoxEraseGlobalLog->setChecked(false);
    main->WriteGlobalLog(0, "I third");
    // Closing also flushes, so everything written can be read afterwards.
    main->CloseLogs();
    EXPECT_NE(std::string::npos, File("SysLog.log").find("I first"));
    EXPECT_NE(std::string::npos, File("SysLog.log").find("I third"));

    // Erase checked: a new file.
    f.CheckBoxEraseGlobalLog->setChecked(true);
    // With Erase checked, the next open starts the file afresh.
    main->WriteGlobalLog(0, "I fourth");
    main->CloseLogs();
    EXPECT_EQ(std::string::npos, File("SysLog.log").find("I first"));
    EXPECT_NE(std::string::npos, File("SysLog.log").find("I fourth"));
}

TEST_F(LogTest, DevLogIsWrittenOnlyWhileItsBoxIsChecked)
{
    TMainForm& f = main->Form();
    // A device line always reaches the memo; the file gets it only while its box is checked.
    main->WriteDeviceLogLine("unit says hello");
    EXPECT_FALSE(Exists("devlog.log"));
    EXPECT_EQ("unit says hello", f.MemoAuxLog->toPlainText());

    f.CheckBoxDevLogFile->setChecked(true);
    f.CheckBoxEraseDevLog->setChecked(false);
    main->WriteDeviceLogLine("line two");
    main->FlushLogs();
    // The file ends each line in CR LF, while the memo joins lines with LF and has no trailing
    // newline.
    EXPECT_EQ("line two\r\n", File("devlog.log"));
    main->CloseLogs();
    // After the close the box is still checked, so this write reopens the file. Erase is cleared,
    // so the line is appended.
    main->WriteDeviceLogLine("line three");
    main->CloseLogs();
    EXPECT_EQ("line two\r\nline three\r\n", File("devlog.log"));
    EXPECT_EQ("unit says hello\nline two\nline three", f.MemoAuxLog->toPlainText());
}

TEST_F(LogTest, DeviceMemoLosesItsOldestTenThousandCharacters)
{
    QPlainTextEdit* memo = main->Form().MemoAuxLog;
    const std::string filler(39989, 'a');
    main->WriteDeviceLog(("b" + filler).c_str());
    // characterCount includes one final paragraph separator. Subtracting one gives the text
    // length, 1 + 39989 = 39990.
    EXPECT_EQ(39990, memo->document()->characterCount() - 1);
    // This write makes the memo drop its first 10000 characters. That leaves 39990 - 10000, plus
    // one newline and 20 characters, which is 30011, and the leading 'b' is gone.
    main->WriteDeviceLog("twenty characters...");
    const QString text = memo->toPlainText();
    EXPECT_EQ(39990 - 10000 + 1 + 20, text.size());
    EXPECT_FALSE(text.startsWith('b'));
    EXPECT_TRUE(text.endsWith("\ntwenty characters..."));
}

TEST_F(LogTest, DeviceMemoKeys)
{
    QPlainTextEdit* memo = main->Form().MemoAuxLog;
    main->WriteDeviceLog("alpha");
    main->WriteDeviceLog("beta");
    // The selection joins blocks with U+2029, as QTextCursor does.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ("alpha\u2029beta", memo->textCursor().selectedText());
    // The clipboard is cleared so that any text found later can only have come from the
    // Ctrl+Insert copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(memo, Qt::Key_Insert, Qt::ControlModifier);
    // The copied text uses a plain newline, not the paragraph separator.
    EXPECT_EQ("alpha\nbeta", QApplication::clipboard()->text());
}

} // namespace
