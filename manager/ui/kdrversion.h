// The program's title and its version text: the one place a version lives.
#pragma once

// The version text.
inline constexpr char kVersionText[] = "V1.21";
// "KDR Manager " and the version: the program's name in reports, the
// application title, the main window's caption and every message box's.
inline constexpr char kProgramTitle[] = "KDR Manager V1.21";
