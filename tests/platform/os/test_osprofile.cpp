/*
 * Tests OsProfile, a reader and writer of INI-style profile files, inside a per-test directory
 * from TestDir. Each test writes raw bytes with WriteFile and loads them through Load or the
 * fixture's LoadText. It queries with GetString and GetInt, edits with SetString and persists with
 * Save, then checks the bytes on disk with ReadFile and any leftover files with Listing. The cases
 * cover awkward input, clamped numbers, round trips that keep unrelated lines while ending every
 * line with CR LF, refused names, and saves that go through a temporary file. A final cross-check
 * generates seeded random profiles and compares OsProfile's reads and saved edits with Python's
 * configparser reading the same files.
 */
#include "oserror.h"
#include "osprofile.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Returns the file's bytes unchanged. A missing or unreadable file gives an empty string rather
// than an error, so callers compare content only.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode with truncation writes the exact bytes, including lone CRs and a missing final line
// end, and replaces any earlier content.
void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Entry names without "." and "..". Tests use it to prove that a save left no temporary file
// behind. A directory that cannot be opened gives an empty set.
std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Every test gets a fresh directory, and the profile path inside it need not exist yet.
class OsProfileTest : public ::testing::Test
{
protected:
    TestDir dir_{"osprofile"};
    const std::string path_ = dir_.Path() + "/KDRMGR.INI";

    // A failed Load is recorded as a test failure, but the object is still returned so the test
    // can go on.
    OsProfile LoadText(const std::string& text)
    {
        WriteFile(path_, text);
        OsProfile p;
        EXPECT_TRUE(p.Load(path_));
        return p;
    }
};

// One lookup and the answer expected for it.
struct Query {
    const char* section;
    const char* key;
    std::optional<std::string> value; // nullopt: missing (the default comes back)
};
// A file body, a label for failure messages, and the lookups to run against it.
struct TrickyFile {
    const char* what;
    std::string text;
    std::vector<Query> queries;
};

// A missing key shows up as the "<default>" fallback coming back, so a present but empty value
// stays distinct from an absent key.
TEST_F(OsProfileTest, TrickyFilesReadAsThePrivateProfileDoes)
{
    const std::string bom = "\xEF\xBB\xBF";
    // This key name starts with the BOM bytes: a BOM is skipped only at the very start of the
    // file, so later it is part of the name.
    const std::string bomKey = bom + "A";
    // In the quote row, a quote pair is removed only when the same character opens and closes the
    // trimmed value. G loses just its outer pair, leaving "x" in quotes. H is trimmed to a quoted
    // " padded " and then unquoted. C, D and F keep their lone or mismatched quotes.
    const TrickyFile rows[] = {
        {"empty file", "", {{"Window", "Width", std::nullopt}}},
        {"only a BOM", bom, {{"Window", "Width", std::nullopt}}},
        {"BOM before the first section",
         bom + "[Window]\r\nWidth=1\r\n",
         {{"Window", "Width", "1"}}},
        {"keys before any section belong to none",
         "Width=1\r\n[Window]\r\nHeight=2\r\n",
         {{"Window", "Width", std::nullopt}, {"Window", "Height", "2"}}},
        {"first of duplicate keys wins", "[W]\nA=1\nA=2\n", {{"W", "A", "1"}}},
        {"repeated sections are searched in order",
         "[W]\nA=1\n[X]\nB=0\n[w]\nA=2\nC=3\n",
         {{"W", "A", "1"}, {"W", "C", "3"}, {"W", "B", std::nullopt}}},
        {"names match regardless of case", "[wInDoW]\nwIdTh=5\n", {{"WINDOW", "width", "5"}}},
        {"blank names are unreachable",
         "[]\nA=1\n[W]\n=2\n B =3\n",
         {{"", "A", std::nullopt}, {"W", "", std::nullopt}, {"W", "B", "3"}}},
        {"the first '=' splits", "[W]\nA=b=c\nB==\n", {{"W", "A", "b=c"}, {"W", "B", "="}}},
        {"one pair of matching quotes is removed",
         "[W]\nA=\"x y\"\nB='q'\nC=\"open\nD=\"a'\nE=\"\"\nF=\"\nG=\"\"x\"\"\nH= \" padded \" \n",
         {{"W", "A", "x y"},
          {"W", "B", "q"},
          {"W", "C", "\"open"},
          {"W", "D", "\"a'"},
          {"W", "E", ""},
          {"W", "F", "\""},
          {"W", "G", "\"x\""},
          {"W", "H", " padded "}}},
        {"blanks and tabs around names and values",
         "  [ Win ]  \n\t Key \t=\t value with  inner  \t\n",
         {{"Win", "Key", "value with  inner"}}},
        {"LF, CR LF and lone CR mixed, no final line end",
         "[W]\r\nA=1\nB=2\rC=3\r\n\r\nD=4",
         {{"W", "A", "1"}, {"W", "B", "2"}, {"W", "C", "3"}, {"W", "D", "4"}}},
        {"whole-line comments only",
         "[W]\n;A=1\n  #B=2\nC=3 ; kept\n",
         {{"W", "A", std::nullopt}, {"W", "B", std::nullopt}, {"W", "C", "3 ; kept"}}},
        {"a '[' line without ']' opens nothing",
         "[W]\nA=1\n[X\nB=2\n",
         {{"W", "B", "2"}, {"X", "B", std::nullopt}}},
        {"text after ']' is ignored", "[W] trailing\nA=1", {{"W", "A", "1"}}},
        {"an empty value is present", "[W]\nA=\nB=   \n", {{"W", "A", ""}, {"W", "B", ""}}},
        {"a line without '=' is no key",
         "[W]\nJust text\nA=1\n",
         {{"W", "Just text", std::nullopt}, {"W", "A", "1"}}},
        {"a BOM later in the file is plain text",
         "[W]\n" + bom + "A=1\n",
         {{"W", "A", std::nullopt}, {"W", bomKey.c_str(), "1"}}},
    };
    // The two SCOPED_TRACE labels name the row and the section/key pair in any failure.
    for (const TrickyFile& row : rows) {
        SCOPED_TRACE(row.what);
        OsProfile p = LoadText(row.text);
        for (const Query& q : row.queries) {
            SCOPED_TRACE(std::string(q.section) + "/" + q.key);
            // A length of 255 is longer than any value here, so none of these lookups is
            // truncated.
            EXPECT_EQ(p.GetString(q.section, q.key, "<default>", 255),
                      q.value.value_or("<default>"));
        }
    }
}

// The length caps the characters returned. A 300-character value comes back as 255, and the
// default is cut the same way: "abcdef" with 3 gives "abc".
TEST_F(OsProfileTest, StringsAreCutToTheCallersLength)
{
    OsProfile p = LoadText("[W]\nA=" + std::string(300, 'x') + "\n");
    EXPECT_EQ(p.GetString("W", "A", "", 255), std::string(255, 'x'));
    EXPECT_EQ(p.GetString("W", "Missing", "abcdef", 3), "abc");
}

// The rows expect the following: leading blanks skipped, an optional sign, digits up to the first
// other character, and 0 when no digit follows the sign ("- 3"). Surrounding quotes are removed
// first ("\"42\"" gives 42). Values saturate instead of overflowing and are then clamped to min
// and max. For example, "2147483648" with 32-bit bounds gives INT32_MAX, and "250" with bounds
// 300..5000 gives 300.
TEST_F(OsProfileTest, NumbersAreReadWithoutOverflowAndClamped)
{
    struct Row {
        const char* value;
        int64_t min, max, expected;
    };
    const Row rows[] = {
        {"800", INT32_MIN, INT32_MAX, 800},
        {" -12abc", INT32_MIN, INT32_MAX, -12},
        {"+7", INT32_MIN, INT32_MAX, 7},
        {"abc", INT32_MIN, INT32_MAX, 0},
        {"", -5, 5, 0},
        {"\"42\"", 0, 100, 42},
        {"- 3", INT32_MIN, INT32_MAX, 0},
        {"2147483648", INT32_MIN, INT32_MAX, INT32_MAX},
        {"-2147483649", INT32_MIN, INT32_MAX, INT32_MIN},
        {"99999999999999999999999", INT64_MIN, INT64_MAX, INT64_MAX},
        {"-99999999999999999999999", INT64_MIN, INT64_MAX, INT64_MIN},
        {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
        {"250", 300, 5000, 300},
        {"-1", 0, 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        OsProfile p = LoadText(std::string("[W]\nN=") + r.value + "\n");
        EXPECT_EQ(p.GetInt("W", "N", 99, r.min, r.max), r.expected);
    }
    // A missing key returns the default, and the default is clamped too: 800 within 0..10000 stays
    // 800, while 5 with a maximum of 3 becomes 3.
    OsProfile p = LoadText("[W]\n");
    EXPECT_EQ(p.GetInt("W", "N", 800, 0, 10000), 800);
    EXPECT_EQ(p.GetInt("W", "N", 5, 0, 3), 3);
}

// The input mixes comment lines, a key before any section, CR LF and LF, a line with no '=', a
// repeated section and no final line end. All of these must survive the save.
TEST_F(OsProfileTest, RoundTripKeepsForeignLinesAndTheirOrder)
{
    const std::string before = "; KdrMgr settings\n"
                               "orphan=1\n"
                               "\n"
                               "[Window]\n"
                               "width = 640   \n"
                               "Height=480\n"
                               "\n"
                               "; log switches follow\n"
                               "[Unknown]\r\n"
                               "Foo=Bar\r\n"
                               "[Log]\n"
                               "  DevLog\t= 0\n"
                               "no equals sign here\n"
                               "[Window]\n"
                               "Extra=x"; // no final line end
    OsProfile p = LoadText(before);
    // Names match without regard to case. The stored line keeps its own spelling and spacing
    // around '=' but loses the blanks after the old value.
    ASSERT_TRUE(p.SetString("Window", "Width", "1024"));
    // A new key in an existing section goes after that section's last key, ahead of the blank and
    // comment lines that follow it.
    ASSERT_TRUE(p.SetString("Window", "State", "Maximized"));
    // "LOG"/"devlog" finds "[Log]" and "DevLog", so the line is rewritten as "  DevLog\t= 1".
    ASSERT_TRUE(p.SetString("LOG", "devlog", "1"));
    ASSERT_TRUE(p.SetString("Log", "SysLog", "0"));
    // An unknown section is appended at the end of the file with its keys.
    ASSERT_TRUE(p.SetString("Sounds", "Done", "/opt/kdr/notify.wav"));
    // A value with blanks at its ends is written in double quotes so a later read does not trim
    // them.
    ASSERT_TRUE(p.SetString("Sounds", "Fail", " padded "));
    ASSERT_TRUE(p.Save());

    // Every line now ends in CR LF, including the final "Extra=x" that had no line end.
    EXPECT_EQ(ReadFile(path_), "; KdrMgr settings\r\n"
                               "orphan=1\r\n"
                               "\r\n"
                               "[Window]\r\n"
                               "width = 1024\r\n"
                               "Height=480\r\n"
                               "State=Maximized\r\n"
                               "\r\n"
                               "; log switches follow\r\n"
                               "[Unknown]\r\n"
                               "Foo=Bar\r\n"
                               "[Log]\r\n"
                               "  DevLog\t= 1\r\n"
                               "SysLog=0\r\n"
                               "no equals sign here\r\n"
                               "[Window]\r\n"
                               "Extra=x\r\n"
                               "[Sounds]\r\n"
                               "Done=/opt/kdr/notify.wav\r\n"
                               "Fail=\" padded \"\r\n");

    // Reading the saved file with a fresh object proves the quoting gives back " padded " intact.
    OsProfile again;
    ASSERT_TRUE(again.Load(path_));
    EXPECT_EQ(again.GetString("Window", "Width", "", 255), "1024");
    EXPECT_EQ(again.GetString("Sounds", "Fail", "", 255), " padded ");
    EXPECT_EQ(again.GetString("Unknown", "Foo", "", 255), "Bar");
}

// Load succeeds on a profile that does not exist yet. Each value must read back unchanged, so the
// writer has to protect anything a read would trim or unquote; "\"quoted\"" written bare, for
// instance, would lose its quotes.
TEST_F(OsProfileTest, ValuesReadBackAsTheyWereSet)
{
    const char* values[] = {"",         " lead",  "trail ", "\"quoted\"",
                            "'single'", "\"open", "a=b",    "; not a comment",
                            "  ",       "'",      "x\"y\"", "C:\\Prog\\Logs"};
    OsProfile p;
    ASSERT_TRUE(p.Load(path_));
    for (size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(p.SetString("S", "K" + std::to_string(i), values[i]));
    ASSERT_TRUE(p.Save());
    OsProfile again;
    ASSERT_TRUE(again.Load(path_));
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(again.GetString("S", "K" + std::to_string(i), "<missing>", 255), values[i]);
}

// These names could not be read back as given: empty, blanks at the edge, ']' in a section, '=' in
// a key, a key starting with '[', ';' or '#', or a line break. Each is refused with
// OS_ERROR_INVALID_PARAMETER.
TEST_F(OsProfileTest, UnusableNamesAndValuesAreRefused)
{
    OsProfile p;
    ASSERT_TRUE(p.Load(path_));
    const std::pair<const char*, const char*> names[] = {
        {"", "K"},    {"S", ""},   {" S", "K"}, {"S", "K "}, {"S]", "K"},
        {"S", "K=1"}, {"S", "[K"}, {"S", ";K"}, {"S", "#K"}, {"S\n", "K"},
    };
    for (const auto& [section, key] : names) {
        SCOPED_TRACE(std::string(section) + "/" + key);
        EXPECT_FALSE(p.SetString(section, key, "v"));
        EXPECT_EQ(OsGetLastError(), OS_ERROR_INVALID_PARAMETER);
    }
    // Values with line breaks are refused as well, since a break would split the entry across
    // lines.
    EXPECT_FALSE(p.SetString("S", "K", "two\r\nlines"));
    // The explicit length of 4 makes the NUL part of the value rather than its end.
    EXPECT_FALSE(p.SetString("S", "K", std::string_view("nul\0", 4)));
    // Save still reports success when there is nothing to write.
    ASSERT_TRUE(p.Save());
    EXPECT_TRUE(Listing(dir_.Path()).empty()); // nothing was set, nothing written
}

// Setting a key to the value it already has, with names in different case, leaves the profile
// unchanged.
TEST_F(OsProfileTest, AnUnchangedProfileIsNotRewritten)
{
    const std::string text = "[Window]\nWidth=800\n"; // LF only: a rewrite would show
    OsProfile p = LoadText(text);
    ASSERT_TRUE(p.SetString("window", "width", "800"));
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(ReadFile(path_), text);
}

// The profile path is a relative symbolic link to real.ini with mode 0640. After Save, the path
// must still be a link, and the target must hold the new CR LF text with its mode unchanged.
TEST_F(OsProfileTest, SaveKeepsPermissionsAndSymbolicLinks)
{
    const std::string real = dir_.Path() + "/real.ini";
    WriteFile(real, "[W]\nA=1\n");
    chmod(real.c_str(), 0640);
    ASSERT_EQ(symlink("real.ini", path_.c_str()), 0);
    OsProfile p;
    ASSERT_TRUE(p.Load(path_));
    ASSERT_TRUE(p.SetString("W", "A", "2"));
    ASSERT_TRUE(p.Save());
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(real), "[W]\r\nA=2\r\n");
}

// The profile path goes in; the save hook fills in the other three fields.
struct HookSeen {
    std::string profile;
    std::string tempPath;
    std::string tempText;
    std::string profileText;
};

// The save hook runs with the temporary file's path after that file is written and before it
// replaces the profile. Returning false aborts the save with OS_ERROR_OPERATION_ABORTED.
TEST_F(OsProfileTest, TheTemporaryFileIsNeverTheProfile)
{
    const std::string old = "[W]\r\nA=old\r\n";
    OsProfile p = LoadText(old);
    ASSERT_TRUE(p.SetString("W", "A", "new"));
    HookSeen seen{path_, "", "", ""};
    // A lambda that captures nothing converts to a plain function pointer, so the state travels
    // through the context pointer.
    p.SetSaveHook(
        [](const char* temp, void* ctx) {
            HookSeen* s = static_cast<HookSeen*>(ctx);
            s->tempPath = temp;
            s->tempText = ReadFile(temp);
            s->profileText = ReadFile(s->profile);
            return false; // the save fails just before the rename
        },
        &seen);
    EXPECT_FALSE(p.Save());
    EXPECT_EQ(OsGetLastError(), OS_ERROR_OPERATION_ABORTED);

    // The temporary file lies in the profile's own directory.
    EXPECT_EQ(seen.tempPath.substr(0, dir_.Path().size() + 1), dir_.Path() + "/");
    EXPECT_NE(seen.tempPath, path_);
    EXPECT_EQ(seen.tempText, "[W]\r\nA=new\r\n");
    EXPECT_EQ(seen.profileText, old);
    EXPECT_EQ(ReadFile(path_), old);
    // After the abort, the temporary file has been removed.
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"KDRMGR.INI"});

    // The failed save may be retried.
    p.SetSaveHook(nullptr, nullptr);
    // The profile object still holds its change, so saving again without the hook writes it.
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(ReadFile(path_), "[W]\r\nA=new\r\n");
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"KDRMGR.INI"});
}

// The child runs a save whose hook ends the process between writing the temporary file and the
// rename, as if it crashed there.
TEST_F(OsProfileTest, ACrashDuringSaveLeavesTheOldProfile)
{
    const std::string old = "[W]\r\nA=old\r\n";
    WriteFile(path_, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OsProfile p;
        p.Load(path_);
        // A 100000-byte value makes the temporary file far larger than the old profile.
        p.SetString("W", "A", std::string(100000, 'n'));
        // _exit skips destructors and exit handlers, so nothing gets the chance to remove the
        // temporary file.
        p.SetSaveHook([](const char*, void*) -> bool { _exit(0); }, nullptr);
        p.Save();
        // This line is reached only if Save returns without calling the hook; exit status 0
        // therefore proves that the hook ran.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(ReadFile(path_), old);
    // The leftover temporary file must not stop a later load or save of the profile.
    EXPECT_EQ(Listing(dir_.Path()).size(), 2u); // the profile and the crashed save's leftover
    OsProfile p;
    ASSERT_TRUE(p.Load(path_));
    EXPECT_EQ(p.GetString("W", "A", "", 255), "old");
    ASSERT_TRUE(p.SetString("W", "A", "new"));
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(ReadFile(path_), "[W]\r\nA=new\r\n");
}

TEST_F(OsProfileTest, FailuresAreReportedAndLeaveTheDiskAsItWas)
{
    // A profile that cannot be read is never replaced by one without its
    // content.
    ASSERT_EQ(mkdir(path_.c_str(), 0777), 0);
    // A directory in place of the file makes Load fail. GetString then gives defaults and
    // SetString still succeeds, but Save refuses with a nonzero error code.
    OsProfile unreadable;
    EXPECT_FALSE(unreadable.Load(path_));
    EXPECT_EQ(unreadable.GetString("W", "A", "def", 255), "def");
    ASSERT_TRUE(unreadable.SetString("W", "A", "1"));
    EXPECT_FALSE(unreadable.Save());
    EXPECT_NE(OsGetLastError(), 0u);
    rmdir(path_.c_str());

    // The folder is missing: nothing to write into.
    OsProfile noFolder;
    // A missing parent directory does not fail Load. Save fails, and OsErrorText must have text
    // for the error code.
    ASSERT_TRUE(noFolder.Load(dir_.Path() + "/missing/KDRMGR.INI"));
    ASSERT_TRUE(noFolder.SetString("W", "A", "1"));
    EXPECT_FALSE(noFolder.Save());
    char text[128];
    EXPECT_TRUE(OsErrorText(OsGetLastError(), text, sizeof text));

    // Something else took the profile's place: the rename fails and the
    // temporary file goes.
    OsProfile p;
    ASSERT_TRUE(p.Load(path_));
    ASSERT_TRUE(p.SetString("W", "A", "1"));
    // The directory is created after Load. The file inside it must survive, and no temporary file
    // may remain next to the profile.
    ASSERT_EQ(mkdir(path_.c_str(), 0777), 0);
    WriteFile(path_ + "/inside", "x");
    EXPECT_FALSE(p.Save());
    EXPECT_EQ(Listing(dir_.Path()), std::set<std::string>{"KDRMGR.INI"});
    EXPECT_EQ(ReadFile(path_ + "/inside"), "x");
}

// kMaxFileSize comment bytes plus the section lines exceed the limit, so Load refuses the file and
// keeps none of its keys.
TEST_F(OsProfileTest, OversizedFilesAreRefused)
{
    WriteFile(path_, "[W]\nA=1\n" + std::string(OsProfile::kMaxFileSize, ';'));
    OsProfile p;
    EXPECT_FALSE(p.Load(path_));
    EXPECT_EQ(p.GetString("W", "A", "def", 255), "def");
}

// ---- cross-check with Python's configparser ----

const char* const kPythonReader = R"(import configparser, sys
out = []
parsers = {}
for line in open(sys.argv[1], encoding='ascii'):
    path, section, key = (bytes.fromhex(f).decode('ascii') for f in line.split())
    if path not in parsers:
        cp = configparser.ConfigParser(interpolation=None, delimiters=('=',), strict=True,
                                       comment_prefixes=('#', ';'), inline_comment_prefixes=None,
                                       default_section='\x01', empty_lines_in_values=True)
        with open(path, encoding='utf-8-sig', newline=None) as f:
            cp.read_file(f)
        parsers[path] = cp
    cp = parsers[path]
    if cp.has_option(section, key):
        out.append('+' + cp.get(section, key).encode('ascii').hex())
    else:
        out.append('-')
print('\n'.join(out))
)";

// Two lowercase hex digits per byte. The manifest and the reader's answers travel as hex, so
// blanks and other odd bytes in names survive the reader's split on whitespace.
std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A profile that both readers read the same way: unique names (ignoring
// case), no indented lines (configparser continues values there), no keys
// outside a section, no value that a read would unquote.
class GeneratedProfile
{
public:
    // Seeding the mt19937 makes every generated file repeat exactly for a given seed.
    explicit GeneratedProfile(uint32_t seed) : rng_(seed) {}

    // Returns the file text and records each key's trimmed value in expected, keyed by the section
    // and key exactly as written. A file has an optional BOM, 1 to 4 sections of 0 to 5 keys each,
    // padding around '=' and after the value, mixed line ends and scattered blank or comment
    // lines.
    std::string Build()
    {
        std::string text = Pick(2) ? "\xEF\xBB\xBF" : "";
        Foreign(&text);
        const int sections = 1 + Pick(4);
        for (int s = 0; s < sections; ++s) {
            const std::string section = UniqueName(&sectionNames_, false);
            text += "[" + section + "]" + LineEnd();
            Foreign(&text);
            // Key names only need to be unique within their section, so this set starts empty for
            // each section.
            std::set<std::string> keyNames;
            const int keys = Pick(6);
            for (int k = 0; k < keys; ++k) {
                const std::string key = UniqueName(&keyNames, true);
                const std::string value = Value();
                text += key + Padding() + "=" + Padding() + value + Padding() + LineEnd();
                // Both readers drop the padding after the value, so the trimmed value is what a
                // read returns.
                expected[{section, key}] = Trimmed(value);
                Foreign(&text);
            }
        }
        // In about one file in three, the trailing line ends are stripped.
        if (Pick(3) == 0) { // no final line end
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
        }
        return text;
    }

    // A new value for an existing key, a new key, or a new section.
    void Edit(OsProfile* p)
    {
        // Kind 0 overwrites a random existing key. Kind 1 adds a new key to the section of the
        // first recorded pair. Kind 2, or a profile with no keys, adds a new section holding
        // "Key", which cannot clash with anything there.
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& e : expected)
            keys.push_back(e.first);
        const std::string value = Trimmed(Value());
        const int kind = Pick(3);
        std::pair<std::string, std::string> at;
        if (kind == 0 && !keys.empty()) {
            at = keys[Pick(static_cast<int>(keys.size()))];
        } else if (kind == 1 && !keys.empty()) {
            std::set<std::string> names;
            for (const auto& k : keys)
                if (Lower(k.first) == Lower(keys[0].first))
                    names.insert(Lower(k.second));
            at = {keys[0].first, UniqueName(&names, true)};
        } else {
            at = {UniqueName(&sectionNames_, false), "Key"};
        }
        // configparser's section names keep their case: a new one is written
        // as the map holds it.
        const std::string section = kind == 2 || keys.empty() ? at.first : RandomCase(at.first);
        ASSERT_TRUE(p->SetString(section, RandomCase(at.second), value));
        expected[at] = value;
    }

    std::map<std::pair<std::string, std::string>, std::string> expected;

private:
    // Returns a uniform value from 0 to n - 1; n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    static std::string Lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }
    std::string RandomCase(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(Pick(2) ? toupper(static_cast<unsigned char>(c))
                                          : tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Names are 1 to 8 characters long. A name for keys gets blanks only at interior positions, so
    // it never starts or ends with one. Any name equal to "default" in any case, or already taken
    // ignoring case, is rejected and drawn again.
    std::string UniqueName(std::set<std::string>* taken, bool inner)
    {
        static const char chars[] = "abcXYZ019_.-";
        for (;;) {
            std::string name;
            const int length = 1 + Pick(8);
            for (int i = 0; i < length; ++i)
                name += inner && i > 0 && i < length - 1 && Pick(5) == 0
                            ? ' '
                            : chars[Pick(static_cast<int>(sizeof chars - 1))];
            if (Lower(name) != "default" && taken->insert(Lower(name)).second)
                return name;
        }
    }
    // A value is 0 to 11 characters drawn from a set that includes quotes, '=', ';', '#' and
    // brackets. If its trimmed form is wrapped in matching quotes, an 'x' is put in front: " 'a' "
    // becomes "x 'a' ".
    std::string Value()
    {
        static const char chars[] = "ab Z9=;#[]\"':%\\/.";
        std::string v;
        const int length = Pick(12);
        for (int i = 0; i < length; ++i)
            v += chars[Pick(static_cast<int>(sizeof chars - 1))];
        const std::string t = Trimmed(v);
        if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.front() == t.back())
            v = "x" + v;
        return v;
    }
    // Strips blanks and tabs from both ends; an all-blank value gives "".
    static std::string Trimmed(const std::string& v)
    {
        const size_t b = v.find_first_not_of(" \t");
        return b == std::string::npos ? "" : v.substr(b, v.find_last_not_of(" \t") - b + 1);
    }
    // Zero to two characters, all blanks or all tabs.
    std::string Padding() { return std::string(Pick(3), Pick(2) ? ' ' : '\t'); }
    std::string LineEnd()
    {
        static const char* const ends[] = {"\r\n", "\n", "\r"};
        return ends[Pick(3)];
    }
    // Each loop continues with chance one in three, adding a blank line, "; note = 1" or "#[x]".
    // None is indented, so configparser never reads one as a continuation line.
    void Foreign(std::string* text)
    {
        while (Pick(3) == 0)
            *text += (Pick(2) ? std::string() : Pick(2) ? "; note = 1" : "#[x]") + LineEnd();
    }

    std::mt19937 rng_;
    std::set<std::string> sectionNames_;
};

class ConfigParserCrossCheck : public OsProfileTest
{
protected:
    // The test is skipped when python3 or its configparser is missing. Otherwise the reader script
    // is written into the test directory.
    void SetUp() override
    {
        if (system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with configparser is not available";
        WriteFile(dir_.Path() + "/reader.py", kPythonReader);
    }

    struct Lookup {
        std::string path, section, key;
    };
    // Writes one hex manifest line per lookup and runs the script once for all of them. It returns
    // one output line per lookup: '+' with the hex value, or '-' when missing. If popen fails the
    // result is empty, which the caller's size check catches.
    std::vector<std::string> PythonReads(const std::vector<Lookup>& lookups)
    {
        std::string manifest;
        for (const Lookup& l : lookups)
            manifest += Hex(l.path) + " " + Hex(l.section) + " " + Hex(l.key) + "\n";
        WriteFile(dir_.Path() + "/manifest", manifest);
        const std::string cmd =
            "python3 " + dir_.Path() + "/reader.py " + dir_.Path() + "/manifest";
        std::vector<std::string> out;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char line[4096];
            while (fgets(line, sizeof line, f)) {
                std::string s(line);
                while (!s.empty() && s.back() == '\n')
                    s.pop_back();
                out.push_back(s);
            }
            EXPECT_EQ(pclose(f), 0);
        }
        return out;
    }
    // Encodes a found value the way the Python reader prints one.
    static std::string Found(const std::string& v) { return "+" + Hex(v); }
};

// Seeds 1000 to 1149 give 150 files. Each is read by OsProfile, then a copy is edited four times,
// saved, and queried only through Python. All Python lookups run in one batch, and any mismatch
// prints the file concerned.
TEST_F(ConfigParserCrossCheck, GeneratedFilesReadAndWriteTheSame)
{
    constexpr int kFiles = 150;
    std::vector<Lookup> lookups;
    std::vector<std::string> ours;
    std::vector<GeneratedProfile> gens;
    gens.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        gens.emplace_back(static_cast<uint32_t>(1000 + i));
        const std::string path = dir_.Path() + "/read" + std::to_string(i) + ".ini";
        WriteFile(path, gens.back().Build());
        OsProfile p;
        ASSERT_TRUE(p.Load(path));
        for (const auto& [at, value] : gens.back().expected) {
            lookups.push_back({path, at.first, at.second});
            // "\x01" marks a missing key, since generated values never contain it. A length of
            // 4096 keeps any value from being cut.
            const std::string got = p.GetString(at.first, at.second, "\x01", 4096);
            ours.push_back(got == "\x01" ? "-" : Found(got));
            EXPECT_EQ(got, value) << path;
        }
        // "absent key" is ten characters, longer than any generated name, so it is missing from
        // whichever section is asked.
        lookups.push_back({path, gens.back().expected.empty() ? "none" : "x", "absent key"});
        ours.push_back("-");

        // Edit a copy in place and save it; configparser reads what we wrote.
        const std::string saved = dir_.Path() + "/saved" + std::to_string(i) + ".ini";
        WriteFile(saved, ReadFile(path));
        OsProfile w;
        ASSERT_TRUE(w.Load(saved));
        for (int e = 0; e < 4; ++e)
            gens.back().Edit(&w);
        ASSERT_TRUE(w.Save());
        for (const auto& [at, value] : gens.back().expected) {
            lookups.push_back({saved, at.first, at.second});
            // For the saved copy, ours holds exactly what SetString was told, so a match shows
            // that configparser reads the written file as intended.
            ours.push_back(Found(value));
        }
    }
    const std::vector<std::string> theirs = PythonReads(lookups);
    ASSERT_EQ(theirs.size(), lookups.size());
    for (size_t i = 0; i < lookups.size(); ++i) {
        EXPECT_EQ(theirs[i], ours[i])
            << lookups[i].path << " [" << lookups[i].section << "] " << lookups[i].key << "\n"
            << ReadFile(lookups[i].path);
    }
}

} // namespace
