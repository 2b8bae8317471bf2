// What the loaders add to a zDuplex channel: whole texts and lines written in
// one time-out mode, and bringing a VOK AT-command interpreter to a known
// state.
#pragma once

#include "zduplex.h"

// Writes the text's bytes; the poll modes 2 and 3 are refused (internal
// report).
void WriteS(zDuplex& channel, const zString& text, u32 mode, u32 ms);
// WriteS, then CR LF in the same mode.
void WriteLn(zDuplex& channel, const zString& text, u32 mode, u32 ms);
// Detects the interpreter, resets it (reset 1: "AT!Z!", else "AT!"), and
// checks its answer to "AT~~". Every failure is fatal as in zDuplex.
void InitModem(zDuplex& channel, u32 reset);
