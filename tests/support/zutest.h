// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

// A report that ends the process: exit code and a regex over what the box
// hook wrote to standard error ("<caption> - <text>").
#define EXPECT_REPORT_EXIT(statement, code, regex)                                                 \
    EXPECT_EXIT(statement, ::testing::ExitedWithCode(code), regex)
