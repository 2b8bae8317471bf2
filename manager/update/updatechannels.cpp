#include "updatechannels.h"

#include "zsio.h"
#include "zusbf.h"

std::unique_ptr<zDuplex> TUpdateChannels::OpenCom(u32 com)
{
    auto sio = std::make_unique<zSio>();
    sio->quiet = 1;
    sio->Open(com, kUpdateComOpenCode);
    return sio;
}

std::unique_ptr<zDuplex> TUpdateChannels::OpenUsb(const zString& serial)
{
    // A missing library would end the program in the channel's constructor;
    // here it only fails the attempt.
    if (zUsbFCheckLib().GetLen() != 0)
        return nullptr;
    auto usb = std::make_unique<zUsbF>();
    usb->quiet = 1;
    usb->Open(reinterpret_cast<uintptr_t>(serial.GetPtr()), ZU_USBF_BY_SERIAL);
    return usb;
}
