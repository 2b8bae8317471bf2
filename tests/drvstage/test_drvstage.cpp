// Drvstage run as a process with its driver store in a temporary folder.
#include "childprocess.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>

namespace
{

// Lists the store's entries except names starting with '.', which leaves out "." and "..". A store
// that cannot be opened, such as one not yet made, gives an empty set.
std::set<std::string> Staged(const std::string& store)
{
    std::set<std::string> names;
    if (DIR* d = opendir(store.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

struct Drvstage : testing::Test {
    TestDir dir{"drvstage"};
    // A nested folder that does not exist yet, handed to the child through KDR_DRIVER_STORE in
    // Run.
    std::string store = dir.Path() + "/store/sub";
    std::string Inf(const std::string& name, const std::string& text)
    {
        std::string path = dir.Path() + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child reads it.
        std::ofstream(path) << text;
        return path;
    }
    ChildResult Run(const std::vector<std::string>& args, const std::string& input = "")
    {
        return RunChild(DRVSTAGE_PATH, args, {"KDR_DRIVER_STORE=" + store}, input);
    }
};

TEST_F(Drvstage, WrongNumberOfArguments)
{
    // Both no arguments and two arguments must print the usage line and exit with 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a.inf", "b.inf"}}) {
        ChildResult r = Run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "Usage: Drvstage <source_inf_file>.inf\n");
    }
}

TEST_F(Drvstage, StagesAsOemNAndAnIdenticalFileIsStagedAlready)
{
    std::string a = Inf("100%_vok.inf", "[Version]\nSignature=\"$Windows NT$\"\n");
    ChildResult r = Run({a});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Copying .inf file from \"" + a + "\"...\nCopying completed successfully.\n");
    EXPECT_EQ(Staged(store), (std::set<std::string>{"oem0.inf"}));
    // Staging the same content again succeeds but adds no file. Different content then takes the
    // next number, oem1.inf, with its text unchanged.
    EXPECT_EQ(Run({a}).code, 0);
    EXPECT_EQ(Staged(store), (std::set<std::string>{"oem0.inf"}));
    std::string b = Inf("other.inf", "[Version]\n");
    EXPECT_EQ(Run({b}).code, 0);
    EXPECT_EQ(Staged(store), (std::set<std::string>{"oem0.inf", "oem1.inf"}));
    std::ifstream staged(store + "/oem1.inf");
    std::string text((std::istreambuf_iterator<char>(staged)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[Version]\n");
}

TEST_F(Drvstage, AMissingFileWarnsWaitsForEnterAndFails)
{
    std::string missing = dir.Path() + "/none.inf";
    // The run is tried with an Enter line and with no input at all. Both must end with 1, so the
    // wait must also end at end of input.
    for (const std::string& input : {std::string("\n"), std::string()}) {
        ChildResult r = Run({missing}, input);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "Copying .inf file from \"" + missing + "\"...\n");
        EXPECT_NE(r.err.find("Error calling SetupCopyOEMInf -- No such file or directory. (2.)\r\n"
                             " Press Enter to continue..."),
                  std::string::npos)
            << r.err;
    }
    // A folder given as the source also fails, and after all these failures nothing has been
    // staged.
    EXPECT_EQ(Run({dir.Path()}).code, 1);
    EXPECT_TRUE(Staged(store).empty());
}

} // namespace
