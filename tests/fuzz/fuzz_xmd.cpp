// libFuzzer target for the firmware image reader: arbitrary bytes as an
// .xmd file, walked to modules 0 to 3, each found module's area decoded and
// shown. Nothing here may report; any report that ends the process, crash
// or broken invariant is a finding.
#include "xcfgimage.h"
#include "zucontext.h"
#include "zureport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

[[noreturn]] void Finding(const char* what, unsigned long long a = 0)
{
    std::fprintf(stderr, "finding: %s (%llu)\n", what, a);
    std::abort();
}

std::string path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    const char* tmp = getenv("TMPDIR");
    path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-xmd-" + std::to_string(getpid()) + ".xmd";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(input, 1, size, f) != size)
        Finding("could not write the image");
    std::fclose(f);
    {
        zFile image(path.c_str(), zfRead);
        for (u32 wanted = 0; wanted < 4; ++wanted) {
            u64 start = 0, moduleSize = 0;
            u32 failed = 0;
            if (!XCfgFindModule(image, wanted, start, moduleSize, failed)) {
                if (failed > wanted)
                    Finding("walk failed past the wanted module", failed);
                continue;
            }
            if (image.Position() != start)
                Finding("file not left at the module start", start);
            zString tag = XCfgFind(image, start);
            XCfgArea area;
            if (tag.GetLen() == 0 || tag.GetLen() > kXCfgTagSize || !XCfgReadArea(image, area))
                Finding("found module without its area", start);
            if (area.moduleSize != moduleSize)
                Finding("module size not the area's", moduleSize);
            zString text = XCfgShowText(tag, area);
            if (text.GetLen() == 0)
                Finding("empty display");
        }
    }
    unlink(path.c_str());
    return 0;
}
