// KdrMgr's own settings in KDRMGR.INI: the window's geometry, the log
// switches, the last firmware image, the interface and the alarm sounds. The
// file is read once before any worker thread exists and written once after
// they have all stopped; the unit's duplication settings are not kept here.
//
// This is the profile's text side only: keys, defaults, conversions and the
// write order, between an OsProfile and plain values. The window applies the
// values to its controls (TMain::ReadProfile, TMain::WriteProfile).
#pragma once

#include "zstring.h"
#include "zutypes.h"

class OsProfile;

struct TProfileValues {
    // Window: as read, before the window checks them.
    i64 width = 800;
    i64 height = 600;
    zString state = "Normal";
    // Log: the folder of every log file, relative to the program's folder,
    // and the eight switches.
    zString logsPath = "Logs";
    bool devLog = false;
    bool binLog = false;
    bool lapdLog = false;
    bool sysLog = false;
    bool eraseGlobalLog = true;
    bool eraseDevLog = true;
    bool eraseBinaryLog = true;
    bool eraseLapdLog = true;
    // Files: the last firmware image.
    zString firmwareImage;
    // Interface: a TInterfaceType and the host of the manual IP interface.
    u32 interfaceType = 0;
    zString hostAddress;
    // Sounds: full paths (the program's own sounds when none was chosen),
    // the two switches and the failure count as text.
    zString doneSound;
    zString failSound;
    bool doneEnabled = false;
    bool failEnabled = false;
    zString numberOfFailed = "0";
};

class TMainProfile
{
public:
    static constexpr char kFileName[] = "KDRMGR.INI";
    // A sound key that holds this names no file yet; it is never written.
    static constexpr char kNoSoundChosen[] = "$$$~~~$$$reserved";
    static constexpr char kDoneSoundFile[] = "notify.wav";
    static constexpr char kFailSoundFile[] = "chord.wav";
    static constexpr char kStateNormal[] = "Normal";
    static constexpr char kStateMaximized[] = "Maximized";
    static constexpr u32 kTextLength = 255;
    static constexpr u32 kFirmwareImageLength = 4095;

    // Every key with its default when missing. An interface type outside
    // 0..3 is the fatal report: no code of ours writes one, so the file was
    // damaged or edited by hand, and guessing a connection is worse.
    // programDir ends in a separator.
    static TProfileValues Read(const OsProfile& profile, const zString& programDir);
    // Every key into profile, in the write order; false when a value cannot
    // stand in a profile line (it holds a line break) and was left as it was.
    static bool Write(OsProfile& profile, const TProfileValues& values);
};
