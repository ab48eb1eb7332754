// The Windows build's one way between the engine's texts (UTF-8) and the
// system's (UTF-16). Every name goes to and comes from the wide functions
// through these two, and neither ever changes a character: a text that
// cannot be converted exactly is refused, never replaced by a look-alike.
#pragma once

#include <cstddef>

// `text` (UTF-8) into `out` (`count` wide characters, terminator included).
// False when `text` is not valid UTF-8 or would not fit.
bool WideFromUtf8(const char* text, wchar_t* out, std::size_t count);

// `text` (UTF-16) into `out` (`size` bytes, terminator included). False when
// `text` holds a lone surrogate, which no UTF-8 text can carry, or would not
// fit.
bool Utf8FromWide(const wchar_t* text, char* out, std::size_t size);

// The same, for showing a text only: a lone surrogate becomes U+FFFD, and a
// text too long is cut at a whole character. Never for a name that goes back
// to the system.
void ReadableFromWide(const wchar_t* text, char* out, std::size_t size);
