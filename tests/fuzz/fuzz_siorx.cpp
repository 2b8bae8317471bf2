// libFuzzer target for the receive machine of SIO emulation (the remote COM
// port framing of zTcpIp). The stream is fed once whole and once in pieces
// of the fuzzer's choosing, each piece and each output buffer in a heap
// block of exactly its size, so a read or write past one is a sanitizer
// report. Both runs must agree with each other and with a plain reference
// parser of the framing: the same data bytes, the same 'E' and 'S' frames,
// the same state at the end. Any difference or broken bound is a finding.
//
// Input: byte 0 seeds the split; the rest is the stream from the server.
#include "zsiorxmachine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

[[noreturn]] void Finding(const char* what, size_t a = 0, size_t b = 0)
{
    std::fprintf(stderr, "finding: %s (%zu, %zu)\n", what, a, b);
    std::abort();
}

struct Recorder : zSioRxSink {
    void OnSioError(u32 code, const u8* text, u32 length) override
    {
        if (length > kSioFrameMax - 4)
            Finding("error text longer than a frame", length);
        events += "E" + std::to_string(code) + ":" +
                  std::string(reinterpret_cast<const char*>(text), length) + "|";
    }
    void OnSioStatus(u32 status) override { events += "S" + std::to_string(status) + "|"; }
    std::string events;
};

struct Result {
    std::string data;
    std::string events;
    bool midFrame = false;
};

// The framing written out plainly over the whole stream.
Result Reference(const u8* p, size_t n)
{
    Result r;
    size_t i = 0;
    while (i < n) {
        if (p[i] != kSioDle) {
            i++;
            continue;
        }
        if (n - i < kSioHeaderSize) {
            r.midFrame = true;
            break;
        }
        u8 type = p[i + 1];
        size_t length = p[i + 2] | p[i + 3] << 8;
        i += kSioHeaderSize;
        if (length == 0 || length > kSioFrameMax)
            continue;
        size_t have = n - i < length ? n - i : length;
        if (type == kSioData)
            r.data.append(reinterpret_cast<const char*>(p + i), have);
        if (have < length) {
            r.midFrame = true;
            break;
        }
        auto word = [&](size_t at) {
            return static_cast<u32>(p[at] | p[at + 1] << 8 | p[at + 2] << 16) |
                   static_cast<u32>(p[at + 3]) << 24;
        };
        if (type == kSioError && length >= 4)
            r.events += "E" + std::to_string(word(i)) + ":" +
                        std::string(reinterpret_cast<const char*>(p + i + 4), length - 4) + "|";
        if (type == kSioStatus && length >= 4)
            r.events += "S" + std::to_string(word(i)) + "|";
        i += length;
    }
    return r;
}

u32 NextRandom(u32& s)
{
    s = s * 1103515245u + 12345u;
    return s >> 8;
}

Result Machine(const u8* p, size_t n, u32 seed, bool whole)
{
    Recorder rec;
    zSioRxMachine m(&rec);
    Result r;
    size_t at = 0;
    while (at < n) {
        size_t piece = whole ? n : 1 + NextRandom(seed) % 64;
        if (piece > n - at)
            piece = n - at;
        std::vector<u8> in(p + at, p + at + piece);
        size_t off = 0;
        while (off < piece) {
            u32 room = whole ? static_cast<u32>(piece) : 1 + NextRandom(seed) % 16;
            u8* out = new u8[room];
            u32 used = 0;
            u32 placed = m.Feed(in.data() + off, static_cast<u32>(piece - off), out, room, &used);
            if (used == 0 || used > piece - off)
                Finding("bytes taken", used, piece - off);
            if (placed > room || placed > used)
                Finding("bytes placed", placed, used);
            r.data.append(reinterpret_cast<const char*>(out), placed);
            delete[] out;
            off += used;
        }
        at += piece;
        if (static_cast<u32>(m.GetState()) > static_cast<u32>(zSioRxMachine::State::kPayload))
            Finding("state out of range", static_cast<u32>(m.GetState()));
        if (m.GetState() == zSioRxMachine::State::kPayload &&
            (m.FrameLength() == 0 || m.FrameLength() > kSioFrameMax ||
             m.FrameCount() >= m.FrameLength()))
            Finding("payload count", m.FrameCount(), m.FrameLength());
    }
    r.events = rec.events;
    r.midFrame = m.GetState() != zSioRxMachine::State::kIdle;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    u32 seed = data[0];
    const u8* stream = data + 1;
    size_t n = size - 1;
    Result ref = Reference(stream, n);
    Result whole = Machine(stream, n, seed, true);
    Result split = Machine(stream, n, seed, false);
    for (const Result* r : {&whole, &split}) {
        if (r->data != ref.data)
            Finding("data differs from the reference", r->data.size(), ref.data.size());
        if (r->events != ref.events)
            Finding("frames differ from the reference", r->events.size(), ref.events.size());
        if (r->midFrame != ref.midFrame)
            Finding("end state differs from the reference", r->midFrame, ref.midFrame);
    }
    return 0;
}
