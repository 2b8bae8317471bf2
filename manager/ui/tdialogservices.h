// What the dialogs ask of the world outside them: the operator's message
// boxes, the save-file dialog, the free space of a folder and the name
// resolution. The window replaces the message boxes with its own; tests
// answer every one of them.
#pragma once

#include "zstring.h"
#include "zutypes.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

struct TDialogServices {
    // A message with an OK button; returns when the operator closed it.
    std::function<void(const zString& text)> showMessage;
    // A question; kIdYes or kIdNo.
    std::function<int(const zString& text)> askYesNo;
    // The file the operator chose to save to; empty when cancelled.
    std::function<QString(QWidget* owner, const QString& filter, const QString& defaultSuffix)>
        saveFileName;
    // Bytes free for this user on the file system that holds folder; nothing
    // when it cannot be measured.
    std::function<std::optional<u64>(const zString& folder)> freeBytes;
    // "" when host names a reachable address, else the error text.
    std::function<zString(const zString& host)> resolveHost;

    // Qt message boxes captioned with the program's title, the Qt save
    // dialog, statvfs and the library's resolver.
    static TDialogServices Defaults();
};

// The Qt file dialog over owner: a file to open, which must exist, or one to
// save to (asking before an existing file is overwritten). Empty when the
// operator cancels.
QString ChooseFile(QWidget* owner, bool forSaving, const QString& filter,
                   const QString& defaultSuffix);

// statvfs of folder in 64 bits: available blocks times the fragment size.
std::optional<u64> FolderFreeBytes(const zString& folder);
