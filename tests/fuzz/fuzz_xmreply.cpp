// libFuzzer target for VokXLoad's handling of what the device answers: the
// whole load dialogue runs against a channel whose device answers each
// write of the loader with the next piece of the input. Reports do not end
// the process here: the output hook turns the end of a report into an
// exception that ends the run. A report of a kind other than a warning or a
// fatal one (an internal error, a run-time error), a report text out of
// bounds, a crash or a broken counter is a finding.
//
// Input: byte 0 picks the options (bit 0 /Arm, bit 1 /NoAck:10, bit 2 a
// reboot code); then pieces, each a length byte (modulo 48) and that many
// bytes: the first one there from the start, each next one the answer to
// one write.
#include "xmdialogue.h"
#include "zduplex.h"
#include "zfile.h"
#include "zucontext.h"
#include "zureport.h"

#include "osclock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

[[noreturn]] void Finding(const char* what, unsigned long long a = 0)
{
    std::fprintf(stderr, "finding: %s (%llu)\n", what, a);
    std::abort();
}

struct RunEnded {
    u32 kind;
};

// A device that never falls silent for good would keep the dialogue going
// as long as the real one may; each run gets this many empty looks.
constexpr u32 kIdleLimit = 60000;

class FuzzChannel : public zDuplex
{
public:
    // The first piece is there from the start (the ARM boot block asks
    // unprompted).
    FuzzChannel(const u8* input, size_t size) : input_(input), size_(size) { iNextPiece(); }

    u32 Read(void* buffer, u32 count, u32 mode, u32 ms) override
    {
        iSetOp("FuzzChannel::Read");
        bool shortfall = false;
        u32 n = iReadLoop(buffer, count, mode, ms, &shortfall);
        if (n > count)
            Finding("read past the count", n);
        if (shortfall && !quiet)
            ZuFatal("Could not (user timeout) read from the FUZZ");
        return n;
    }
    u32 Write(const void*, u32 count, u32, u32) override
    {
        ++writes;
        iNextPiece(); // the device's answer to this write
        return count;
    }
    zString GetDeviceName() override { return zString("FUZZ"); }
    zString GetErrorName(u32) override { return zString("fuzz"); }
    u32 SetFc(u32 mode) override
    {
        fcMode = mode;
        return 1;
    }
    u32 GetModemStatus() override { return 0x30; }
    u32 DropDtr(u32) override { return 1; }
    u32 DropRts(u32) override { return 1; }
    u32 DropBreak(u32) override { return 1; }
    u32 Close() override { return 1; }

    u32 writes = 0;

protected:
    zDeviceRead iDeviceRead(u8* bytes, u32 room, u32, u32* got) override
    {
        *got = 0;
        if (rx_.empty()) {
            if (++idle_ > kIdleLimit)
                throw RunEnded{0};
            return zDeviceRead::kData;
        }
        std::string& block = rx_.front();
        u32 n = block.size() < room ? static_cast<u32>(block.size()) : room;
        memcpy(bytes, block.data(), n);
        block.erase(0, n);
        if (block.empty())
            rx_.pop_front();
        *got = n;
        return zDeviceRead::kData;
    }

private:
    void iNextPiece()
    {
        if (at_ >= size_)
            return;
        size_t length = input_[at_++] % 48;
        if (length > size_ - at_)
            length = size_ - at_;
        if (length)
            rx_.emplace_back(reinterpret_cast<const char*>(input_ + at_), length);
        at_ += length;
    }

    const u8* input_;
    size_t size_;
    size_t at_ = 0;
    u32 idle_ = 0;
    std::deque<std::string> rx_;
};

size_t textLength = 0;

void FuzzOutput(const void* piece, u32 number)
{
    if (number == 6) {
        textLength = strlen(static_cast<const char*>(piece));
        if (textLength > 16384)
            Finding("report text too long", textLength);
    }
    if (number != 8)
        return;
    u32 kind = *static_cast<const u32*>(piece);
    if (kind == ZU_KIND_WARNING)
        return;
    if (kind != ZU_KIND_FATAL)
        Finding("report of an unexpected kind", kind);
    throw RunEnded{kind};
}

void NoSleep(uint32_t) {}

std::string imagePath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    zuContext->outputHook = FuzzOutput;
    OsSetSleepHook(NoSleep);
    // The dialogue's console lines are of no interest here.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
    const char* tmp = getenv("TMPDIR");
    imagePath = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-xmreply-" +
                std::to_string(getpid()) + ".xmd";
    FILE* f = std::fopen(imagePath.c_str(), "wb");
    for (int i = 0; i < 12 * 128; ++i)
        std::fputc((i * 7) & 0xFF, f);
    std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    XmOptions options;
    options.arm = data[0] & 1;
    options.noAck = (data[0] & 2) ? 10 : 0;
    if (data[0] & 4)
        options.rbtAc = "SmRq";
    zFile image(imagePath.c_str(), zfRead);
    FuzzChannel channel(data + 1, size - 1);
    XmDialogue dialogue(channel, options, &image, 0, image.Size());
    bool returned = false;
    try {
        dialogue.Run();
        returned = true;
    } catch (const RunEnded&) {
    }
    if (dialogue.blockNumber > 0xFF)
        Finding("block number past a byte", dialogue.blockNumber);
    if (dialogue.pending > options.noAck)
        Finding("more blocks pending than the window", dialogue.pending);
    if (returned && options.rbtAc.GetLen() == 0 && dialogue.pending != 0)
        Finding("load ended with replies outstanding", dialogue.pending);
    if (returned && options.rbtAc.GetLen() == 0 && dialogue.loadEnd < dialogue.loadStart)
        Finding("load ended before it began");
    return 0;
}
