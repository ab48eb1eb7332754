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

// Writes the bytes of `text`, read as Windows-1252 (as a Western Windows
// system reads them), as UTF-8 into `out` (`size` bytes, zero-terminated).
// The five bytes that code page leaves unassigned stay the C1 code points of
// the same value, as Windows itself reads them. False when the result would
// not fit; `out` is then unspecified.
bool Windows1252ToUtf8(const char* text, char* out, std::size_t size);
