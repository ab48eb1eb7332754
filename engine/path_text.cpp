/*
 * Builds and takes apart paths in fixed buffers, where a result that does not fit is reported by
 * false.
 */
#include "path_text.h"

#include <cstdio>
#include <cstring>

#include "platform.h"

bool AppendText(char* text, std::size_t size, const char* tail)
{
    std::size_t used = std::strlen(text);
    std::size_t extra = std::strlen(tail);
    // The 1 is the terminator: 3 bytes and a tail of 4 need a buffer of 8.
    if (used + extra + 1 > size)
        return false;
    std::memcpy(text + used, tail, extra + 1);
    return true;
}

bool EndsInSeparator(const char* text)
{
    std::size_t length = std::strlen(text);
    return length > 0 && IsPathSeparator(text[length - 1]);
}

bool AppendSeparator(char* text, std::size_t size)
{
    if (EndsInSeparator(text))
        return true;
    const char separator[2] = { kPathSeparator, '\0' };
    return AppendText(text, size, separator);
}

// Returns a pointer into `path`, at its terminator when the path ends in a separator.
const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (IsPathSeparator(*p))
            name = p + 1;
    }
    return name;
}

bool NumberedName(const char* path, int number, char* out, std::size_t size)
{
    const char* name = FileNameOf(path);
    // Searched from the file name on, so a folder's dot does not count: "a.b/c" and 2 give "a.b/c
    // (2)".
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name)
        dot = name + std::strlen(name);
    int length = std::snprintf(out, size, "%.*s (%d)%s", static_cast<int>(dot - path), path,
                               number, dot);
    // snprintf returns the length the whole text needs, so a value of `size` or more means it was
    // cut.
    return length > 0 && static_cast<std::size_t>(length) < size
        && length <= kMaxPathLength;
}
