// KdrSim's options for the unit's loader side: the lines it is reached over,
// where it starts, and its faults. Kept apart so the program's own parser
// only asks here first.
#pragma once

#include "simxmodemport.h"
#include "zutypes.h"

#include <string>

extern const char kSimXmodemUsage[];

// Looks at argv[i]: 1 when it is one of these options (i then stands on its
// last argument, the value when it has one), 0 when it is not, -1 when its
// value is missing or out of range (why says so).
int SimXmodemOption(int argc, char** argv, int& i, SimXmodemPortConfig& config, std::string& why);

// An option's number: decimal, 0x hex or 0 octal, starting with a digit
// (strtoull alone would take " -1" for a large one) and nothing after it.
bool SimOptionNumber(const char* text, u64& out);

// A line was asked for, so the loader side runs.
bool SimXmodemWanted(const SimXmodemPortConfig& config);
