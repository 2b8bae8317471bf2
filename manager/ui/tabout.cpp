#include "tabout.h"

#include "dialogsupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// The date of the release this version text names, in the compiler's date
// form, so that every build of the release shows the same line.
constexpr char kAboutLine[] = "KDR Manager V1.21  (May  5 2009)";
constexpr char kPurposeNotice[] = "Management of KDR card and disk duplicators over USB and IP.";
constexpr char kRightsNotice[] = "All rights reserved.";

} // namespace

TAbout::TAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName("About");
    setWindowTitle("About KDR Manager");

    auto* layout = new QVBoxLayout(this);
    const char* const texts[] = {kAboutLine, kPurposeNotice, kRightsNotice};
    const char* const names[] = {"Label1", "Label2", "Label3"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(texts[i], this);
        label->setObjectName(names[i]);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("Button1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(kMrOk); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    layout->addLayout(buttons);
}

void TAbout::reject()
{
    done(kMrCancel);
}
