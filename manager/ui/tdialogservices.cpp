/*
 * Supplies the default outside services: warning boxes over the active window, the Qt file dialog,
 * statvfs free space and the library's resolver.
 */
#include "tdialogservices.h"

#include "dialogsupport.h"
#include "znethelpers.h"
#include "zttcpaddr.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <sys/statvfs.h>

namespace
{

constexpr char kBoxCaption[] = "KDR Manager V1.21";

QWidget* BoxOwner()
{
    // The window active when the box opens becomes its owner.
    return QApplication::activeWindow();
}

} // namespace

std::optional<u64> FolderFreeBytes(const zString& folder)
{
    struct statvfs s;
    if (statvfs(folder.GetPtr(), &s) != 0)
        return std::nullopt;
    u64 bytes = 0;
    // Example: if the block count times the fragment size does not fit in 64 bits, the result is
    // the largest u64 instead of a wrapped value.
    if (__builtin_mul_overflow(static_cast<u64>(s.f_bavail), static_cast<u64>(s.f_frsize), &bytes))
        bytes = ~u64{0};
    return bytes;
}

QString ChooseFile(QWidget* owner, bool forSaving, const QString& filter,
                   const QString& defaultSuffix)
{
    // Owned by the caller's form and gone when it returns.
    QFileDialog dialog(owner);
    if (forSaving) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    // Cancelling, or accepting with nothing selected, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

TDialogServices TDialogServices::Defaults()
{
    TDialogServices s;
    s.showMessage = [](const zString& text) {
        QMessageBox::warning(BoxOwner(), kBoxCaption, QText(text));
    };
    s.askYesNo = [](const zString& text) {
        const auto answer =
            QMessageBox::warning(BoxOwner(), kBoxCaption, QText(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // No is the default button; only an explicit Yes gives kIdYes.
        return answer == QMessageBox::Yes ? kIdYes : kIdNo;
    };
    s.saveFileName = [](QWidget* owner, const QString& filter, const QString& suffix) {
        return ChooseFile(owner, true, filter, suffix);
    };
    s.freeBytes = FolderFreeBytes;
    s.resolveHost = [](const zString& host) {
        zTTcpAddr address;
        // Port 0: only the name is resolved; the result text is what the caller tests.
        return zResolveUrl(host, 0, &address);
    };
    return s;
}
