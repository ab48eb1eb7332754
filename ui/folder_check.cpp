#include "folder_check.h"

#include <cstring>
#include <string>
#include <windows.h>

#include "path_text.h"
#include "platform.h"
#include "wide_text_win32.h"

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where the first name of a UNC path (the server or the share) ends, or
// nullptr when it is empty.
const char* SkipName(const char* text)
{
    const char* end = text;
    while (*end && !IsSeparator(*end))
        ++end;
    return end == text ? nullptr : end;
}

// The length of the root that cannot be created: "X:\" or "\\server\share\".
// 0 when the text has none.
std::size_t RootLength(const char* text)
{
    if (IsDriveLetter(text[0]) && text[1] == ':' && IsSeparator(text[2]))
        return 3;
    if (!IsSeparator(text[0]) || !IsSeparator(text[1]))
        return 0;
    const char* server = SkipName(text + 2);
    if (!server || !IsSeparator(*server))
        return 0;
    const char* share = SkipName(server + 1);
    if (!share)
        return 0;
    return static_cast<std::size_t>(share - text) + (*share ? 1 : 0);
}

bool IsFolder(const char* path)
{
    wchar_t wide[kPathTextSize];
    if (!WideFromUtf8(path, wide, kPathTextSize))
        return false;
    DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Below(const std::wstring& folder, const wchar_t* name)
{
    bool separated = !folder.empty() && (folder.back() == L'\\' || folder.back() == L'/');
    return folder + (separated ? L"" : L"\\") + name;
}

// Whether the folder `wide` holds anything but empty folders: a file, a
// link, anything the scan would take or name.
bool HoldsAnything(const std::wstring& wide)
{
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(Below(wide, L"*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    bool holds = false;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                   && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        holds = !folder || HoldsAnything(Below(wide, name.c_str()));
    } while (!holds && FindNextFileW(listing, &found));
    FindClose(listing);
    return holds;
}

} // namespace

bool IsAbsoluteFolderText(const char* text)
{
    return RootLength(text) != 0;
}

bool MakeFolderWithParents(const char* path)
{
    std::size_t root = RootLength(path);
    std::size_t length = std::strlen(path);
    if (root == 0 || length >= kPathTextSize)
        return false;
    char prefix[kPathTextSize] = {};
    std::memcpy(prefix, path, length);
    // Each folder from the top down; one that is already there fails harmlessly.
    for (std::size_t at = root; at <= length; ++at) {
        if (at < length && !IsSeparator(path[at]))
            continue;
        if (IsSeparator(path[at - 1]))
            continue;   // a doubled separator or the root's own
        prefix[at] = '\0';
        MakeFolder(prefix);
        prefix[at] = path[at];
    }
    return IsFolder(path);
}

const char* FolderProblemOf(const char* inputFolder, const char* outputFolder)
{
    if (!IsAbsoluteFolderText(inputFolder))
        return "Input Folder: not an absolute path";
    if (!IsAbsoluteFolderText(outputFolder))
        return "Output Folder: not an absolute path";
    wchar_t wide[kPathTextSize];
    DWORD attributes = WideFromUtf8(inputFolder, wide, kPathTextSize) ? GetFileAttributesW(wide)
                                                                      : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "Input Folder: not found";
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "Input Folder: not a folder";
    if (HoldsAnything(wide) && !MakeFolderWithParents(outputFolder))
        return "Output Folder: could not be made";
    return nullptr;
}

bool FoldersReadyForJob(const char* inputFolder, const char* outputFolder)
{
    return FolderProblemOf(inputFolder, outputFolder) == nullptr;
}
