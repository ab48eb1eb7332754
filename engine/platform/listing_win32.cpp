// Folder listings on Windows: each entry as the wide functions give it, its
// name made UTF-8 exactly; names no path can reach again, and device names,
// told apart.

#include "platform.h"

#include <windows.h>

#include "device_names.h"

#include "platform_win32_internal.h"

namespace {

bool HasLoneSurrogate(const wchar_t* name)
{
    for (const wchar_t* c = name; *c != L'\0'; ++c) {
        bool high = *c >= 0xD800 && *c <= 0xDBFF;
        bool low = *c >= 0xDC00 && *c <= 0xDFFF;
        if (low || (high && !(c[1] >= 0xDC00 && c[1] <= 0xDFFF)))
            return true;
        if (high)
            ++c;
    }
    return false;
}

// A name that the system lists but that no path can reach again: a lone
// surrogate has no UTF-8 form, and a path's last dot or space is dropped by
// the system's path rules, so "a.mp3." would open "a.mp3", another file.
// So is a name with U+FFFD in it: the mark a system puts where it could
// not read a name (Wine lists a Linux name that is not UTF-8 so), under
// which it may open that file, or another file so listed, or none.
bool IsUnreachableName(const wchar_t* name)
{
    std::size_t length = std::wcslen(name);
    bool selfOrParent = std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
    bool trailing = length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ');
    bool unread = std::wcschr(name, L'\xFFFD') != nullptr;
    return (trailing && !selfOrParent) || HasLoneSurrogate(name) || unread;
}

void TakeEntry(const WIN32_FIND_DATAW& found, ListingEntry& entry)
{
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link, junction or any other reparse point is neither entered nor
    // opened: it may lead back into the tree or out of it.
    bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.kind = link ? EntryKind::kLink : folder ? EntryKind::kFolder : EntryKind::kFile;
    entry.tooLong = false;
    if (IsUnreachableName(found.cFileName)) {
        // Named for the report only, in a form that is never used as a path.
        entry.kind = EntryKind::kUnreadableName;
        ReadableFromWide(found.cFileName, entry.name, sizeof entry.name);
    } else if (!Utf8FromWide(found.cFileName, entry.name, sizeof entry.name)) {
        entry.tooLong = true;
        entry.name[0] = '\0';
    } else if (IsDeviceName(entry.name)) {
        // A path ending in it would open the device, not this entry.
        entry.kind = EntryKind::kDeviceName;
    }
}

} // namespace

bool OpenListing(FolderListing& listing, const char* folder, bool)
{
    char pattern[kPathTextSize] = {};
    if (!AppendText(pattern, sizeof pattern, folder) || !AppendSeparator(pattern, sizeof pattern)
        || !AppendText(pattern, sizeof pattern, "*.*"))
        return false;
    Wide wide(pattern);
    WIN32_FIND_DATAW found;
    HANDLE handle = wide.ok ? FindFirstFileW(wide.value, &found) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    listing.handle = handle;
    TakeEntry(found, listing.pending);
    listing.havePending = true;
    return true;
}

bool NextEntry(FolderListing& listing, ListingEntry& entry)
{
    if (listing.havePending) {
        entry = listing.pending;
        listing.havePending = false;
        return true;
    }
    WIN32_FIND_DATAW found;
    if (!FindNextFileW(listing.handle, &found))
        return false;
    TakeEntry(found, entry);
    return true;
}

void CloseListing(FolderListing& listing)
{
    if (listing.handle)
        FindClose(listing.handle);
    listing.handle = nullptr;
    listing.havePending = false;
}
