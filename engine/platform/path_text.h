// Path texts: 8-bit, zero-terminated, UTF-8 on Windows (the platform file
// converts them exactly at each system call) and as the file system gives
// them elsewhere.
//
// The program keeps paths in fixed buffers. A path that passes through the
// file queue or becomes a destination is at most kMaxPathLength long as the
// system counts it: on Windows 259 UTF-16 units (MAX_PATH), whatever its
// UTF-8 takes, elsewhere PATH_MAX bytes. The build sets both for the
// platform. A path that would not fit is never cut: the file it names is
// left where it is.
#pragma once

#include <cstddef>

constexpr int kPathTextSize = VELLORIN_PATH_TEXT_SIZE;   // bytes, terminator included
constexpr int kMaxPathLength = VELLORIN_PATH_LENGTH;    // longest path the queue and the job carry

// The length of a path as the system counts it (UTF-16 units on Windows,
// bytes elsewhere), and whether a path of `bytes` bytes is one the job may
// carry: within kMaxPathLength so counted, and with room to spare in a path
// text for a separator.
std::size_t PathLength(const char* path, std::size_t bytes);
bool PathFits(const char* path, std::size_t bytes);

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

// The digits of the two builds' hidden names (the Windows program's are
// short, for its path limit), and whether `name` is a hidden name of either:
// a file of such a name in a tree may be a copy a killed job left, and a
// later job's sweep could take it for its own.
constexpr std::size_t kWindowsHiddenDigits = 8;
constexpr std::size_t kLinuxHiddenDigits = 20;
bool IsAnyHiddenCopyName(const char* name);

// How long such a name is.
std::size_t HiddenCopyNameLength(std::size_t digits);
