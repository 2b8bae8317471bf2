// The loader runs of every flow: program, argument vector, environment and
// status texts; the checks of the values that come from the unit; and what
// a message shows of a run.
#include "loaderrun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The first octet sits in the lowest byte: 0xC0 is 192, 0xA8 168, 0x01 1 and 0x0A 10.
const u32 kIp = 0x0A01A8C0; // 192.168.1.10

std::vector<std::string> Args(const TLoaderRun& run)
{
    std::vector<std::string> a;
    for (const zString& s : run.args)
        a.emplace_back(s.GetPtr(), s.GetLen());
    return a;
}

std::string Text(const char* t)
{
    return t ? t : "<none>";
}

TEST(LoaderRun, EveryFlowsArgumentVector)
{
    // The folder ends in '/', and the program name is appended to it directly.
    const zString f = "/opt/kdr/";
    const zString img = "/data/my fw.xmd";
    // UDP runs start VokTLoad and carry a Q text; serial and USB runs start VokXLoad. Module index
    // 0 is "Segment 1 of 2 (OS)" and 1 is "Segment 2 of 2 (AP)". The image follows "--" as one
    // argument even with a space. Setup entry runs take no image and no texts.
    const struct {
        const char* what;
        TLoaderRun run;
        const char* program;
        std::vector<std::string> args;
        const char* l;
        const char* q;
        const char* p;
    } rows[] = {
        {"udp module 0",
         UdpModuleRun(f, kIp, "PSW_1", 42000, img, 0),
         "/opt/kdr/VokTLoad",
         {"/Dev:192.168.1.10", "/Wait:50", "/ModIdx:0", "/MgrMode", "/SrcPort:42000", "--",
          "/data/my fw.xmd"},
         "Loading Segment 1 of 2 (OS)...",
         "Segment 1/2 load: Waiting for KDR request...",
         nullptr},
        {"udp module 1",
         UdpModuleRun(f, kIp, "PSW_1", 7, img, 1),
         "/opt/kdr/VokTLoad",
         {"/Dev:192.168.1.10", "/Wait:50", "/ModIdx:1", "/MgrMode", "/SrcPort:7", "--",
          "/data/my fw.xmd"},
         "Loading Segment 2 of 2 (AP)...",
         "Segment 2/2 load: Waiting for KDR request...",
         nullptr},
        {"com boot block",
         ComBootBlockRun(f, 3, img),
         "/opt/kdr/VokXLoad",
         {"/Com:3", "/MgrMode", "/BbkSig:30", "/ModIdx:0", "/PostInit:", "--", "/data/my fw.xmd"},
         "Loading OS...",
         nullptr,
         nullptr},
        {"com setup entry",
         ComSetupEntryRun(f, 9),
         "/opt/kdr/VokXLoad",
         {"/Com:9", "/BbkSig", "/RbtAc:SmRq", "/PostInit:", "/MgrMode"},
         nullptr,
         nullptr,
         nullptr},
        {"com setup module 0",
         ComSetupModuleRun(f, 2, img, 0),
         "/opt/kdr/VokXLoad",
         {"/Com:2", "/Type:Data_D", "/NoAck:10", "/ModIdx:0", "/MgrMode", "--", "/data/my fw.xmd"},
         "Loading Segment 1 of 2 (OS)...",
         nullptr,
         "Segment 1/2 load: pre-delay..."},
        {"com setup module 1",
         ComSetupModuleRun(f, 2, img, 1),
         "/opt/kdr/VokXLoad",
         {"/Com:2", "/Type:Data_D", "/NoAck:10", "/ModIdx:1", "/MgrMode", "--", "/data/my fw.xmd"},
         "Loading Segment 2 of 2 (AP)...",
         nullptr,
         "Segment 2/2 load: pre-delay..."},
        {"usb setup entry",
         UsbSetupEntryRun(f, "FT12ab"),
         "/opt/kdr/VokXLoad",
         {"/UsbSn:FT12ab", "/BbkSig", "/RbtAc:SmRq", "/PostInit:"},
         nullptr,
         nullptr,
         nullptr},
        {"usb setup module 1",
         UsbSetupModuleRun(f, "FT12ab", img, 1),
         "/opt/kdr/VokXLoad",
         {"/UsbSn:FT12ab", "/Type:Data_D", "/NoAck:10", "/ModIdx:1", "/MgrMode", "/PostInit:", "--",
          "/data/my fw.xmd"},
         "Loading Segment 2 of 2 (AP)...",
         nullptr,
         "Segment 2/2 load: pre-delay..."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_STREQ(r.program, r.run.program.GetPtr());
        EXPECT_EQ(r.args, Args(r.run));
        EXPECT_EQ(Text(r.l), Text(r.run.lText));
        EXPECT_EQ(Text(r.q), Text(r.run.qText));
        EXPECT_EQ(Text(r.p), Text(r.run.pText));
    }
}

TEST(LoaderRun, ThePasswordTravelsInTheEnvironmentOnly)
{
    const TLoaderRun run = UdpModuleRun("/k/", kIp, "SECRET_9", 42000, "/i.xmd", 0);
    // The environment holds exactly one entry, the password variable, and no argument contains the
    // password.
    ASSERT_EQ(1u, run.env.size());
    EXPECT_STREQ("KDR_TLOAD_PASSWORD=SECRET_9", run.env[0].GetPtr());
    for (const std::string& a : Args(run))
        EXPECT_EQ(std::string::npos, a.find("SECRET_9")) << a;
    // The command line quotes the program and the arguments after "--" and leaves the switches
    // bare.
    const std::string line = run.CommandLine().GetPtr();
    EXPECT_EQ("\"/k/VokTLoad\" /Dev:192.168.1.10 /Wait:50 /ModIdx:0 /MgrMode /SrcPort:42000 -- "
              "\"/i.xmd\"",
              line);
    // The serial setup entry run passes no password, so its environment is empty.
    EXPECT_TRUE(ComSetupEntryRun("/k/", 1).env.empty());
}

TEST(LoaderRun, AnyPswValueIsMaskedInMessages)
{
    TLoaderRun run;
    run.program = "/k/VokTLoad";
    run.args = {"/Dev:1.2.3.4", "/Psw:TOPSECRET", "--", "/Psw:not-a-switch"};
    // Nine characters of value become eight stars, so the mask does not follow the value's length.
    // After "--" the same text is an argument, quoted and left as it is.
    EXPECT_STREQ("\"/k/VokTLoad\" /Dev:1.2.3.4 /Psw:******** -- \"/Psw:not-a-switch\"",
                 run.CommandLine().GetPtr());
}

TEST(LoaderRun, ValuesFromTheUnitAreCheckedFirst)
{
    // Lowercase is refused as a password but accepted as a serial; an empty value is accepted only
    // as a password. A serial of 15 characters passes and one of 16 is refused.
    const struct {
        const char* value;
        bool password, serial;
    } rows[] = {
        {"A", true, true},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_", true, false},
        {"abc", false, true},
        {"FT12AB3456789XY", true, true},   // 15
        {"FT12AB3456789XYZ", true, false}, // 16
        {"", true, false},                 // a unit without a password
        {"/Dev:evil", false, false},
        {"A B", false, false},
        {"A-B", false, false},
        {"A\"B", false, false},
        {"ÄB", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        // An empty result means the value is accepted; otherwise the result is the error text
        // shown to the operator.
        EXPECT_EQ(r.password, CheckLoaderPassword(r.value).GetLen() == 0);
        EXPECT_EQ(r.serial, CheckUsbSerial(r.value).GetLen() == 0);
    }
    // 79 characters are the most a password may have; the 80th makes the check refuse it with an
    // "Error: " text.
    const std::string longest(79, 'Z');
    EXPECT_EQ(0u, CheckLoaderPassword(longest.c_str()).GetLen());
    const std::string refused = CheckLoaderPassword((longest + "Z").c_str()).GetPtr();
    EXPECT_EQ(0u, refused.find("Error: "));
    EXPECT_EQ(std::string::npos, refused.find("ZZZ")); // the value itself is never shown
    EXPECT_EQ(0u, std::string(CheckUsbSerial("a b").GetPtr()).find("Error: "));
}

} // namespace
