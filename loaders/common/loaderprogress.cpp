/*
 * Writes a loader's percent display. Start shows 0 and End shows 100. Update writes only when the
 * whole percentage changes. Manager mode writes one "letter:NNN%" line per change; otherwise four
 * backspaces rewrite the "NNN%" field in place. iWrite picks standard error or standard output.
 */
#include "loaderprogress.h"

#include "mgrmode.h"
#include "zformat.h"

LoaderProgress::LoaderProgress(char letter, u32 mgrMode, u32 prcErr)
    : letter_(letter), mgrMode_(mgrMode), prcErr_(prcErr), last_(0)
{
}

u32 LoaderProgress::Percent(u64 done, u64 total)
{
    if (total == 0 || done >= total)
        return 100;
    // Integer division truncates: done 512 of total 2048 gives 25, and 2047 of 2048 still shows 99
    // until done reaches total.
    return static_cast<u32>(done * 100 / total);
}

void LoaderProgress::iWrite(const zString& text)
{
    if (mgrMode_ || prcErr_)
        zPrintErrText(text);
    else
        zPrintf("%S", text);
}

void LoaderProgress::Start()
{
    last_ = 0;
    zString text;
    iWrite(mgrMode_ ? zSprintf(text, "%c:  0%%\r\n", letter_) : zString("  0%"));
}

void LoaderProgress::Update(u64 done, u64 total)
{
    u32 percent = Percent(done, total);
    if (percent == last_)
        return;
    last_ = percent;
    zString text;
    if (mgrMode_)
        zSprintf(text, "%c:%3u%%\r\n", letter_, percent);
    else
        zSprintf(text, "\b\b\b\b%3u%%", percent);
    iWrite(text);
}

void LoaderProgress::End()
{
    zString text;
    iWrite(mgrMode_ ? zSprintf(text, "%c:100%%\r\n", letter_) : zString("\b\b\b\b100%. "));
}
