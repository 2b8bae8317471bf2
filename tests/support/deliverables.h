// The folder the system's deliverables are built into (build/bin/, with a
// closing separator). Test programs build elsewhere and load the FT
// libraries from here; CMake passes the folder in.
#pragma once

#include <string>

std::string DeliverablesDir();
