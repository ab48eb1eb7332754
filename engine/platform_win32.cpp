// The engine's operating-system calls on Windows: the ANSI functions, since
// path texts are in the system code page.
#include "platform.h"

#include <cstring>
#include <windows.h>

#include "path_text.h"

const char kPathSeparator = '\\';

bool ChangeFolder(const char* path)
{
    return SetCurrentDirectoryA(path) != 0;
}

bool MakeFolder(const char* name)
{
    if (name[0] == '\0')
        return false;
    if (CreateDirectoryA(name, nullptr))
        return true;
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

void TakeEntry(const WIN32_FIND_DATAA& found, ListingEntry& entry)
{
    std::size_t length = std::strlen(found.cFileName);
    entry.tooLong = length >= sizeof entry.name;
    std::memcpy(entry.name, entry.tooLong ? "" : found.cFileName, entry.tooLong ? 1 : length + 1);
    entry.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

bool OpenListing(FolderListing& listing, const char* folder)
{
    char pattern[kPathTextSize] = {};
    if (!AppendText(pattern, sizeof pattern, folder) || !AppendSeparator(pattern, sizeof pattern)
        || !AppendText(pattern, sizeof pattern, "*.*"))
        return false;
    WIN32_FIND_DATAA found;
    HANDLE handle = FindFirstFileA(pattern, &found);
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
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(listing.handle, &found))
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

MoveResult MoveNoReplace(const char* from, const char* to)
{
    // MoveFileA never replaces, and moves a file to another volume itself.
    if (MoveFileA(from, to))
        return MoveResult::kMoved;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return MoveResult::kDestinationExists;
    return MoveResult::kFailed;
}

bool RenameOver(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const char* path)
{
    return DeleteFileA(path) != 0;
}

namespace {

bool Identify(const char* path, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

} // namespace

bool IsSameFile(const char* a, const char* b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return Identify(a, first) && Identify(b, second)
        && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
        && first.nFileIndexHigh == second.nFileIndexHigh
        && first.nFileIndexLow == second.nFileIndexLow;
}

bool SyncFile(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool flushed = FlushFileBuffers(file) != 0;
    return CloseHandle(file) && flushed;
}

bool NativeFolderName(const char* name, char* out, std::size_t size)
{
    // The ANSI calls take the tag's bytes as they are.
    if (std::strlen(name) + 1 > size)
        return false;
    std::strcpy(out, name);
    return true;
}
