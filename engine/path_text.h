// Path texts: 8-bit, zero-terminated, in the system code page.
//
// The program keeps paths in fixed buffers of 261 bytes. A path that passes
// through the file queue or becomes a destination holds at most 259
// characters. A path that would not fit is never cut: the file it names is
// left where it is.
#pragma once

#include <cstddef>

constexpr int kPathTextSize = 261;     // 260 characters plus terminator
constexpr int kMaxPathLength = 259;    // longest path the queue and the job carry

// Appends `tail` to the zero-terminated `text` held in a buffer of `size`
// bytes. Returns false and leaves `text` unchanged when the result would not
// fit, so a path is never shortened.
bool AppendText(char* text, std::size_t size, const char* tail);

// Appends the platform's separator unless `text` already ends in one of the
// two separators. Same contract as AppendText.
bool AppendSeparator(char* text, std::size_t size);

// True when the last character of `text` is '\\' or '/'.
bool EndsInSeparator(const char* text);

// The text after the last backslash or forward slash of `path`.
const char* FileNameOf(const char* path);
