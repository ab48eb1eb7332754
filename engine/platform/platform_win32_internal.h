// What the Windows platform files (platform_win32.cpp, listing_win32.cpp,
// volumes_win32.cpp, copies_win32.cpp, held_folders_win32.cpp) share among
// themselves, and no one else.
#pragma once

#include <cstdint>
#include <cwchar>
#include <windows.h>

#include "platform.h"
#include "wide_text_win32.h"

// A path text as the wide functions take it. A path text's UTF-8 bytes are
// never fewer than its UTF-16 units, so every path text fits; `ok` is false
// only for a text that is not UTF-8, which then reaches no system call.
struct Wide {
    explicit Wide(const char* text) : ok(WideFromUtf8(text, value, kPathTextSize)) {}
    wchar_t value[kPathTextSize];
    bool ok;
};

// A path of MAX_PATH units or more in the form the wide functions take
// without that limit ("\\?\C:\...", "\\?\UNC\server\..."): a hidden copy's
// name and the sweep's pattern beside a destination that fits may need it.
// Shorter paths stay as they are.
struct SystemPath {
    explicit SystemPath(const char* text) : ok(false)
    {
        Wide wide(text);
        if (!wide.ok)
            return;
        if (std::wcslen(wide.value) < MAX_PATH) {
            ok = true;
            std::wcscpy(value, wide.value);
            return;
        }
        wchar_t full[kPathTextSize];
        DWORD length = GetFullPathNameW(wide.value, kPathTextSize, full, nullptr);
        if (length == 0 || length >= kPathTextSize)
            return;
        bool unc = full[0] == L'\\' && full[1] == L'\\';
        const wchar_t* prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
        std::size_t prefixLength = std::wcslen(prefix);
        if (prefixLength + length + 1 > sizeof value / sizeof value[0])
            return;
        std::wcscpy(value, prefix);
        std::wcscpy(value + prefixLength, full + (unc ? 2 : 0));
        ok = true;
    }
    wchar_t value[kPathTextSize + 8];
    bool ok;
};

inline HANDLE Handle(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
inline std::int64_t NanosecondsOf(std::uint64_t ticks)
{
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

// The volume serial of every file identity (volumes_win32.cpp): a file
// opened at `path` is noted, so its serial can be taken from its folder's.
void NoteOpened(HANDLE file, const char* path);
void NoteClosed(HANDLE file);
bool VolumeSerialOf(HANDLE file, std::uint64_t& serial);

// Gives the open copy the name `destination` through its own handle: the
// file renamed is the one this job wrote, whatever carries its hidden name
// now, and only the destination's name is looked up. Without `replace` a
// file of that name, in any case, is never replaced.
PlaceResult RenameOpenFile(HANDLE file, const char* destination, bool replace);

// The name the system gives for an open handle, its volume left out
// ("\Music\Artist\song.mp3"); it names the folders as they are, so a level
// that was a junction or a link names where it led.
bool SystemNameOf(HANDLE file, wchar_t* name, std::size_t count);
