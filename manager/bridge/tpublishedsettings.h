// The main window's values that worker threads act on, published by the GUI
// thread whenever the operator changes them (and once after the profile is
// read), so no worker ever reads a widget. Each value stands alone; only its
// latest state matters.
#pragma once

#include "zutypes.h"

#include <atomic>

struct TPublishedSettings {
    // Link log KdrLap.Log: write it; start a new file rather than append.
    std::atomic<bool> lapdLog{false};
    std::atomic<bool> eraseLapdLog{true};
    // Raw traffic dump rxtxdump.bin: write it; start a new file.
    std::atomic<bool> binaryLog{false};
    std::atomic<bool> eraseBinaryLog{true};
    // Failed master-card reads allowed before the fail sound (0..65535).
    std::atomic<u32> failLimit{0};
};

extern TPublishedSettings PublishedSettings;
