/*
 * Parses the --xmodem-* command-line options into a SimXmodemPortConfig, one option and its value
 * per call. SimXmodemOption checks argv[i] against tables of flags, bounded numbers, bounded texts
 * and named choices. On a match it writes the field and moves i onto any value it used; on a bad
 * value or an unknown --xmodem- word it puts the reason in why. SimOptionNumber reads every
 * numeric value, and SimXmodemWanted reports from the parsed lines whether the loader side should
 * run at all.
 */
#include "simxmodemoptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

const char kSimXmodemUsage[] =
    "Loader side over a byte line (VokXLoad's device end):\n"
    "  --xmodem-pty        a pseudo-terminal; prints \"xmodem pty PATH\" (for KDR_COM<n>)\n"
    "  --xmodem-ftdi PATH  Unix socket for libVokFtdiSim.so (KDR_FTDI_SIM_DEVICES names it)\n"
    "  --xmodem-unix PATH  Unix stream socket (KdrRmtCom --local unix:PATH)\n"
    "  --xmodem-start firmware|setup|loader|arm   state at start (firmware)\n"
    "  --xmodem-reboot-ms N  --xmodem-request-ms N  --xmodem-gap-ms N\n"
    "  --xmodem-identity T  --xmodem-error-command T  --xmodem-text T  --xmodem-code N\n"
    "  --xmodem-boot-silent  --xmodem-call-unplug\n"
    "Loader faults (BLOCK 1 is module bytes 128..255):\n"
    "  --xmodem-silent  --xmodem-nak BLOCK  --xmodem-nak-times N  --xmodem-timeout BLOCK\n"
    "  --xmodem-restart BLOCK  --xmodem-cancel BLOCK  --xmodem-prog-error BLOCK\n"
    "  --xmodem-dev-error BLOCK  --xmodem-silent-from BLOCK  --xmodem-drop-byte BLOCK\n"
    "  --xmodem-drop-offset N  --xmodem-key accept|illegal|mismatch|part|silent\n"
    "  --xmodem-final-bad\n";

namespace
{

// Upper bound for every option that names a block (16777215). Zero is left out because a zero
// field means the fault is off.
constexpr u32 kBlockMax = 0xFFFFFF;
// A device text goes out as one line (the loaders cut lines at 128).
constexpr size_t kTextMax = 120;

// A name paired with the enum value it selects. Used by the --xmodem-start and --xmodem-key
// tables.
template <typename T> struct Named {
    const char* name;
    T value;
};

const Named<SimSerialState> kStates[] = {
    {"firmware", SimSerialState::kFirmware},
    {"setup", SimSerialState::kSetup},
    {"loader", SimSerialState::kLoader},
    {"arm", SimSerialState::kArmLoader},
};

const Named<SimKeyCheck> kKeys[] = {
    {"accept", SimKeyCheck::kAccept},     {"illegal", SimKeyCheck::kIllegal},
    {"mismatch", SimKeyCheck::kMismatch}, {"part", SimKeyCheck::kPartMismatch},
    {"silent", SimKeyCheck::kSilent},
};

// Linear, case-sensitive exact match. out is written only on a hit, so a miss leaves the field
// unchanged and the caller reports the error.
template <typename T, size_t N> bool Lookup(const Named<T> (&table)[N], const char* text, T& out)
{
    for (const Named<T>& e : table)
        if (!strcmp(e.name, text)) {
            out = e.value;
            return true;
        }
    return false;
}

} // namespace

bool SimXmodemWanted(const SimXmodemPortConfig& config)
{
    // True as soon as any one of the three lines is configured; faults or timings alone do not
    // start the loader side.
    return config.pty || !config.ftdiSocket.empty() || !config.unixSocket.empty();
}

int SimXmodemOption(int argc, char** argv, int& i, SimXmodemPortConfig& config, std::string& why)
{
    const char* a = argv[i];
    // Any argument without the 9-character prefix returns 0 untouched, so the program's own parser
    // can take it.
    if (strncmp(a, "--xmodem-", 9) != 0)
        return 0;
    SimXmodemConfig& d = config.device;
    SimXmodemFaults& f = d.faults;
    // Flags take no value, so i stays where it is. A repeated flag just sets the field true again.
    const struct {
        const char* name;
        bool* target;
    } flags[] = {
        {"--xmodem-pty", &config.pty},
        {"--xmodem-silent", &f.silent},
        {"--xmodem-final-bad", &f.finalBad},
        {"--xmodem-boot-silent", &d.bootSilent},
        {"--xmodem-call-unplug", &d.callUnplugs},
    };
    for (const auto& fl : flags)
        if (!strcmp(a, fl.name)) {
            *fl.target = true;
            return 1;
        }

    // nullptr when the option is the last argument, so each value check below can report a missing
    // value instead of reading past argv.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    const struct {
        const char* name;
        u32* target;
        u32 min, max;
    } values[] = {
        {"--xmodem-reboot-ms", &d.rebootMs, 0, 600000},
        {"--xmodem-request-ms", &d.requestMs, 10, 60000},
        {"--xmodem-gap-ms", &d.frameGapMs, 10, 60000},
        {"--xmodem-nak", &f.nakAt, 1, kBlockMax},
        {"--xmodem-nak-times", &f.nakTimes, 1, 100000},
        {"--xmodem-timeout", &f.timeoutAt, 1, kBlockMax},
        {"--xmodem-restart", &f.restartAt, 1, kBlockMax},
        {"--xmodem-cancel", &f.cancelAt, 1, kBlockMax},
        {"--xmodem-prog-error", &f.progErrorAt, 1, kBlockMax},
        {"--xmodem-dev-error", &f.devErrorAt, 1, kBlockMax},
        {"--xmodem-silent-from", &f.silentFrom, 1, kBlockMax},
        {"--xmodem-drop-byte", &f.dropByteAt, 1, kBlockMax},
        // From the block number on (the frame's last byte: 131 or 132).
        {"--xmodem-drop-offset", &f.dropOffset, 2, 132},
    };
    // Each entry bounds its value inclusively. For example, "--xmodem-gap-ms 5" fails with
    // "--xmodem-gap-ms takes 10 to 60000, not 5".
    for (const auto& v : values)
        if (!strcmp(a, v.name)) {
            u64 n;
            // SimOptionNumber returns false for a null next, so a missing value lands here as
            // well.
            if (!SimOptionNumber(next, n)) {
                why = std::string("a number must follow ") + a;
                return -1;
            }
            if (n < v.min || n > v.max) {
                why = std::string(a) + " takes " + std::to_string(v.min) + " to " +
                      std::to_string(v.max) + ", not " + next;
                return -1;
            }
            *v.target = static_cast<u32>(n);
            // Moves i onto the value. For "--xmodem-nak 2" at i = 3, i ends at 4, and the caller's
            // own step then passes it.
            i++;
            return 1;
        }

    if (!strcmp(a, "--xmodem-code")) {
        u64 n;
        // One test covers a missing value, a non-number, a value out of 1..255 and the three
        // excluded codes. The message then shows the text given, or "nothing".
        if (!SimOptionNumber(next, n) || n < 1 || n > 255 || n == 0x10 || n == 'X' || n == '.') {
            why = std::string("--xmodem-code takes 1 to 255 but 16, 88 and 46 (DLE, 'X', '.'), "
                              "not ") +
                  (next ? next : "nothing");
            return -1;
        }
        d.loadCode = static_cast<u8>(n);
        i++;
        return 1;
    }

    const struct {
        const char* name;
        std::string* target;
        size_t max;
    } texts[] = {
        {"--xmodem-ftdi", &config.ftdiSocket, 107},
        {"--xmodem-unix", &config.unixSocket, 107},
        {"--xmodem-identity", &d.identity, kTextMax},
        {"--xmodem-error-command", &d.errorCommand, kTextMax},
        {"--xmodem-text", &d.loadText, kTextMax},
    };
    for (const auto& t : texts)
        if (!strcmp(a, t.name)) {
            // An empty string counts as missing, the same as no argument at all.
            if (!next || !*next) {
                why = std::string("a value must follow ") + a;
                return -1;
            }
            if (strlen(next) > t.max) {
                why = std::string(a) + " takes at most " + std::to_string(t.max) + " characters";
                return -1;
            }
            // Only bytes below 0x20 are refused. The unsigned cast lets bytes 0x80 and up through
            // instead of making them negative.
            for (const char* c = next; *c; c++)
                if (static_cast<unsigned char>(*c) < 0x20) {
                    why = std::string(a) + " takes no control characters";
                    return -1;
                }
            *t.target = next;
            i++;
            return 1;
        }

    if (!strcmp(a, "--xmodem-start")) {
        // The lookup writes d.start directly, and only when the name matches.
        if (!next || !Lookup(kStates, next, d.start)) {
            why = std::string("--xmodem-start takes firmware, setup, loader or arm, not ") +
                  (next ? next : "nothing");
            return -1;
        }
        i++;
        return 1;
    }
    if (!strcmp(a, "--xmodem-key")) {
        if (!next || !Lookup(kKeys, next, f.keyCheck)) {
            why =
                std::string("--xmodem-key takes accept, illegal, mismatch, part or silent, not ") +
                (next ? next : "nothing");
            return -1;
        }
        i++;
        return 1;
    }
    // The prefix matched but no table did, so the option is an error rather than being handed back
    // with 0.
    why = std::string("unknown option ") + a;
    return -1;
}

bool SimOptionNumber(const char* text, u64& out)
{
    if (!text || !isdigit(static_cast<unsigned char>(*text)))
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 picks the radix from the prefix: "0x1F" gives 31, "017" gives 15 and "17" gives 17.
    unsigned long long v = strtoull(text, &end, 0);
    // errno catches overflow past unsigned long long, and *end catches trailing text such as
    // "12ms".
    if (errno || *end)
        return false;
    out = v;
    return true;
}
