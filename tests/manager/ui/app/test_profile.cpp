// KDRMGR.INI: the keys read from tricky files, the fatal report for an
// interface type out of range, and a close that writes every key back while
// the lines the program does not know keep their place.
#include "osprofile.h"
#include "testdir.h"
#include "tmainprofile.h"
#include "zucontext.h"
#include "zutest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

// Reading in binary mode keeps CR LF exactly as written.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes the text's line ends unchanged, so mixed CR LF and LF reach the file as
// given.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test gets its own temporary folder. The profile file exists only once a test writes it.
class ProfileTest : public ::testing::Test
{
protected:
    void LoadText(const std::string& text)
    {
        WriteText(path, text);
        EXPECT_TRUE(profile.Load(path));
    }
    TProfileValues ReadFrom(const std::string& text)
    {
        LoadText(text);
        // "/opt/kdr/" is the program folder that defaults are built on, for example
        // "/opt/kdr/notify.wav" for the done sound.
        return TMainProfile::Read(profile, "/opt/kdr/");
    }

    TestDir dir{"kdr-profile"};
    std::string path = dir.Path() + "/KDRMGR.INI";
    OsProfile profile;
};

TEST_F(ProfileTest, NoFileGivesEveryDefault)
{
    // The file was never written, yet Load succeeds and every key takes its default.
    ASSERT_TRUE(profile.Load(path));
    const TProfileValues v = TMainProfile::Read(profile, "/opt/kdr/");
    EXPECT_EQ(800, v.width);
    EXPECT_EQ(600, v.height);
    EXPECT_STREQ("Normal", v.state.GetPtr());
    EXPECT_STREQ("Logs", v.logsPath.GetPtr());
    EXPECT_FALSE(v.devLog || v.binLog || v.lapdLog || v.sysLog);
    EXPECT_TRUE(v.eraseGlobalLog && v.eraseDevLog && v.eraseBinaryLog && v.eraseLapdLog);
    EXPECT_STREQ("", v.firmwareImage.GetPtr());
    EXPECT_EQ(0u, v.interfaceType);
    EXPECT_STREQ("", v.hostAddress.GetPtr());
    EXPECT_STREQ("/opt/kdr/notify.wav", v.doneSound.GetPtr());
    EXPECT_STREQ("/opt/kdr/chord.wav", v.failSound.GetPtr());
    EXPECT_FALSE(v.doneEnabled || v.failEnabled);
    // numberOfFailed is kept as a string, so it is compared as text.
    EXPECT_STREQ("0", v.numberOfFailed.GetPtr());
}

// One file with what editors and old versions leave behind: other cases,
// blanks, quotes, CR LF and bare LF mixed, a byte-order mark, comments and
// keys the program does not know.
TEST_F(ProfileTest, TrickyFileReadsAsTheProgramWroteIt)
{
    // Section and key names match whatever their case and surrounding blanks, and CR LF and bare
    // LF line ends are both accepted.
    const TProfileValues v = ReadFrom("\xEF\xBB\xBF; written by hand\r\n"
                                      "[window]\r\n"
                                      "  WIDTH =  1024  \n"
                                      "height=700px\r\n"
                                      "State=Maximized\r\n"
                                      "[ Log ]\r\n"
                                      "DevLog=2\r\n"
                                      "BinLog=-1\r\n"
                                      "LapdLog=yes\r\n"
                                      "SysLog=1\r\n"
                                      "EraseGlobalLogUponStartup=0\r\n"
                                      "LogsPath=\"  spaced logs \"\r\n"
                                      "[Interface]\r\n"
                                      "InterfaceType=x\r\n"
                                      "HostAddress='unit.example'\r\n"
                                      "HostAddress=second.example\r\n"
                                      "[Sounds]\r\n"
                                      "Done=$$$~~~$$$reserved\r\n"
                                      "Fail=/snd/fail.wav\r\n"
                                      "FailEnabled=1\r\n"
                                      "NumberOfFailed=99999999999999999999\r\n");
    // "  WIDTH =  1024  " on a bare LF line is read as width 1024.
    EXPECT_EQ(1024, v.width);
    // "700px" is read by its leading digits only.
    EXPECT_EQ(700, v.height);
    EXPECT_STREQ("Maximized", v.state.GetPtr());
    // The double quotes are removed, and the blanks inside them are kept.
    EXPECT_STREQ("  spaced logs ", v.logsPath.GetPtr());
    EXPECT_TRUE(v.devLog);   // any number but 0
    EXPECT_TRUE(v.binLog);   // negative too
    EXPECT_FALSE(v.lapdLog); // a word without digits is 0
    EXPECT_TRUE(v.sysLog);
    EXPECT_FALSE(v.eraseGlobalLog);
    EXPECT_TRUE(v.eraseDevLog); // missing: its default
    // "x" reads as 0, which is a valid type, so no fatal report follows.
    EXPECT_EQ(0u, v.interfaceType);
    // Single quotes are removed too, and the later duplicate key is ignored.
    EXPECT_STREQ("unit.example", v.hostAddress.GetPtr()); // the first of two
    // The "$$$" value is taken as the marker, so the done sound falls back to its default under
    // the program folder.
    EXPECT_STREQ("/opt/kdr/notify.wav", v.doneSound.GetPtr());
    EXPECT_STREQ("/snd/fail.wav", v.failSound.GetPtr());
    EXPECT_TRUE(v.failEnabled);
    EXPECT_STREQ("4294967295", v.numberOfFailed.GetPtr()); // saturated, no wrap
}

TEST_F(ProfileTest, LongValuesAreCut)
{
    const std::string host(300, 'h');
    const std::string image(5000, 'i');
    const TProfileValues v =
        ReadFrom("[Interface]\r\nHostAddress=" + host + "\r\n[Files]\r\nFirmwareImage=" + image);
    // Only the lengths are checked: the host is cut to 255 characters and the image to 4095.
    EXPECT_EQ(255u, v.hostAddress.GetLen());
    EXPECT_EQ(4095u, v.firmwareImage.GetLen());
}

TEST_F(ProfileTest, InterfaceTypeOutOfRangeIsFatal)
{
    LoadText("[Interface]\r\nInterfaceType=4\r\n");
    // The bad type is reported with exit code 2, shown as at least four upper-case hex digits
    // followed by "h".
    EXPECT_REPORT_EXIT(TMainProfile::Read(profile, "/"), 2,
                       "Undefined interface type index in ini file: 0004h");
    // "-1" wraps to the u32 value 0xFFFFFFFF here, unlike NumberOfFailed, which saturates.
    LoadText("[Interface]\r\nInterfaceType=-1\r\n");
    EXPECT_REPORT_EXIT(TMainProfile::Read(profile, "/"), 2,
                       "Undefined interface type index in ini file: FFFFFFFFh");
    // Types 0 to 3 are the accepted range and load without a report.
    for (const char* type : {"0", "1", "2", "3"}) {
        const TProfileValues v = ReadFrom(std::string("[Interface]\r\nInterfaceType=") + type);
        // The single digit is turned into its number by subtracting '0'.
        EXPECT_EQ(static_cast<u32>(type[0] - '0'), v.interfaceType);
    }
}

TEST_F(ProfileTest, WriteKeepsForeignLinesAndAddsMissingKeysInOrder)
{
    const std::string original = "; the operator's note\r\n"
                                 "[Window]\r\n"
                                 "Width = 640\r\n"
                                 "Colour=blue\r\n"
                                 "\r\n"
                                 "[Other]\r\n"
                                 "Keep=this\r\n"
                                 "[Interface]\r\n"
                                 "interfacetype=1\r\n";
    WriteText(path, original);
    ASSERT_TRUE(profile.Load(path));
    TProfileValues v = TMainProfile::Read(profile, "/opt/kdr/");
    // Only width, interface type and host are changed. Every other key keeps the value that Read
    // gave it.
    v.width = 900;
    v.interfaceType = 3;
    v.hostAddress = "127.0.0.2";
    // Write changes only the loaded profile in memory; Save then puts it on disk.
    ASSERT_TRUE(TMainProfile::Write(profile, v));
    ASSERT_TRUE(profile.Save());

    // "Width = 640" keeps its spaces around "=" with only the value replaced, and the blank line
    // still ends the section.
    const std::string written = ReadText(path);
    // A new key follows the last one of its section.
    EXPECT_EQ(0u, written.find("; the operator's note\r\n[Window]\r\nWidth = 900\r\n"
                               "Colour=blue\r\nHeight=600\r\nState=Normal\r\n\r\n[Other]"))
        << written;
    // The existing lower-case key name "interfacetype" is kept, and its value is replaced in
    // place.
    EXPECT_NE(std::string::npos, written.find("\r\n[Other]\r\nKeep=this\r\n[Interface]\r\n"
                                              "interfacetype=3\r\nHostAddress=127.0.0.2\r\n"))
        << written;
    // The sections the file lacked follow in the write order; the sounds are
    // written as full paths, never as the marker.
    const size_t log = written.find("[Log]\r\nLogsPath=Logs\r\nDevLog=0\r\n");
    const size_t files = written.find("[Files]\r\nFirmwareImage=\r\n");
    const size_t sounds = written.find("[Sounds]\r\nDone=/opt/kdr/notify.wav\r\n"
                                       "Fail=/opt/kdr/chord.wav\r\nDoneEnabled=0\r\n"
                                       "FailEnabled=0\r\nNumberOfFailed=0\r\n");
    // The file had no Log, Files or Sounds section, so they are appended in that order.
    EXPECT_NE(std::string::npos, log);
    EXPECT_LT(log, files);
    EXPECT_LT(files, sounds);
    EXPECT_EQ(std::string::npos, written.find("$$$"));

    // And it reads back as written.
    OsProfile again;
    // A reread with a different program folder still gives "/opt/kdr/notify.wav", which shows the
    // full path was stored.
    ASSERT_TRUE(again.Load(path));
    const TProfileValues back = TMainProfile::Read(again, "/elsewhere/");
    EXPECT_EQ(900, back.width);
    EXPECT_EQ(3u, back.interfaceType);
    EXPECT_STREQ("127.0.0.2", back.hostAddress.GetPtr());
    EXPECT_STREQ("/opt/kdr/notify.wav", back.doneSound.GetPtr());
}

// Another reader of the format agrees with what the program wrote (where the
// two formats agree: no quotes, no duplicates).
TEST_F(ProfileTest, PythonConfigParserReadsTheWrittenFile)
{
    // The test is skipped where python3 or its configparser module cannot be imported.
    if (system("python3 -c 'import configparser' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3 here";
    // Keys not set here keep the defaults of TProfileValues.
    TProfileValues v;
    v.width = 1234;
    v.interfaceType = 2;
    v.hostAddress = "unit.local";
    v.doneSound = "/snd/done.wav";
    v.failSound = "/snd/fail.wav";
    v.failEnabled = true;
    v.numberOfFailed = "7";
    // Loading the absent file gives an empty profile, so Write adds every section and key.
    ASSERT_TRUE(profile.Load(path));
    ASSERT_TRUE(TMainProfile::Write(profile, v));
    ASSERT_TRUE(profile.Save());

    const std::string out = dir.Path() + "/parsed.txt";
    // With interpolation turned off, configparser takes values literally. The script prints the
    // values and the number of sections.
    const std::string command =
        "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
        "c.read(sys.argv[1]); print(c['Window']['Width'], c['Interface']['InterfaceType'], "
        "c['Interface']['HostAddress'], c['Sounds']['Done'], c['Sounds']['FailEnabled'], "
        "c['Sounds']['NumberOfFailed'], c['Log']['LogsPath'], len(c.sections()))\" " +
        path + " > " + out;
    ASSERT_EQ(0, system(command.c_str()));
    // true is written as "1", LogsPath keeps its default "Logs", and five sections were written.
    EXPECT_EQ("1234 2 unit.local /snd/done.wav 1 7 Logs 5\n", ReadText(out));
}

} // namespace
