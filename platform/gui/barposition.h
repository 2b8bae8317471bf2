// A progress bar's position set as a worker's progress moves it. Qt's bar
// repaints itself at once, in the setter, on a change it deems visible; a bar
// that follows many changes a second then costs a paint (and a flush of the
// window) for each. Here the new value is taken at once, so value() is the
// last one set, and its paint comes with the window's next paint, merged with
// the other changes since. GUI thread only.
#pragma once

class QProgressBar;

void SetBarPosition(QProgressBar& bar, int value);
