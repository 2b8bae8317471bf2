// The unit's loader side under whatever a host sends: bytes, modem lines and
// time in any order, from any start state and with any faults armed.
#include "simxmodemdevice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    SimXmodemConfig c;
    c.start = static_cast<SimSerialState>(data[0] % 4);
    c.rebootMs = (data[0] >> 2 & 1) ? 50 : 0;
    c.callUnplugs = data[0] >> 3 & 1;
    c.faults.keyCheck = static_cast<SimKeyCheck>(data[1] % 5);
    c.faults.nakAt = data[1] >> 3 & 3;
    c.faults.restartAt = data[1] >> 5 & 1;
    c.faults.dropByteAt = data[1] >> 6 & 1;
    c.faults.timeoutAt = data[1] >> 7;
    SimXmodemDevice d(c);
    size_t at = 2;
    while (at < size) {
        const u8 op = data[at++];
        if (op < 0xF0) {
            // A run of host bytes: the op byte tells how many follow.
            size_t n = op % 160;
            if (n > size - at)
                n = size - at;
            d.Take(data + at, static_cast<u32>(n));
            at += n;
        } else if (op < 0xF8) {
            d.Lines(op & 7);
        } else {
            d.Elapse((op & 7) * 300u);
        }
        d.TakeOutput();
        d.TakeUnplug();
    }
    return 0;
}
