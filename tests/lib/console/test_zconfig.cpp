// The switch parser: one table of cases over a table like the loaders',
// the sorting of arguments, the list of valid switches and its reports.
#include "zconfig.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Copies exactly GetLen bytes from GetPtr, so results compare as std::string without relying on a
// terminating zero.
std::string str(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

struct Vars {
    // Every number starts at 99, which no row's default text gives, so DefaultsAndAttributes can
    // tell that building a zConfig wrote the defaults.
    u32 com = 99, usbF = 99, bbkSig = 99, noFc = 99, num = 99;
    zString usbSn, dev, cfg, psw;
};

// A table shaped like the loaders' own, with one signed and one secret row.
struct Table {
    // The rows hold addresses of v's members, so a copied Table would still point at the
    // original's v. Each test therefore builds its zConfig on a Table that stays in place.
    Vars v;
    // Columns as the tests use them: name, variable, flags, minimum, maximum, default text, help
    // text and a last field left at 0. For zcfString rows the bounds are lengths, so UsbSn takes 1
    // to 15 characters. Num's minimum of -5 is stored as a u32 and read back as signed through
    // zcfSigned. Arm has no variable and a maximum of 0, so "/Arm" passes and "/Arm:1" is too
    // high. The all-null row ends the table.
    zConfigEntry rows[11] = {
        {"Com", &v.com, 0, 1, 7, "0", "Serial communication port number", 0},
        {"UsbF", &v.usbF, 0, 0, 99, "0", "FTDI USB device number", 0},
        {"UsbSn", &v.usbSn, zcfString, 1, 15, "", "FTDI USB device serial number string", 0},
        {"Dev", &v.dev, zcfString, 1, 79, "", "Device URL to communicate", 0},
        {"Cfg", &v.cfg, zcfString, 0, 79, "", "Initial configuration script file", 0},
        {"Arm", nullptr, 0, 0, 0, "", "ARM boot block mode", 0},
        {"BbkSig", &v.bbkSig, 0, 0, 99, "30", "Generate boot block call signature first", 0},
        {"NoFc", &v.noFc, zcfFlag, 0, 1, "", "Do not use flow control", 0},
        {"Num", &v.num, zcfSigned, static_cast<u32>(-5), 5, "-1", "A signed number", 0},
        {"Psw", &v.psw, zcfString | zcfSecret, 0, 8, "", "Password", 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0},
    };
};

struct Case {
    const char* command;
    const char* error; // the text after " -- ", or "" for success
    const char* check; // "name=value" of a variable afterwards, or ""
};

// Renders the named variable as text for a check. Num goes through i32 so that -5 prints with its
// sign. Names without a branch, such as Psw, give "?", which would fail any check on them.
std::string Value(const Vars& v, const std::string& name)
{
    if (name == "Com")
        return std::to_string(v.com);
    if (name == "UsbF")
        return std::to_string(v.usbF);
    if (name == "BbkSig")
        return std::to_string(v.bbkSig);
    if (name == "NoFc")
        return std::to_string(v.noFc);
    if (name == "Num")
        return std::to_string(static_cast<i32>(v.num));
    if (name == "UsbSn")
        return str(v.usbSn);
    if (name == "Dev")
        return str(v.dev);
    if (name == "Cfg")
        return str(v.cfg);
    return "?";
}

// Empty and blank commands leave the defaults in place (BbkSig 30, Num -1), and a bare "/BbkSig"
// keeps its default. Names match in any case, and "0x7" is read as 7. An empty value such as
// "/Com:" is read as 0 and so falls under Com's minimum of 1. The expected error texts are
// compared character for character with the parser's messages.
const Case kCases[] = {
    {"", "", "BbkSig=30"},
    {"   ", "", "Num=-1"},
    {"/BbkSig", "", "BbkSig=30"},
    {"/BbkSig:5", "", "BbkSig=5"},
    {"/com:1", "", "Com=1"},
    {"/Com:0x7", "", "Com=7"},
    {"/Com:9", "Too high numeric value \"9\" -- max. 7. enabled", ""},
    {"/Com:0", "Too low numeric value \"0\" -- min. 1. enabled", ""},
    {"/Com:x", "Bad numeric value \"x\"", ""},
    {"/Com:", "Too low numeric value \"0\" -- min. 1. enabled", ""},
    {"/NoFc", "", "NoFc=1"},
    {"/NoFc:1", "Switch \"NoFc\" may not have argument(s)", ""},
    {"/Arm", "", ""},
    {"/Arm:1", "Too high numeric value \"1\" -- max. 0. enabled", ""},
    {"/UsbSn:", "Too short string value \"\" -- at least 1. expected", ""},
    {"/UsbSn:1234567890123456",
     "Too long string value \"1234567890123456\" -- max. 15. chars enabled", ""},
    {"/UsbSn: FT1 ", "", "UsbSn=FT1"},
    {"/Num:-5", "", "Num=-5"},
    {"/Num:-6", "Too low numeric value \"-6\" -- min. -5. enabled", ""},
    {"/Num:6", "Too high numeric value \"6\" -- max. 5. enabled", ""},
    {"/Com:1/NoFc", "", "NoFc=1"},
    {"/Com:2 /UsbF:3", "", "UsbF=3"},
    // A '/' starts a switch only before a known name: values hold paths.
    {"/Dev:a/b", "", "Dev=a/b"},
    {"/Cfg:/home/op/a.cfg /NoFc", "", "Cfg=/home/op/a.cfg"},
    {"/Cfg:/home/op/com/a.cfg", "", "Cfg=/home/op/com/a.cfg"},
    {"/Com:1 /Com:2", "Double switch \"Com\" definition", ""},
    {"/Com:1 /com:2", "Double switch \"com\" definition", ""},
    {"Com:1", "Switch \"Com:1\" must starts with '/' char", ""},
    {"/Foo", "Undefined switch \"Foo\"", ""},
    {"/Foo:/Com:1", "Undefined switch \"Foo\"", ""},
    {"/:3", "Empty switch name encountered", ""},
    {"//Com:1", "Empty switch encountered", ""},
    {"/ /Com:1", "Empty switch encountered", ""},
};

// Empty fixture; the INSTANTIATE_TEST_SUITE_P below runs Case once for each row of kCases.
class ParseCmdTable : public testing::TestWithParam<Case>
{
};

TEST_P(ParseCmdTable, Case)
{
    const Case& c = GetParam();
    // A fresh Table and zConfig for each case, so switches given by one case cannot count as
    // doubles in the next.
    Table t;
    zConfig config(t.rows);
    std::string result = str(config.ParseCmd(c.command));
    if (*c.error == 0) {
        EXPECT_EQ(result, "");
    } else {
        // On failure ParseCmd returns the whole message: a fixed prefix, the quoted command, " --
        // " and then the specific text.
        EXPECT_EQ(result,
                  std::string("Error in the command line \"") + c.command + "\" -- " + c.error);
    }
    std::string check = c.check;
    if (!check.empty()) {
        // The check is split at its first '=', so "Cfg=/home/op/a.cfg" compares Value("Cfg") with
        // "/home/op/a.cfg". The row "UsbSn=FT1" shows that " FT1 " was stored trimmed.
        size_t eq = check.find('=');
        EXPECT_EQ(Value(t.v, check.substr(0, eq)), check.substr(eq + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCmdTable, testing::ValuesIn(kCases));

TEST(ZConfig, DefaultsAndAttributes)
{
    Table t;
    zConfig config(t.rows);
    // Construction alone stores each row's default. Com gets 0 although its minimum is 1, and
    // NoFc's empty default gives 0.
    EXPECT_EQ(t.v.com, 0u);
    EXPECT_EQ(t.v.bbkSig, 30u);
    EXPECT_EQ(static_cast<i32>(t.v.num), -1);
    EXPECT_EQ(t.v.noFc, 0u);
    EXPECT_EQ(str(config.ParseCmd("/BbkSig /Arm /Com:3")), "");
    // A switch that was given gets zcfGiven, and zcfStored as well only when a value was written,
    // as for "/Com:3". Lookup ignores case ("arm"). A row not given reports only its own flags, so
    // NoFc still shows zcfFlag and UsbF shows 0.
    EXPECT_EQ(config.GetAttr("BbkSig"), zcfGiven);
    EXPECT_EQ(config.GetAttr("arm"), zcfGiven);
    EXPECT_EQ(config.GetAttr("Com"), zcfGiven | zcfStored);
    EXPECT_EQ(config.GetAttr("UsbF"), 0u);
    EXPECT_EQ(config.GetAttr("NoFc"), zcfFlag);
    // SetDefault writes the defaults back and clears the given and stored bits.
    config.SetDefault();
    EXPECT_EQ(t.v.com, 0u);
    EXPECT_EQ(config.GetAttr("Com"), 0u);
}

TEST(ZConfig, SecretValuesNeverShow)
{
    Table t;
    zConfig config(t.rows);
    // "hunter2345" has ten characters, over Psw's maximum of 8. The message must quote the value
    // as "***" and never show the text itself.
    std::string tooLong = str(config.ParseCmd("/Psw:hunter2345"));
    EXPECT_EQ(tooLong.find("hunter"), std::string::npos) << tooLong;
    EXPECT_NE(tooLong.find("Too long string value \"***\""), std::string::npos) << tooLong;
    // Clears the given bits left by the previous parse before Psw is given again.
    config.SetDefault();
    // The error here belongs to Com, yet the echoed command line still has the password replaced
    // by "***".
    std::string other = str(config.ParseCmd("/Psw:hunter2 /Com:9"));
    EXPECT_EQ(other, "Error in the command line \"/Psw:*** /Com:9\" -- Too high numeric value "
                     "\"9\" -- max. 7. enabled");
    config.SetDefault();
    // A value within bounds is stored unmasked; only messages hide it.
    EXPECT_EQ(str(config.ParseCmd("/Psw:hunter2")), "");
    EXPECT_EQ(str(t.v.psw), "hunter2");
}

TEST(ZConfig, ListSwitchKeepsLaterValuesInItsChain)
{
    u32 first = 0;
    zConfigEntry rows[] = {{"L", &first, zcfList, 0, 9, "0", "A list", 0},
                           {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0}};
    zConfig config(rows);
    // A zcfList row accepts the switch repeatedly without a double-switch error. The first value
    // goes in the node that SearchKey finds, and later ones follow along its extra chain.
    EXPECT_EQ(str(config.ParseCmd("/L:1 /L:2 /L:3")), "");
    // SearchKey matches "l" to "L" regardless of case.
    zConfigNode* node = config.SearchKey("l");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->number, 1u);
    ASSERT_NE(node->extra, nullptr);
    EXPECT_EQ(node->extra->number, 2u);
    ASSERT_NE(node->extra->extra, nullptr);
    EXPECT_EQ(node->extra->extra->number, 3u);
    EXPECT_EQ(first, 0u); // a list leaves the variable alone
}

TEST(ZConfig, HelpListsTheSwitches)
{
    u32 a = 0;
    zString b;
    zConfigEntry rows[] = {{"Wait", &a, 0, 1, 999, "10", "Wait N seconds", 0},
                           {"Dev", &b, zcfString, 1, 79, "", "Device URL", 0},
                           {"MgrMode", &a, zcfFlag, 0, 1, "", "Manager mode", 0},
                           {"Arm", nullptr, 0, 0, 0, "", "ARM mode", 0},
                           {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0}};
    // Each help form prints every row to stdout and makes ParseCmd return a request for a correct
    // command line. Number rows show their default after ':' followed by ", Number", and string
    // rows show an empty default followed by ", String". The flag row and the row without a
    // variable show no ':' at all.
    for (const char* help : {"/?", "?", "/he", " /HE "}) {
        // A new zConfig for each form, so each starts with no switches given.
        zConfig config(rows);
        // CaptureStdout must start before ParseCmd, because the list is printed during the parse.
        testing::internal::CaptureStdout();
        std::string result = str(config.ParseCmd(help));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, "Please enter correct command line");
        EXPECT_EQ(out, "\r\n* Valid switches:default are:\r\n\r\n"
                       "  /Wait:10   - Wait N seconds, Number\r\n"
                       "  /Dev:      - Device URL, String\r\n"
                       "  /MgrMode   - Manager mode\r\n"
                       "  /Arm       - ARM mode\r\n");
    }
}

TEST(ZConfig, ArgumentsSortIntoSwitchesAndNames)
{
    Table t;
    zConfig config(t.rows);
    std::vector<zString> args = {"prog",      "/Com:1/NoFc", "/home/op/fw.xmd", "/?",
                                 "/cfg:/a/b", "--",          "/Dev:x",          "3"};
    std::vector<zString*> argv;
    for (zString& a : args)
        argv.push_back(&a);
    zString switches, first, second;
    // Passing 1 as the start index skips "prog". Switch arguments are joined with single spaces
    // into switches, while "/home/op/fw.xmd" is not a switch and becomes first. "/Dev:x", coming
    // after "--", lands in second although IsSwitchArg accepts it, and neither "--" nor "3"
    // appears in any output.
    EXPECT_EQ(
        config.SortArgs(static_cast<u32>(argv.size()), argv.data(), 1, switches, first, second),
        3u);
    EXPECT_EQ(str(switches), "/Com:1/NoFc /? /cfg:/a/b");
    EXPECT_EQ(str(first), "/home/op/fw.xmd");
    EXPECT_EQ(str(second), "/Dev:x");
    // IsSwitchArg accepts '/' before a known name or a help word in any case. "/dev/ttyS0" is
    // refused although Dev is a known name, because here the name is followed by '/'. "Com:1",
    // which lacks the leading '/', is refused too.
    EXPECT_EQ(config.IsSwitchArg("/Dev:x"), 1u);
    EXPECT_EQ(config.IsSwitchArg("/dev/ttyS0"), 0u);
    EXPECT_EQ(config.IsSwitchArg("Com:1"), 0u);
    EXPECT_EQ(config.IsSwitchArg("/HE"), 1u);
}

TEST(ZConfigReports, BadDefaultAndUnknownAttribute)
{
    zConfigEntry bad[] = {{"N", nullptr, 0, 0, 9, "x1", "", 0},
                          {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0}};
    // A default that does not read as a number ends the program with code 2 as soon as zConfig is
    // built. Asking GetAttr for a name that is not in the table ends it with code 3.
    EXPECT_REPORT_EXIT(zConfig c(bad), 2, "Bad default numeric value \"x1\"");
    Table t;
    EXPECT_REPORT_EXIT(
        {
            zConfig c(t.rows);
            c.GetAttr("Nope");
        },
        3, "Key \"Nope\" was not found while GetAttr");
}

} // namespace
