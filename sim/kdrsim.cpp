// KdrSim: a simulated KDR unit that runs until SIGINT or SIGTERM and prints
// what it does.
#include "simdiscovery.h"
#include "simloaddevice.h"
#include "simunit.h"
#include "simxmodemoptions.h"

#include "zformat.h"
#include "zucontext.h"
#include "zureport.h"

#include "osclock.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Written only by OnSignal and polled by main's loop; a volatile sig_atomic_t is the kind of
// object a signal handler may set.
volatile std::sig_atomic_t stopSignal = 0;

void OnSignal(int)
{
    stopSignal = 1;
}

// The general usage; Usage prints the discovery and XMODEM option texts after it.
const char kUsage[] =
    "Usage: KdrSim [options]\n"
    "  --address A        UDP address of the unit (127.0.0.2); \"none\": no UDP link\n"
    "  --port P           link port (20070)\n"
    "  --discovery-port P discovery port (20069); 0: no discovery answers\n"
    "  --ftdi PATH        Unix socket for libVokFtdiSim.so (none)\n"
    "  --image FILE       master card image of 512-byte blocks (no card)\n"
    "  --name T --serial N --serial-text T --hw-version T --ports N --media N\n"
    "  --steps N --step-ticks N --reboot-ticks N\n"
    "  --no-number-restart  numbers run on across resets\n"
    "Misbehaviour:\n"
    "  --silent  --silent-xmi  --setup-mode\n"
    "  --xmi-version N  --task-version N  --kdr-protocol N\n"
    "  --skip-number N  --wrap-zero\n"
    "  --short EVERY  --short-length N  --short-class N\n"
    "  --image-offset N  --image-error CODE  --image-error-at N\n"
    "  --master-status N  --master-failures N\n"
    "  --error-class N  --error-function N\n"
    "  --loss PPM  --duplicate PPM  --reorder PPM  --seed N\n"
    "  --quiet            print nothing\n"
    "Session faults (image save, password, IP settings, console text):\n"
    "  --no-card  --image-stream  --image-count-error N  --image-short BYTES\n"
    "  --image-fault-at N  --drop-link-after BLOCKS  --link-loss-ticks N\n"
    "  --password-file FILE  the system password to start with (its first line)\n"
    "  --value-length-error N  --value-reply-to-error  --ip-reply-length N  --ip-conflict\n"
    "  --console-text KIND  after the command processor's reset: 1 no line end,\n"
    "                     2 a bare LF, 3 a zero byte inside, 4 a line of 9000 bytes\n"
    "UDP loader's device side (the unit in its boot loader):\n"
    "  --loader           answer load, setup and echo requests; on the discovery\n"
    "                     port of the unit's address it takes discovery's place\n"
    "  --loader-address A (the unit's address, else 127.0.0.1)  --loader-port P (20069)\n"
    "  --loader-password T  --loader-reboot-ms N  --loader-setup-mode\n"
    "  --tftp-silent  --tftp-lose BLOCK  --tftp-lose-every N  --tftp-dup-ack BLOCK\n"
    "  --tftp-wrong-ack BLOCK  --tftp-error BLOCK  --tftp-error-code N\n"
    "  --tftp-error-text T  --tftp-silent-after N  --tftp-foreign BLOCK\n";

// Prints the reason when one is given, then the full usage. It closes through ZuClose and ends
// with status 1 via _exit, which skips atexit handlers and static destructors.
[[noreturn]] void Usage(const char* why)
{
    if (why)
        zPrintf("KdrSim: %s\n", why);
    zPrintf("%s%s%s", kUsage, kSimDiscoveryUsage, kSimXmodemUsage);
    ZuClose(1, 0);
    _exit(1);
}

// Needs a digit, optionally after one '-', so "+5", " 5" and "" are refused before strtoll sees
// them. Base 0 reads "0x10" as 16 and "010" as 8. Trailing text or an overflow reported in errno
// fails.
bool Signed(const char* text, i64& out)
{
    if (!text || !isdigit(static_cast<unsigned char>(text[*text == '-' ? 1 : 0])))
        return false;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (errno || *end)
        return false;
    out = v;
    return true;
}

// The values an option takes; one not listed takes any u32.
struct Range {
    const char* name;
    // Inclusive bounds, checked against the signed value before it is stored as u32.
    i64 min, max;
};

// Three options accept negative values: --image-offset, --image-count-error and
// --value-length-error. main stores them as u32 and casts them back to i32, e.g. -5 becomes
// 0xFFFFFFFB and then -5 again.
const Range kRanges[] = {
    {"--port", 1, 65535},
    {"--discovery-port", 0, 65535},
    {"--ports", 1, 60},
    {"--steps", 1, 1000000},
    // Times are compared as signed distances on the clock.
    {"--step-ticks", 0, 0x7FFFFFFF},
    {"--reboot-ticks", 0, 0x7FFFFFFF},
    {"--short-class", 0, 0xFFFF},
    {"--image-offset", -0x80000000ll, 0x7FFFFFFF},
    {"--master-failures", 0, 1000},
    {"--error-class", 0, 0xFFFF},
    {"--error-function", 0, 0xFFFF},
    {"--loss", 0, 1000000},
    {"--duplicate", 0, 1000000},
    {"--reorder", 0, 1000000},
    // Session faults.
    {"--image-count-error", -0x80000000ll, 0x7FFFFFFF},
    {"--link-loss-ticks", 0, 0x7FFFFFFF},
    {"--value-length-error", -0x80000000ll, 0x7FFFFFFF},
    {"--ip-reply-length", 0, 20},
    {"--console-text", 0, SIM_CONSOLE_KINDS - 1},
};

Range RangeOf(const char* name)
{
    for (const Range& r : kRanges)
        if (!strcmp(r.name, name))
            return r;
    // An option without an entry takes 0 to 0xFFFFFFFF, the whole u32 range.
    return {name, 0, 0xFFFFFFFFll};
}

// The file's first line, without its line end; "" or why not.
std::string ReadPassword(const std::string& path, std::string& out)
{
    // The "e" in the mode opens the file close-on-exec in glibc.
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f)
        return "cannot open " + path + " -- " + strerror(errno);
    // Holds the longest allowed password plus "\r\n", so such a line still fits with its line end.
    // A longer first line leaves more than the limit after the cut and is refused.
    char b[SIM_PASSWORD_START_MAX + 2];
    size_t n = fread(b, 1, sizeof b, f);
    bool failed = ferror(f);
    fclose(f);
    if (failed)
        return "cannot read " + path;
    out.assign(b, n);
    // With no '\n', find gives npos and substr keeps all that was read.
    out = out.substr(0, out.find('\n'));
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    if (out.size() > SIM_PASSWORD_START_MAX || out.find('\0') != std::string::npos) {
        zString why;
        return zSprintf(why, "a password of at most %u. characters and no zero byte",
                        static_cast<u32>(SIM_PASSWORD_START_MAX))
            .GetPtr();
    }
    return "";
}

// An option with no value; giving it sets target to true.
struct Flag {
    const char* name;
    bool* target;
};

// An option followed by a number, stored through target.
struct Value {
    const char* name;
    u32* target;
};

} // namespace

int main(int argc, char** argv)
{
    ZuInit(0, 0x80);
    // The unit runs as long as it is told to.
    zuContext->generalTaskMinutes = 0;

    SimUnitConfig c;
    c.print = true;
    // The misbehaviour options write straight into these faults.
    SimFaults& f = c.faults;
    bool noRestart = false, quiet = false;
    // Read as signed values into u32 and turned into i32 fault fields after parsing.
    u32 offset = 0, countError = 0, lengthError = 0;
    std::string passwordFile;
    u64 seed = 1;
    SimLoaderConfig lc;
    SimLoaderFaults& lf = lc.faults;
    bool loader = false;
    std::string loaderAddress;
    SimXmodemPortConfig xc;
    const Flag flags[] = {
        {"--silent", &f.silentLink},
        {"--silent-xmi", &f.silentXmi},
        {"--setup-mode", &f.setupMode},
        {"--wrap-zero", &f.wrapToZero},
        {"--no-number-restart", &noRestart},
        {"--quiet", &quiet},
        // Session faults.
        {"--no-card", &f.noCard},
        {"--image-stream", &f.imageStream},
        {"--value-reply-to-error", &f.valueReplyToError},
        {"--ip-conflict", &f.ipConflict},
    };
    // The UDP loader's device side.
    const Flag loaderFlags[] = {
        {"--loader", &loader},
        {"--loader-setup-mode", &lc.setupMode},
        {"--tftp-silent", &lf.silent},
    };
    const Value values[] = {
        {"--port", &c.udpPort},
        {"--discovery-port", &c.discoveryPort},
        {"--serial", &c.serialNumber},
        {"--ports", &c.numSlaves},
        {"--media", &c.mediaType},
        {"--steps", &c.operationSteps},
        {"--step-ticks", &c.stepTicks},
        {"--reboot-ticks", &c.rebootTicks},
        {"--xmi-version", &f.xmiVersion},
        {"--task-version", &f.taskVersion},
        {"--kdr-protocol", &f.kdrProtocol},
        {"--skip-number", &f.skipNumberEvery},
        {"--short", &f.shortEvery},
        {"--short-length", &f.shortLength},
        {"--short-class", &f.shortClass},
        {"--image-offset", &offset},
        {"--image-error", &f.imageErrorCode},
        {"--image-error-at", &f.imageErrorAt},
        {"--master-status", &f.masterCardStatus},
        {"--master-failures", &f.masterFailures},
        {"--error-class", &f.errorClass},
        {"--error-function", &f.errorFunction},
        {"--loss", &f.lossPpm},
        {"--duplicate", &f.duplicatePpm},
        {"--reorder", &f.reorderPpm},
        // Session faults.
        {"--image-count-error", &countError},
        {"--image-short", &f.imageShortLength},
        {"--image-fault-at", &f.imageFaultAt},
        {"--drop-link-after", &f.dropLinkAfterBlocks},
        {"--link-loss-ticks", &f.linkLossTicks},
        {"--value-length-error", &lengthError},
        {"--ip-reply-length", &f.ipReplyLength},
        {"--console-text", &f.consoleText},
    };
    const Value loaderValues[] = {
        {"--loader-port", &lc.port},
        {"--loader-reboot-ms", &lc.rebootMs},
        {"--tftp-lose", &lf.loseBlock},
        {"--tftp-lose-every", &lf.loseEvery},
        {"--tftp-dup-ack", &lf.duplicateAckAt},
        {"--tftp-wrong-ack", &lf.wrongAckAt},
        {"--tftp-error", &lf.errorAt},
        {"--tftp-error-code", &lf.errorCode},
        {"--tftp-silent-after", &lf.silentAfter},
        {"--tftp-foreign", &lf.foreignAt},
    };
    const struct {
        const char* name;
        std::string* target;
    } texts[] = {
        {"--address", &c.udpAddress},       {"--ftdi", &c.ftdiSocket},
        {"--image", &c.cardImage},          {"--name", &c.hwName},
        {"--serial-text", &c.serialText},   {"--hw-version", &c.hwVersion},
        {"--password-file", &passwordFile},
    };
    const struct {
        const char* name;
        std::string* target;
    } loaderTexts[] = {
        {"--loader-address", &loaderAddress},
        {"--loader-password", &lc.password},
        {"--tftp-error-text", &lf.errorText},
    };

    // Each argument is offered in turn to SimXmodemOption, the flag tables, SimDiscoveryOption,
    // and then the value and text tables. After an XMODEM or flag match the loop continues at
    // once. Every other match reaches the i++ at the end, which steps over the value it used.
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h"))
            Usage(nullptr);
        std::string why;
        // Negative means a bad XMODEM option, with why filled in; positive means the argument was
        // taken.
        const int xmodem = SimXmodemOption(argc, argv, i, xc, why);
        if (xmodem < 0)
            Usage(why.c_str());
        if (xmodem > 0)
            continue;
        bool known = false;
        for (const Flag& fl : flags)
            if (!strcmp(a, fl.name)) {
                *fl.target = known = true;
            }
        for (const Flag& fl : loaderFlags)
            if (!strcmp(a, fl.name))
                *fl.target = known = true;
        // Flags take no value, so continue skips the i++ below.
        if (known)
            continue;
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        why.clear();
        // taken counts the arguments used, the option included: with 2, i moves by 1 here and by 1
        // more in the for step.
        int taken = SimDiscoveryOption(a, next, f.discovery, why);
        if (taken < 0)
            Usage(why.c_str());
        if (taken > 0) {
            i += taken - 1;
            continue;
        }
        for (const Value& v : loaderValues)
            if (!strcmp(a, v.name)) {
                u64 n;
                // Loader numbers, like --seed, go through SimOptionNumber with no range check.
                if (!SimOptionNumber(next, n))
                    Usage((std::string("a number must follow ") + a).c_str());
                *v.target = static_cast<u32>(n);
                known = true;
            }
        for (const auto& t : loaderTexts)
            if (!strcmp(a, t.name)) {
                if (!next)
                    Usage((std::string("a value must follow ") + a).c_str());
                *t.target = next;
                known = true;
            }
        for (const Value& v : values)
            if (!strcmp(a, v.name)) {
                i64 n;
                if (!Signed(next, n))
                    Usage((std::string("a number must follow ") + a).c_str());
                // The range is checked in signed form, so "-1" is refused where the minimum is 0
                // rather than wrapping to 0xFFFFFFFF.
                const Range r = RangeOf(a);
                if (n < r.min || n > r.max) {
                    zString why;
                    Usage(zSprintf(why, "%s takes %qd to %qd, not %s", a, r.min, r.max, next)
                              .GetPtr());
                }
                // Two's complement for the one signed value.
                *v.target = static_cast<u32>(n);
                known = true;
            }
        if (!strcmp(a, "--seed")) {
            if (!SimOptionNumber(next, seed))
                Usage("a number must follow --seed");
            known = true;
        }
        for (const auto& t : texts)
            if (!strcmp(a, t.name)) {
                if (!next)
                    Usage((std::string("a value must follow ") + a).c_str());
                *t.target = next;
                known = true;
            }
        if (!known)
            Usage((std::string("unknown option ") + a).c_str());
        // Every option that gets here took the next argument as its value.
        i++;
    }
    in_addr unused;
    // "none" is the only word accepted besides an address; it is cleared below, which means no UDP
    // link.
    if (c.udpAddress != "none" && inet_pton(AF_INET, c.udpAddress.c_str(), &unused) != 1)
        Usage(("--address takes an IPv4 address or none, not " + c.udpAddress).c_str());
    for (const auto& t :
         {std::make_pair("--name", &c.hwName), std::make_pair("--serial-text", &c.serialText),
          std::make_pair("--hw-version", &c.hwVersion)})
        if (t.second->size() > SIM_IDENTITY_TEXT_MAX) {
            zString why;
            Usage(zSprintf(why, "%s takes at most %u. characters", t.first,
                           static_cast<u32>(SIM_IDENTITY_TEXT_MAX))
                      .GetPtr());
        }
    // The discovery answer separates its fields with these.
    if (c.hwName.find_first_of(",:") != std::string::npos ||
        c.serialText.find_first_of(",:") != std::string::npos)
        Usage("--name and --serial-text may hold neither ',' nor ':'");
    if (c.udpAddress == "none")
        c.udpAddress.clear();
    c.restartNumbersAtReset = !noRestart;
    c.print = !quiet;
    // Back to signed: the u32 holds the two's complement of the value given.
    f.imageOffsetError = static_cast<i32>(offset);
    f.imageCountError = static_cast<i32>(countError);
    f.valueLengthError = static_cast<i32>(lengthError);
    // A file keeps the password off the command line.
    if (!passwordFile.empty()) {
        // ReadPassword returns "" on success and the reason otherwise.
        std::string why = ReadPassword(passwordFile, c.systemPassword);
        if (!why.empty())
            Usage(("--password-file: " + why).c_str());
    }
    f.seed = seed;

    // Both signals only raise stopSignal, so the main loop ends and the parts stop in order.
    // SIGPIPE is ignored so a write to a closed peer fails with EPIPE instead of ending the
    // process.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The loader side on the unit's discovery port replaces discovery; with
    // neither a UDP link nor an FTDI socket it runs alone.
    lc.address = !loaderAddress.empty()  ? loaderAddress
                 : !c.udpAddress.empty() ? c.udpAddress
                                         : std::string("127.0.0.1");
    lc.hwVersion = c.hwVersion;
    lc.print = c.print;
    // When the loader would listen on the discovery port of the unit's own address, discovery is
    // turned off (port 0) so only the loader answers there. With no --loader-address and --address
    // none, the loader uses 127.0.0.1.
    if (loader && lc.address == c.udpAddress && lc.port == c.discoveryPort)
        c.discoveryPort = 0;
    const bool xmodem = SimXmodemWanted(xc);
    // The unit runs when neither the loader nor XMODEM was asked for, or when it has a UDP address
    // or an FTDI socket. E.g. --loader --address none without --ftdi runs the loader alone.
    const bool unitToo = (!loader && !xmodem) || !c.udpAddress.empty() || !c.ftdiSocket.empty();

    // All three objects are built either way, and each is started only when wanted. A failed start
    // ends the program through ZuFatal with that part's last error.
    SimUnit unit(c);
    if (unitToo && !unit.Start())
        ZuFatal(unit.LastError().c_str());
    SimLoadDevice loadDevice(lc);
    if (loader && !loadDevice.Start())
        ZuFatal(loadDevice.LastError().c_str());
    xc.print = c.print;
    SimXmodemPort xmodemPort(xc);
    if (xmodem && !xmodemPort.Start())
        ZuFatal(xmodemPort.LastError().c_str());
    if (xc.pty)
        zPrintf("xmodem pty %s\n", xmodemPort.PtyPath().c_str());
    // Checks the flag set by OnSignal after each OsSleep(100).
    while (!stopSignal)
        OsSleep(100);
    // Stopped in the reverse of the start order.
    xmodemPort.Stop();
    loadDevice.Stop();
    unit.Stop();
    ZuClose(0, 0);
    return 0;
}
