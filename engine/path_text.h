// Path texts: 8-bit, zero-terminated, UTF-8 on Windows (the platform file
// converts them exactly at each system call) and as the file system gives
// them elsewhere.
//
// The program keeps paths in fixed buffers. On Windows they are 261 bytes,
// and a path that passes through the file queue or becomes a destination
// holds at most 259 characters (MAX_PATH); elsewhere they are PATH_MAX long.
// The build sets the size for the platform. A path that would not fit is
// never cut: the file it names is left where it is.
#pragma once

#include <cstddef>

constexpr int kPathTextSize = VELLORIN_PATH_TEXT_SIZE;   // characters plus terminator
constexpr int kMaxPathLength = kPathTextSize - 2;       // longest path the queue and the job carry

// Appends `tail` to the zero-terminated `text` held in a buffer of `size`
// bytes. Returns false and leaves `text` unchanged when the result would not
// fit, so a path is never shortened.
bool AppendText(char* text, std::size_t size, const char* tail);

// Appends the platform's separator unless `text` already ends in one of the
// two separators. Same contract as AppendText.
bool AppendSeparator(char* text, std::size_t size);

// True when the last character of `text` is a path separator.
bool EndsInSeparator(const char* text);

// The text after the last path separator of `path`.
const char* FileNameOf(const char* path);

// `path` with " (number)" before the extension of its file name:
// "a/b.mp3" and 2 give "a/b (2).mp3"; a name without extension, or one whose
// only dot leads it, takes the number at its end; 1 gives `path` itself.
// False when it would not fit.
bool NumberedName(const char* path, int number, char* out, std::size_t size);

// The hidden name a copy in the making takes beside `destination`:
// ".vellorin-", `digits` (hex digits), ".part", in the destination's folder.
// False when it would not fit `size` or a path text.
bool HiddenCopyName(const char* destination, const char* digits, char* out, std::size_t size);

// Whether the bare file name `name` is such a name, with `digits` hex digits.
bool IsHiddenCopyName(const char* name, std::size_t digits);

// How long such a name is.
std::size_t HiddenCopyNameLength(std::size_t digits);
