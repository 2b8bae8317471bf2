/*
 * Builds each loader run the update flows start, as a TLoaderRun: the program path, an argument
 * vector that ends in "--" and the image path wherever an image is passed, environment entries,
 * and the status texts for the run's P, Q and L lines. The unnamed helpers check outside values
 * character by character, format numeric switches and pick the per-module texts, and the public
 * builders combine them. CommandLine turns a finished run into the text that messages show. It
 * quotes the program and each argument after the end-of-switches marker, and masks any /Psw value.
 */
#include "loaderrun.h"

#include "znethelpers.h"
#include "zformat.h"

namespace
{

// Length limits for AllOf. The refusal texts below spell out the same limits, so a change here
// needs them changed as well.
constexpr u32 kPasswordMax = 79;
constexpr u32 kSerialMax = 15;
// AddImage puts this before the image, and CommandLine quotes every argument that follows it.
constexpr char kEndOfSwitches[] = "--";
constexpr char kPasswordSwitch[] = "/Psw:";
constexpr char kMask[] = "********";

// Indexed by the value of Module(), so each table holds two texts: module 0 first, module 1
// second.
const char* const kModuleL[] = {"Loading Segment 1 of 2 (OS)...", "Loading Segment 2 of 2 (AP)..."};
const char* const kModuleQ[] = {"Segment 1/2 load: Waiting for KDR request...",
                                "Segment 2/2 load: Waiting for KDR request..."};
const char* const kModuleP[] = {"Segment 1/2 load: pre-delay...", "Segment 2/2 load: pre-delay..."};

bool PasswordChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool SerialChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when text has min to max characters and each one passes allowed. With min 0 an empty text
// passes, as CheckLoaderPassword needs; CheckUsbSerial's min of 1 refuses it.
bool AllOf(const zString& text, u32 min, u32 max, bool (*allowed)(char))
{
    const u32 n = text.GetLen();
    if (n < min || n > max)
        return false;
    for (u32 i = 0; i < n; ++i)
        if (!allowed(text.GetPtr()[i]))
            return false;
    return true;
}

// The format holds one %u. For example, "/ModIdx:%u" with 1 gives "/ModIdx:1".
zString Format(const char* format, u32 value)
{
    zString text;
    return zSprintf(text, format, value);
}

// Module runs know two modules; any other index is a fault of the caller.
u32 Module(u32 module)
{
    // Every index other than 0 maps to 1, so the text tables are only indexed with 0 or 1.
    return module == 0 ? 0 : 1;
}

TLoaderRun Run(const zString& folder, const char* name, std::vector<zString> args)
{
    TLoaderRun run;
    run.program = LoaderPath(folder, name);
    run.args = std::move(args);
    return run;
}

void AddImage(TLoaderRun& run, const zString& image)
{
    run.args.push_back(kEndOfSwitches);
    run.args.push_back(image);
}

} // namespace

zString TLoaderRun::CommandLine() const
{
    zString line = "\"" + program + "\"";
    // Set only after the "--" argument itself has been written, so "--" stays unquoted and only
    // the arguments after it (the image path) are quoted.
    bool afterEnd = false;
    for (const zString& a : args) {
        line += " ";
        if (afterEnd) {
            line += "\"" + a + "\"";
        } else if (a.GetLen() >= sizeof kPasswordSwitch - 1 &&
                   a.Copy(0, sizeof kPasswordSwitch - 1) == kPasswordSwitch) {
            line += zString(kPasswordSwitch) + kMask;
        } else {
            line += a;
        }
        afterEnd = afterEnd || a == kEndOfSwitches;
    }
    return line;
}

zString LoaderPath(const zString& folder, const char* name)
{
    return folder + name;
}

zString CheckLoaderPassword(const zString& password)
{
    if (AllOf(password, 0, kPasswordMax, PasswordChar))
        return zString();
    return "Error: The unit's password cannot be passed to the loader: it must be at most 79 "
           "characters of 0-9, A-Z and _";
}

zString CheckUsbSerial(const zString& serial)
{
    if (AllOf(serial, 1, kSerialMax, SerialChar))
        return zString();
    return "Error: The unit's USB serial number cannot be passed to the loader: it must be 1 to "
           "15 letters or digits";
}

TLoaderRun UdpModuleRun(const zString& folder, u32 ip, const zString& password, u32 srcPort,
                        const zString& image, u32 module)
{
    const u32 m = Module(module);
    TLoaderRun run = Run(folder, kVokTLoadName,
                         {"/Dev:" + zIpToStr(ip), "/Wait:50", Format("/ModIdx:%u", m), "/MgrMode",
                          Format("/SrcPort:%u", srcPort)});
    AddImage(run, image);
    // The password goes into the environment under kTloadPasswordEnv and never into args, so
    // CommandLine cannot show it. An empty password still adds the entry.
    run.env.push_back(zString(kTloadPasswordEnv) + "=" + password);
    // No pText is set, so the parser ignores P lines from this run. The setup-module runs below
    // set pText but no qText.
    run.lText = kModuleL[m];
    run.qText = kModuleQ[m];
    return run;
}

TLoaderRun ComBootBlockRun(const zString& folder, u32 com, const zString& image)
{
    TLoaderRun run =
        Run(folder, kVokXLoadName,
            {Format("/Com:%u", com), "/MgrMode", "/BbkSig:30", "/ModIdx:0", "/PostInit:"});
    AddImage(run, image);
    // The boot block run has a single L text and no P or Q text.
    run.lText = "Loading OS...";
    return run;
}

TLoaderRun ComSetupEntryRun(const zString& folder, u32 com)
{
    // Entry runs pass no image and set no texts, so any P, Q or L line they write is ignored by
    // the parser.
    return Run(folder, kVokXLoadName,
               {Format("/Com:%u", com), "/BbkSig", "/RbtAc:SmRq", "/PostInit:", "/MgrMode"});
}

TLoaderRun ComSetupModuleRun(const zString& folder, u32 com, const zString& image, u32 module)
{
    const u32 m = Module(module);
    TLoaderRun run = Run(
        folder, kVokXLoadName,
        {Format("/Com:%u", com), "/Type:Data_D", "/NoAck:10", Format("/ModIdx:%u", m), "/MgrMode"});
    AddImage(run, image);
    run.lText = kModuleL[m];
    run.pText = kModuleP[m];
    return run;
}

TLoaderRun UsbSetupEntryRun(const zString& folder, const zString& serial)
{
    // The serial is joined to "/UsbSn:" as a single argument. CheckUsbSerial is to pass it first,
    // which keeps spaces and slashes out of it.
    return Run(folder, kVokXLoadName, {"/UsbSn:" + serial, "/BbkSig", "/RbtAc:SmRq", "/PostInit:"});
}

TLoaderRun UsbSetupModuleRun(const zString& folder, const zString& serial, const zString& image,
                             u32 module)
{
    const u32 m = Module(module);
    TLoaderRun run = Run(folder, kVokXLoadName,
                         {"/UsbSn:" + serial, "/Type:Data_D", "/NoAck:10", Format("/ModIdx:%u", m),
                          "/MgrMode", "/PostInit:"});
    AddImage(run, image);
    run.lText = kModuleL[m];
    run.pText = kModuleP[m];
    return run;
}
