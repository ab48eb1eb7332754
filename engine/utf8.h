// UTF-8, checked strictly: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF. Texts are zero-terminated.
#pragma once

#include <cstddef>

// The length of the well-formed sequence at the start of `text`, with its
// code point in `code`; 0 when the bytes there are not one (a zero byte
// included).
std::size_t DecodeUtf8(const char* text, unsigned& code);

bool IsValidUtf8(const char* text);

// Writes `code` (at most U+10FFFF, not a surrogate) as 1 to 4 bytes, with no
// terminator, and returns how many.
std::size_t EncodeUtf8(unsigned code, char out[4]);
