// Every test binary starts the library as a GUI program would (no console),
// so reports go through the box hook, which writes them to standard error
// where death tests can match them.
#include "zucontext.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZuInit(ZU_INIT_NO_CONSOLE, 0x80);
    zuContext->generalTaskMinutes = 0;
    int rc = RUN_ALL_TESTS();
    ZuClose(static_cast<u32>(rc), 0);
    return rc;
}
