/*
 * Builds and tests path text in buffers of fixed size, returning false when a result does not fit.
 * Names for hidden copies are built and recognised from one prefix and suffix, so a change to
 * either alters both sides together.
 */
#include "path_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform.h"

bool AppendText(char* text, std::size_t size, const char* tail)
{
    std::size_t used = std::strlen(text);
    std::size_t extra = std::strlen(tail);
    // The extra 1 is the terminator. Refusing before the copy leaves `text` as it was.
    if (used + extra + 1 > size)
        return false;
    std::memcpy(text + used, tail, extra + 1);
    return true;
}

bool PathFits(const char* path, std::size_t bytes)
{
    // Two limits apply: the bytes our buffers hold, and the length as the system counts it, which
    // can be smaller than the byte count.
    return bytes <= static_cast<std::size_t>(kPathTextSize - 2) && PathLength(path, bytes) <= kMaxPathLength;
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
    if (number == 1) {
        out[0] = '\0';
        return AppendText(out, size, path);
    }
    const char* name = FileNameOf(path);
    const char* dot = std::strrchr(name, '.');
    // With no dot, or only a leading one, the number goes at the end: "a/b.mp3" becomes "a/b
    // (2).mp3", but ".mp3" becomes ".mp3 (2)". Searching from `name` keeps a dot in a folder's
    // name from being taken for the extension.
    if (!dot || dot == name)
        dot = name + std::strlen(name);
    int length = std::snprintf(out, size, "%.*s (%d)%s", static_cast<int>(dot - path), path,
                               number, dot);
    // snprintf returns the length it needed, so a value of `size` or more means the text in `out`
    // was cut.
    return length > 0 && static_cast<std::size_t>(length) < size
        && PathFits(out, static_cast<std::size_t>(length));
}

namespace {

constexpr char kHiddenPrefix[] = ".vellorin-";
constexpr char kHiddenSuffix[] = ".part";
constexpr std::size_t kHiddenPrefixLength = sizeof kHiddenPrefix - 1;
constexpr std::size_t kHiddenSuffixLength = sizeof kHiddenSuffix - 1;

} // namespace

std::size_t HiddenCopyNameLength(std::size_t digits)
{
    return kHiddenPrefixLength + digits + kHiddenSuffixLength;
}

bool HiddenCopyName(const char* destination, const char* digits, char* out, std::size_t size)
{
    std::size_t folderLength = static_cast<std::size_t>(FileNameOf(destination) - destination);
    // For "music/a.mp3" and digits "1f" this is 6 + 17 = 23, the length of
    // "music/.vellorin-1f.part".
    std::size_t length = folderLength + HiddenCopyNameLength(std::strlen(digits));
    // Beside a destination that fits, a hidden name may pass the system's
    // length: the platform reaches it by a form of path without that limit.
    if (length + 1 > size || length > static_cast<std::size_t>(kPathTextSize - 2))
        return false;
    std::memcpy(out, destination, folderLength);
    out[folderLength] = '\0';
    return AppendText(out, size, kHiddenPrefix) && AppendText(out, size, digits)
        && AppendText(out, size, kHiddenSuffix);
}

bool IsAnyHiddenCopyName(const char* name)
{
    return IsHiddenCopyName(name, kWindowsHiddenDigits) || IsHiddenCopyName(name, kLinuxHiddenDigits);
}

bool IsHiddenCopyName(const char* name, std::size_t digits)
{
    // The length is compared first, so the suffix offset below stays inside `name`.
    if (std::strlen(name) != HiddenCopyNameLength(digits)
        || std::strncmp(name, kHiddenPrefix, kHiddenPrefixLength) != 0
        || std::strcmp(name + kHiddenPrefixLength + digits, kHiddenSuffix) != 0)
        return false;
    for (std::size_t i = 0; i < digits; ++i) {
        // Hex digits of either case pass; the cast is needed because isxdigit is undefined for
        // negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(name[kHiddenPrefixLength + i])))
            return false;
    }
    return true;
}
