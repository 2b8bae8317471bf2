/*
 * Turns KDRMGR.INI entries into TProfileValues and back. Read fetches each key through small
 * helpers that supply the default and the conversion: text, saturated integer, 0/1 switch or sound
 * path. It halts through ZuFatal on an interface type outside the known range. Write formats each
 * value as text, sets every key even after one fails, and reports whether all of them were stored.
 */
#include "tmainprofile.h"

#include "kdrglobals.h"
#include "osprofile.h"
#include "zformat.h"
#include "zureport.h"

#include <climits>
#include <string>

namespace
{

constexpr char kWindow[] = "Window";
constexpr char kLog[] = "Log";
constexpr char kFiles[] = "Files";
constexpr char kInterface[] = "Interface";
constexpr char kSounds[] = "Sounds";

// Reads at most maxLength characters. Only the firmware image key asks for more than kTextLength.
zString Text(const OsProfile& p, const char* section, const char* key, const char* def,
             u32 maxLength = TMainProfile::kTextLength)
{
    return zString(p.GetString(section, key, def, maxLength).c_str());
}

// The C library's plain conversion as the file's writers expect it, but
// saturating at the width the original read into.
i64 Int(const OsProfile& p, const char* section, const char* key, i64 def)
{
    return p.GetInt(section, key, def, INT_MIN, INT_MAX);
}

// A missing key yields def. Any stored nonzero number, such as "2", reads as on, which agrees with
// the "1" and "0" that Write stores.
bool Switch(const OsProfile& p, const char* section, const char* key, bool def)
{
    return Int(p, section, key, def ? 1 : 0) != 0;
}

// The reserved marker is also the default, so a missing key and an unchosen sound both give the
// program's own file. For example, programDir "/opt/kdr/" and "notify.wav" give
// "/opt/kdr/notify.wav".
zString Sound(const OsProfile& p, const char* key, const zString& programDir, const char* file)
{
    const zString value = Text(p, kSounds, key, TMainProfile::kNoSoundChosen);
    return value == TMainProfile::kNoSoundChosen ? programDir + file : value;
}

// Formats a 64-bit signed value as decimal text, e.g. 800 becomes "800".
zString Decimal(i64 value)
{
    zString text;
    return zSprintf(text, "%qd", value);
}

} // namespace

TProfileValues TMainProfile::Read(const OsProfile& p, const zString& programDir)
{
    TProfileValues v;
    v.width = Int(p, kWindow, "Width", 800);
    v.height = Int(p, kWindow, "Height", 600);
    v.state = Text(p, kWindow, "State", kStateNormal);

    v.logsPath = Text(p, kLog, "LogsPath", "Logs");
    v.devLog = Switch(p, kLog, "DevLog", false);
    v.binLog = Switch(p, kLog, "BinLog", false);
    v.lapdLog = Switch(p, kLog, "LapdLog", false);
    v.sysLog = Switch(p, kLog, "SysLog", false);
    v.eraseGlobalLog = Switch(p, kLog, "EraseGlobalLogUponStartup", true);
    v.eraseDevLog = Switch(p, kLog, "EraseDevLogUponStartup", true);
    v.eraseBinaryLog = Switch(p, kLog, "EraseBinaryLogUponStartup", true);
    v.eraseLapdLog = Switch(p, kLog, "EraseLapdLogUponStartup", true);

    v.firmwareImage = Text(p, kFiles, "FirmwareImage", "", kFirmwareImageLength);

    const i64 type = Int(p, kInterface, "InterfaceType", kInterfaceOffline);
    // The message shows the raw value in hex with at least four digits. A stored -1 appears as
    // FFFFFFFFh after the cast.
    if (type < kInterfaceOffline || type > kInterfaceUdpHost) {
        zString text;
        ZuFatal(zSprintf(text, "Undefined interface type index in ini file: %04Xh",
                         static_cast<u32>(type)));
    }
    v.interfaceType = static_cast<u32>(type);
    v.hostAddress = Text(p, kInterface, "HostAddress", "");

    v.doneSound = Sound(p, "Done", programDir, kDoneSoundFile);
    v.doneEnabled = Switch(p, kSounds, "DoneEnabled", false);
    v.failSound = Sound(p, "Fail", programDir, kFailSoundFile);
    v.failEnabled = Switch(p, kSounds, "FailEnabled", false);
    // Shown as an unsigned number; the edit's own range check applies when
    // the operator leaves it.
    v.numberOfFailed = Decimal(p.GetInt(kSounds, "NumberOfFailed", 0, 0, UINT_MAX));
    return v;
}

bool TMainProfile::Write(OsProfile& p, const TProfileValues& v)
{
    // Checked before anything is written, so the fatal report comes ahead of any key change.
    if (v.interfaceType > kInterfaceUdpHost)
        ZuFatal("Unknown interface type while saving profile");

    bool all = true;
    auto set = [&](const char* section, const char* key, const zString& value) {
        // SetString runs before the && so that a failed key does not stop the later keys from
        // being written. The variable all only records that something failed.
        all = p.SetString(section, key, value.GetPtr()) && all;
    };
    auto flag = [&](const char* section, const char* key, bool on) {
        set(section, key, on ? "1" : "0");
    };

    set(kWindow, "Width", Decimal(v.width));
    set(kWindow, "Height", Decimal(v.height));
    set(kWindow, "State", v.state);
    set(kLog, "LogsPath", v.logsPath);
    flag(kLog, "DevLog", v.devLog);
    flag(kLog, "BinLog", v.binLog);
    flag(kLog, "LapdLog", v.lapdLog);
    flag(kLog, "SysLog", v.sysLog);
    flag(kLog, "EraseGlobalLogUponStartup", v.eraseGlobalLog);
    flag(kLog, "EraseDevLogUponStartup", v.eraseDevLog);
    flag(kLog, "EraseBinaryLogUponStartup", v.eraseBinaryLog);
    flag(kLog, "EraseLapdLogUponStartup", v.eraseLapdLog);
    set(kFiles, "FirmwareImage", v.firmwareImage);
    set(kInterface, "InterfaceType", Decimal(v.interfaceType));
    set(kInterface, "HostAddress", v.hostAddress);
    set(kSounds, "Done", v.doneSound);
    set(kSounds, "Fail", v.failSound);
    flag(kSounds, "DoneEnabled", v.doneEnabled);
    flag(kSounds, "FailEnabled", v.failEnabled);
    set(kSounds, "NumberOfFailed", v.numberOfFailed);
    return all;
}
