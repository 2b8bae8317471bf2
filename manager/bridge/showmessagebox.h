// The operator's message box for threads that are not the GUI thread: the
// window installs the real box; until then (and in tests) the text goes out
// as a warning report. The caller waits until the box is closed.
#pragma once

class zString;

typedef void (*TMessageBoxHandler)(const zString& text);
// nullptr restores the warning report.
void SetMessageBoxHandler(TMessageBoxHandler handler);
void ShowMessageBox(const zString& text);
