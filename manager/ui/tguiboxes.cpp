#include "tguiboxes.h"

#include "kdrversion.h"
#include "qtext.h"
#include "showmessagebox.h"
#include "tguihost.h"
#include "zureport.h"

#include <cstdio>

namespace
{

TMessageBox Box(const zString& text, TBoxButtons buttons)
{
    TMessageBox box;
    box.caption = QString::fromLatin1(kProgramTitle);
    box.text = QText(text);
    box.icon = TBoxIcon::Exclamation;
    box.buttons = buttons;
    return box;
}

// A report box: the caption is the program's name and the report's title.
void ReportBox(const char* caption, const char* text, u32 kind)
{
    TMessageBox box;
    box.caption = QString::fromUtf8(caption);
    box.text = QString::fromUtf8(text);
    box.icon = kind == ZU_KIND_WARNING ? TBoxIcon::Exclamation : TBoxIcon::Stop;
    if (TGuiHost::MessageBox(box) == kIdNone)
        fprintf(stderr, "%s - %s\n", caption, text);
}

void BridgeBox(const zString& text)
{
    TGuiBoxes::Show(text);
}

} // namespace

void TGuiBoxes::Show(const zString& text)
{
    // No GUI (before it starts or after it ended): the text still reaches
    // the operator as a report.
    if (TGuiHost::MessageBox(Box(text, TBoxButtons::Ok)) == kIdNone)
        fprintf(stderr, "%s - %s\n", kProgramTitle, text.GetPtr());
}

int TGuiBoxes::Ask(const zString& text)
{
    const int answer = TGuiHost::MessageBox(Box(text, TBoxButtons::YesNo));
    return answer == kIdYes ? kIdYes : kIdNo;
}

void TGuiBoxes::Install()
{
    SetMessageBoxHandler(BridgeBox);
    ZuSetMessageBoxHook(ReportBox);
}

void TGuiBoxes::Uninstall()
{
    SetMessageBoxHandler(nullptr);
    ZuSetMessageBoxHook(nullptr);
}

TDialogServices TGuiBoxes::DialogServices()
{
    TDialogServices s = TDialogServices::Defaults();
    s.showMessage = Show;
    s.askYesNo = Ask;
    return s;
}
