// libFuzzer target for the manager's XMI receive path and the main task's
// dispatcher: arbitrary packets go through TXmi::XmiAccept, and what comes
// from 'KdrM' in class 11 goes on to the dispatcher. Every packet and every
// data block sits in a buffer of exactly its own size, so a read past it is
// a sanitizer report. Any crash, report that ends the process or broken
// invariant is a finding; warnings are expected and discarded.
//
// Input: records of [length, 2 bytes little-endian][packet]; a record cut
// short by the end of the input is taken as it is.
#include "kdrmain.h"
#include "showmessagebox.h"
#include "tguicmdqueue.h"
#include "tkdrmaindispatcher.h"
#include "txmi.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

[[noreturn]] void Finding(const char* what, u32 a = 0, u32 b = 0)
{
    std::fprintf(stderr, "finding: %s (%u, %u)\n", what, a, b);
    std::abort();
}

struct Host : TKdrMainHost {
    void KdrMainPost(u16 function, u32, const void*, u32 count) override
    {
        if (function != Kd_IdAck || count != 0)
            Finding("unexpected request to the unit", function, count);
    }
    void RequestLoadSettings() override {}
    void OnImageData(u32 argument, const u8* data, u32 length) override
    {
        if (argument > 1)
            return;
        if (length < KD_IMAGE_DATA_HEADER)
            Finding("image data without its header", length);
        u64 blocks = KdWord(data, 2);
        if (KD_IMAGE_DATA_HEADER + blocks * KD_BLOCK_SIZE > length)
            Finding("image data blocks past the message", static_cast<u32>(blocks), length);
        volatile u8 sink = 0;
        for (u64 i = 0; i < KD_IMAGE_DATA_HEADER + blocks * KD_BLOCK_SIZE; i++)
            sink = sink ^ data[i];
        (void)sink;
    }
    TGuiCmdPoster& GuiPoster() override { return GuiCmdQueue; }
};

void Quiet(const char*, const char*, u32) {}
void QuietBox(const zString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    ZuSetMessageBoxHook(&Quiet);
    SetMessageBoxHandler(&QuietBox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t size)
{
    Host host;
    TXmi xmi(nullptr);
    TKdrMainDispatcher dispatcher(&host);
    static u8 buffer[XMI_MAX_RECEIVE];
    size_t at = 0;
    while (at < size) {
        u32 length = input[at];
        if (at + 1 < size)
            length |= u32(input[at + 1]) << 8;
        at += 2;
        if (at > size)
            break;
        if (length > size - at)
            length = static_cast<u32>(size - at);
        std::vector<u8> packet(input + at, input + at + length);
        at += length;

        XmiHeader h;
        u32 got = XMI_MAX_RECEIVE;
        if (!xmi.XmiAccept(packet.data(), length, h, buffer, got))
            continue;
        if (got > XMI_MAX_RECEIVE || got + XMI_HEADER_SIZE > length)
            Finding("data longer than received", got, length);
        if (h.target != XMI_ID_KDRM || h.cls != Xfc_KdrM)
            continue;
        std::vector<u8> data(buffer, buffer + got);
        dispatcher.OnKdrMainMessage(h.function, h.argument, data.data(), got);
        if (dispatcher.NumSlaves.load() > KD_MAX_PORTS)
            Finding("port count beyond the arrays", dispatcher.NumSlaves.load());
    }
    TGuiCmdEvent e;
    while (GuiCmdQueue.Take(e))
        if (e.code > GC_LAST_CODE)
            Finding("undefined GUI command posted", e.code);
    return 0;
}
