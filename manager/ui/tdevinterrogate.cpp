/*
 * Builds a grid of three labelled read-only lines with a progress bar beneath them, and keeps the
 * edits and the bar so the setters can reach them. Every close but CloseByProgram's done(kMrOk) is
 * refused.
 */
#include "tdevinterrogate.h"

#include "dialogsupport.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>

namespace
{

struct TLineControls {
    const char* label;
    const char* labelName;
    const char* editName;
};

// Rows follow the line index used by SetLine and Line; the object names do not follow that order.
constexpr TLineControls kLines[TDevInterrogate::kLineCount] = {
    {"Interface:", "Label3", "Edit1"},
    {"Requesting:", "Label1", "Edit2"},
    {"Device State:", "Label2", "Edit3"},
};

constexpr char kNotAvailable[] = "N/A";

} // namespace

TDevInterrogate::TDevInterrogate(QWidget* parent) : QDialog(parent)
{
    setObjectName("DevInterrogate");
    setWindowTitle("Device Interrogation Progress");
    // Only the title hint is kept, so the window shows no close, minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* layout = new QGridLayout(this);
    for (int i = 0; i < kLineCount; ++i) {
        auto* label = new QLabel(kLines[i].label, this);
        label->setObjectName(kLines[i].labelName);
        lines_[i] = new QLineEdit(kNotAvailable, this);
        lines_[i]->setObjectName(kLines[i].editName);
        lines_[i]->setReadOnly(true);
        lines_[i]->setMinimumWidth(320);
        label->setBuddy(lines_[i]);
        layout->addWidget(label, i, 0);
        layout->addWidget(lines_[i], i, 1);
    }
    // The interface line gets the button colour as its background in all three colour groups, so
    // it looks unlike the other two.
    QPalette p = lines_[0]->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Base, p.color(QPalette::Active, QPalette::Button));
    lines_[0]->setPalette(p);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("ProgressBar1");
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    // Row kLineCount, under the lines, spanning both columns.
    layout->addWidget(progressBar_, kLineCount, 0, 1, 2);
}

void TDevInterrogate::ResetLines()
{
    for (QLineEdit* line : lines_)
        line->setText(kNotAvailable);
    progressBar_->setValue(0);
}

void TDevInterrogate::SetLine(int index, const zString& text)
{
    // An index outside 0..2 is ignored.
    if (index >= 0 && index < kLineCount)
        lines_[index]->setText(QText(text));
}

zString TDevInterrogate::Line(int index) const
{
    // An index outside the range gives an empty string.
    if (index < 0 || index >= kLineCount)
        return zString();
    return ZText(lines_[index]->text());
}

void TDevInterrogate::SetProgress(int percent)
{
    // Example: 150 shows as 100 and -5 as 0.
    progressBar_->setValue(std::clamp(percent, 0, 100));
}

void TDevInterrogate::CloseByProgram()
{
    done(kMrOk);
}

void TDevInterrogate::closeEvent(QCloseEvent* event)
{
    // Only the program closes it, through done(), which never gets here.
    event->ignore();
}
