// libFuzzer target for the session's readers of what units and devices send:
// discovery replies (and the unit lines and choice built from them), FTDI
// device lists, the identification and variable replies, Kd_ImageData
// messages and the unit's console text. Every input sits in a buffer of
// exactly its own size, so a read past it is a sanitizer report; any report
// that ends the process or a broken invariant is a finding.
//
// Input: one selector byte, then the payload.
//   selector % 4 == 0: a discovery datagram; bit 2 marks it truncated.
//   selector % 4 == 1: an FTDI device list, one line per '\n'.
//   selector % 4 == 2: one reply's data, read by every reply reader.
//   selector % 4 == 3: console text, cut into pieces at each 0xFF byte.
#include "devicelogline.h"
#include "discoveryreply.h"
#include "identification.h"
#include "imagesave.h"
#include "interrogprogress.h"
#include "kdrmain.h"
#include "unitlist.h"
#include "usbdevicelist.h"
#include "xmivariable.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr u32 kSessionPort = 42000;
constexpr u32 kSender = 0x0200007F; // 127.0.0.2

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what)
{
    if (!ok)
        Finding(what);
}

void Quiet(const char*, const char*, u32) {}

void Discovery(const u8* data, u32 size, bool truncated)
{
    DiscoveryReply r = ParseDiscoveryReply(data, size, truncated, kSessionPort);
    Check((r.verdict == DiscoveryVerdict::Malformed || r.verdict == DiscoveryVerdict::Truncated) ==
              (r.reason.GetLen() != 0),
          "a refused reply without its reason, or a reason without a refusal");
    if (r.verdict != DiscoveryVerdict::Free) {
        Check(DiscoveryStatusText(r, kSender).GetLen() != 0, "an ignored reply without a status");
        return;
    }
    // The line of a listed unit leads back to its sender, however its name
    // and serial read.
    UnitList list;
    zString line = DiscoveryUnitLine(r, kSender);
    Check(list.Add(line), "a unit line not added to an empty list");
    Check(!list.Add(line), "the same address listed twice");
    UnitChoice c = ApplyUnitChoice(list, true, 0, true, true);
    Check(c.chosen && c.hasIp && c.ip == kSender, "the chosen unit's address lost");
    Check(std::memchr(c.unitSerial, 0, UNIT_SERIAL_SIZE) != nullptr, "UnitSerial unterminated");
    Check(c.devSelItems.size() == 2 && c.devSelIndex == 1, "the all-detected list is wrong");
}

void UsbList(const u8* data, u32 size)
{
    std::vector<zString> lines;
    u32 start = 0;
    for (u32 i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            zData d;
            d.DExpand(i - start, 0);
            if (i > start)
                std::memcpy(d.Data(), data + start, i - start);
            lines.emplace_back(d);
            start = i + 1;
        }
    }
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        lines[i].link = &lines[i + 1];
    std::vector<zString> skipped;
    std::vector<UsbDeviceLine> units = UsbUnitsOfList(&lines[0], &skipped);
    for (zString& l : lines)
        l.link = nullptr;
    Check(units.size() + skipped.size() <= lines.size(), "more devices than lines");
    UnitList list;
    for (const UsbDeviceLine& u : units) {
        Check(u.ids == kKdrUsbIds, "another device taken for a unit");
        list.Add("KD.01.02.03.04  S/N:" + u.serial);
    }
    for (u32 i = 0; i < list.Count(); ++i) {
        UnitChoice c = ApplyUnitChoice(list, true, i, false, true);
        Check(c.chosen && c.allDetected == 0, "a USB choice in the all-detected mode");
        Check(std::strlen(c.unitSerial) < UNIT_SERIAL_SIZE, "UnitSerial overrun");
    }
}

void Replies(const u8* data, u32 size)
{
    zString text;
    if (ReadSystemPasswordValue(data, size, text))
        Check(text.GetLen() <= SYSTEM_PASSWORD_MAX && text.GetLen() + 24 <= size,
              "a password longer than what arrived");
    ReadSerialReply(data, size, text);
    TIpSettingsReply ip;
    Check(ReadIpSettingsReply(data, size, ip) == (size >= TIpSettingsReply::kSize),
          "IP settings read from a short reply");
    TDeviceHwVersion hw;
    Check(ParseHwVersion(data, size, hw) <= 6, "too many hardware version fields");
    // Odd sizes expect the block the message names, so that its count and
    // length checks are reached as well as the offset check.
    const u64 received = size >= 8 && (size & 1) ? KdQWord(data, 0) : 0;
    for (u32 argument : {0u, 1u, 2u}) {
        ImageDataMessage m = CheckImageData(argument, data, size, 1, received, received + 40);
        if (m.verdict == ImageDataVerdict::Blocks) {
            volatile u8 sink = 0;
            for (u64 i = 0; i < u64(m.count) * 512; ++i)
                sink = sink ^ m.blocks[i];
            (void)sink;
        }
    }
    zData bytes;
    bytes.DExpand(size, 0);
    if (size)
        std::memcpy(bytes.Data(), data, size);
    InterrogProgress p = ParseInterrogProgress(zString(bytes));
    Check(p.percent <= 100 && (p.hasPercent ? p.detected : p.percent == 0),
          "interrogation progress out of its range");
}

struct LogCheck {
    static void Emit(const char* line, u32 length, void*)
    {
        Check(length <= DeviceLogLine::kMaxLine && line[length] == 0, "device log line too long");
        Check(std::memchr(line, '\n', length) == nullptr, "a line end inside a device log line");
    }
};

void Console(const u8* data, u32 size)
{
    DeviceLogLine log(&LogCheck::Emit, nullptr);
    u32 start = 0;
    for (u32 i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0xFF) {
            std::vector<u8> piece(data + start, data + i);
            log.Feed(piece.data(), static_cast<u32>(piece.size()));
            start = i + 1;
        }
    }
    Check(log.Pending() <= DeviceLogLine::kMaxLine, "the open line past the buffer");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    ZuSetMessageBoxHook(&Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t size)
{
    if (size == 0 || size > 0xFFFF)
        return 0;
    const u8 selector = input[0];
    // The payload in a buffer of its own size.
    std::vector<u8> payload(input + 1, input + size);
    const u8* data = payload.data();
    const u32 n = static_cast<u32>(payload.size());
    switch (selector % 4) {
    case 0:
        Discovery(data, n, (selector & 4) != 0);
        break;
    case 1:
        UsbList(data, n);
        break;
    case 2:
        Replies(data, n);
        break;
    default:
        Console(data, n);
        break;
    }
    return 0;
}
