/*
 * Tells junk by name, except that a file name starting with "._" is settled by the file's first
 * four bytes alone. The other names are compared whole, some exactly and some in any ASCII case,
 * but for one folder name known by its prefix.
 */
#include "junk_files.h"

#include <cstring>
#include <initializer_list>

#include "platform.h"

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same letters in any case: Windows writes these names in any case.
bool SameLetters(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    // Equal only when both end together: "desktop.in" stops at its zero byte against the last "i"
    // and fails.
    return *a == *b;
}

bool IsAppleDouble(const char* path)
{
    static const unsigned char kMagic[4] = { 0x00, 0x05, 0x16, 0x07 };
    FileHandle file = kNoFile;
    char first[4] = {};
    // A file that cannot be opened, or gives fewer than four bytes, is not junk, so the scan still
    // queues it.
    bool junk = OpenToRead(path, file) == OpenResult::kOpened
             && ReadFromFile(file, first, sizeof first) == static_cast<long>(sizeof first)
             && std::memcmp(first, kMagic, sizeof kMagic) == 0;
    CloseFile(file);
    return junk;
}

} // namespace

bool IsJunkFile(const char* name, const char* path)
{
    if (name[0] == '.' && name[1] == '_')
        return IsAppleDouble(path);
    for (const char* junk : { ".DS_Store", ".directory" })
        if (std::strcmp(name, junk) == 0)
            return true;
    for (const char* junk : { "Thumbs.db", "ehthumbs.db", "desktop.ini" })
        if (SameLetters(name, junk))
            return true;
    return false;
}

bool IsJunkFolder(const char* name)
{
    for (const char* junk : { ".AppleDouble", "@eaDir", ".Spotlight-V100", ".Trashes",
                              "lost+found" })
        if (std::strcmp(name, junk) == 0)
            return true;
    for (const char* junk : { "$RECYCLE.BIN", "System Volume Information" })
        if (SameLetters(name, junk))
            return true;
    // Whatever follows the hyphen is accepted: ".Trash-1000" matches, a bare ".Trash" does not.
    return std::strncmp(name, ".Trash-", 7) == 0;
}
