// libFuzzer target for the manager's reading of Loader.Err: arbitrary bytes
// as a loader's standard error, fed whole and in pieces whose sizes the
// input's first byte chooses. Nothing here may report; a crash, a report,
// a status that depends on how the bytes were split, a progress beyond 100
// or a failure that goes away is a finding.
#include "loadererrparser.h"
#include "zucontext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

const char kL[] = "Loading Segment 1 of 2 (OS)...";
const char kQ[] = "Segment 1/2 load: Waiting for KDR request...";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* input, size_t size)
{
    if (size == 0)
        return 0;
    const u32 piece = 1 + input[0] % 17;
    const u8* bytes = input + 1;
    const u32 n = static_cast<u32>(size - 1);
    // The setup-mode entry runs have no texts at all.
    const bool texts = (input[0] & 0x80) == 0;

    TLoaderErrParser whole(nullptr, texts ? kQ : nullptr, texts ? kL : nullptr);
    whole.Feed(bytes, n);
    whole.Finish();

    TLoaderErrParser split(nullptr, texts ? kQ : nullptr, texts ? kL : nullptr);
    bool failed = false;
    for (u32 at = 0; at < n; at += piece) {
        split.Feed(bytes + at, n - at < piece ? n - at : piece);
        if (failed && !split.Failed())
            Finding("a failure went away");
        failed = split.Failed();
        if (split.Progress() > 100)
            Finding("progress beyond 100");
    }
    split.Finish();

    if (whole.Status() != split.Status() || whole.Progress() != split.Progress() ||
        whole.Failed() != split.Failed())
        Finding("the outcome depends on how the bytes were split");
    if (whole.Status().GetLen() > TLoaderErrParser::kMaxText + 64)
        Finding("status beyond its bound");
    if (whole.Failed() && std::strncmp(whole.Status().GetPtr(), "Error: ", 7) != 0)
        Finding("a failure without an Error status");
    return 0;
}
