// Driver staging in place of the system's setup service: a driver
// information file is copied into the driver store as oemN.inf, N the
// lowest free number; a file with the same bytes already there counts as
// staged. The store is a folder: $KDR_DRIVER_STORE, else
// $XDG_DATA_HOME/kdr/driverstore, else ~/.local/share/kdr/driverstore; it
// is made when missing. Failures set the last error (oserror.h).
#pragma once

#include <cstddef>

constexpr char kOsDriverStoreVariable[] = "KDR_DRIVER_STORE";

// The store's folder into buf; false (3, path not found) when no folder can
// be named, 206 when it does not fit.
bool OsDriverStoreFolder(char* buf, size_t size);

// Stages sourcePath. stagedName (may be nullptr) receives the full path of
// the staged copy. The copy appears whole or not at all.
bool OsStageDriverFile(const char* sourcePath, char* stagedName, size_t size);
