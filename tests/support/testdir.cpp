/*
 * Makes a unique folder under TMPDIR, or /tmp when that is unset or empty, and deletes its whole
 * tree on destruction.
 */
#include "testdir.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>

TestDir::TestDir(const char* prefix)
{
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot make a test folder under " + templ);
    path_ = templ;
}

TestDir::~TestDir()
{
    // The walk is depth-first and does not follow symbolic links, so contents go before their
    // folder.
    nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
