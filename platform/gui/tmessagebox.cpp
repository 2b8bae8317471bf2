#include "tmessagebox.h"

#include <QMessageBox>

namespace
{

// The request usually comes from another thread. The widget gets its own
// copy of each text, so no string buffer is shared between the caller's
// thread and the GUI thread.
QString OwnCopy(const QString& s)
{
    return QString(s.constData(), s.size());
}

} // namespace

QMessageBox* TMessageBox::Create(QWidget* parent) const
{
    QMessageBox* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(OwnCopy(caption));
    box->setTextFormat(Qt::PlainText);
    box->setText(OwnCopy(text));
    switch (icon) {
    case TBoxIcon::None:
        break;
    case TBoxIcon::Information:
        box->setIcon(QMessageBox::Information);
        break;
    case TBoxIcon::Exclamation:
        box->setIcon(QMessageBox::Warning);
        break;
    case TBoxIcon::Stop:
        box->setIcon(QMessageBox::Critical);
        break;
    case TBoxIcon::Question:
        box->setIcon(QMessageBox::Question);
        break;
    }
    if (buttons == TBoxButtons::YesNo) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}

int TMessageBox::Answer(int finishedCode) const
{
    switch (finishedCode) {
    case QMessageBox::Ok:
        return kIdOk;
    case QMessageBox::Yes:
        return kIdYes;
    case QMessageBox::No:
        return kIdNo;
    default:
        return DefaultAnswer();
    }
}
