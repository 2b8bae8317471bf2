// libFuzzer target for the switch parser: arbitrary text as a command line
// over a table with every kind of row, and as one argument to sort. The
// parser never reports; a stored value always lies in its row's range, and
// the secret row's value never shows in an error text.
#include "zconfig.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

[[noreturn]] void Finding(const char* what, const std::string& text = "")
{
    std::fprintf(stderr, "finding: %s: %s\n", what, text.c_str());
    std::abort();
}

constexpr char kSecret[] = "Sesame";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t size)
{
    u32 com = 0, num = 0, flag = 0, list = 0, port = 0;
    zString dev, psw;
    zConfigEntry rows[] = {
        {"Com", &com, 0, 1, 7, "0", "Port", 0},
        {"Num", &num, zcfSigned, static_cast<u32>(-50), 50, "-1", "Signed", 0},
        {"Dev", &dev, zcfString, 1, 79, "", "Device", 0},
        {"Psw", &psw, zcfString | zcfSecret, 0, 8, "", "Password", 0},
        {"NoFc", &flag, zcfFlag, 0, 1, "", "Flag", 0},
        {"L", &list, zcfList, 0, 9, "0", "List", 0},
        {"Arm", nullptr, 0, 0, 0, "", "Presence", 0},
        {"SrcPort", &port, 0, 0, 65535, "0", "Port number", 0},
        {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0},
    };
    zString text;
    text.DExpand(static_cast<u32>(size), 0);
    if (size)
        memcpy(text.Data(), input, size);
    // The help forms print the table; nothing else about them to check.
    if (text == "/?" || text == "?")
        return 0;
    zConfig config(rows);
    // A secret put first, so an error about anything later must not show it.
    zString error = config.ParseCmd("/Psw:" + zString(kSecret) + " " + text);
    std::string shown(error.GetPtr(), error.GetLen());
    const bool inInput =
        std::string(text.GetPtr(), text.GetLen()).find(kSecret) != std::string::npos;
    if (!inInput && shown.find(kSecret) != std::string::npos)
        Finding("secret shown", shown);
    if (error.GetLen() == 0) {
        if ((config.GetAttr("Com") & zcfStored) && (com < 1 || com > 7))
            Finding("Com out of range");
        if (static_cast<i32>(num) < -50 || static_cast<i32>(num) > 50)
            Finding("Num out of range");
        if ((config.GetAttr("Dev") & zcfStored) && (dev.GetLen() < 1 || dev.GetLen() > 79))
            Finding("Dev out of range");
        if (port > 65535 || flag > 1)
            Finding("number out of range");
    }
    config.IsSwitchArg(text);
    zString arg0("prog");
    zString* argv[] = {&arg0, &text, &text};
    zString switches, first, second;
    config.SortArgs(3, argv, 1, switches, first, second);
    return 0;
}
