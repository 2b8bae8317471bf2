// Small text and console helpers of the loaders: signed numbers with fill,
// padding, repeats, tab expansion, tokens, hexadecimal bytes and words, and
// the one-character writer.
#pragma once

#include "zstring.h"
#include "zutypes.h"

// Signed decimal. width > 0 fills with '0' up to width, the '-' in front of
// the zeros; width < 0 fills with blanks up to -width, the '-' next to the
// digits; the sign counts in the width; 0 no fill. Every i32 is safe,
// INT32_MIN included.
zString zIntStr(i32 value, i32 width);
// text padded on the right with c up to width (never cut).
zString zPadStr(const zString& text, u32 width, char c);
zString zRepeatChr(char c, u32 count);
// Each tab replaced by blanks up to the next column that is a multiple of n;
// n 0 counts as 1 (a tab becomes one blank).
zString zExpandTabs(const zString& text, u32 n);
// A null pointer gives an empty text.
zString zStrOrEmpty(const char* text);
// The next token of text from position (moved past its separator, or past
// the end when none follows); empty at or past the end. A blank separator
// skips leading blanks. The token is trimmed of blanks and tabs.
zString zNextToken(const zString& text, char separator, u32& position);
// Two upper-case hex digits of the low byte; exactly four of the low word.
zString zByteHex(u32 value);
zString zWordHex(u32 value);
// One character to standard output, repeated until it is out.
void zPutStdOutChr(char c);
