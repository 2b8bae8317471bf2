#include "barposition.h"

#include <QProgressBar>

void SetBarPosition(QProgressBar& bar, int value)
{
    if (bar.value() == value)
        return;
    // With updates off the setter's own repaint does nothing; turning them
    // back on asks for the one deferred paint. A bar whose updates are off
    // (its own or a parent's) is left as it is.
    if (!bar.updatesEnabled()) {
        bar.setValue(value);
        return;
    }
    bar.setUpdatesEnabled(false);
    bar.setValue(value);
    bar.setUpdatesEnabled(true);
}
