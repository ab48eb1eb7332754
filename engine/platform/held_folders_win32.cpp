// The input folder held on Windows: each source opened only when it is the
// file its listing named below the input, not one a link or junction led
// to; the output folders the Linux build holds, which Windows does not need.

#include "platform.h"

#include <cstring>
#include <string>
#include <windows.h>


#include "platform_win32_internal.h"

namespace {

// Whether the open `file` is `path` below the input folder as its listing
// named it, and not a file that a link or junction at some level led to.
bool ReachedBelowInput(const SourceFolders& folders, HANDLE file, const char* path)
{
    std::size_t length = std::strlen(folders.inputPath);
    if (folders.input == kNoFile || std::strncmp(path, folders.inputPath, length) != 0
        || path[length] == '\0')
        return false;
    std::string expected = folders.inputName;
    expected += '\\';
    const char* below = path + length;
    while (IsPathSeparator(*below))
        ++below;
    for (; *below != '\0'; ++below)
        expected += IsPathSeparator(*below) ? '\\' : *below;
    Wide wanted(expected.c_str());
    wchar_t name[kPathTextSize];
    return wanted.ok && SystemNameOf(file, name, kPathTextSize)
        && CompareStringOrdinal(name, -1, wanted.value, -1, TRUE) == CSTR_EQUAL;
}

// Opens the source `path` for `access` as OpenToRead does (its own handle,
// no final link followed, a disk file only) and checks that it was reached
// below the input folder.
OpenResult OpenSourceFor(const SourceFolders& folders, const char* path, DWORD access, HANDLE& file)
{
    file = INVALID_HANDLE_VALUE;
    Wide wide(path);
    if (!wide.ok)
        return OpenResult::kFailed;
    // Sharing delete lets the job move the file it holds open for its tag
    // read and copy; whatever else renames it meanwhile, the job's checks of
    // the open file's stamp see.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE opened = CreateFileW(wide.value, access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return OpenResult::kFailed;
    FILE_BASIC_INFO basic;
    if (GetFileType(opened) != FILE_TYPE_DISK
        || !GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic)
        || (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        || !ReachedBelowInput(folders, opened, path)) {
        CloseHandle(opened);
        return OpenResult::kNotRegular;
    }
    NoteOpened(opened, path);
    file = opened;
    return OpenResult::kOpened;
}

} // namespace

bool OpenSourceFolders(const char* inputFolder, SourceFolders& folders)
{
    folders = SourceFolders();
    Wide wide(inputFolder);
    if (!wide.ok)
        return false;
    // The input folder itself is the one the user named, junction or not.
    HANDLE input = CreateFileW(wide.value, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    wchar_t name[kPathTextSize];
    if (!SystemNameOf(input, name, kPathTextSize) || !Utf8FromWide(name, folders.inputName, kPathTextSize)) {
        CloseHandle(input);
        return false;
    }
    std::size_t length = std::strlen(folders.inputName);
    if (length > 0 && folders.inputName[length - 1] == '\\')
        folders.inputName[length - 1] = '\0';   // a drive's root is "\"
    folders.input = reinterpret_cast<FileHandle>(input);
    std::strncpy(folders.inputPath, inputFolder, kPathTextSize - 1);
    return true;
}

void CloseSourceFolders(SourceFolders& folders)
{
    if (folders.input != kNoFile)
        CloseHandle(Handle(folders.input));
    folders.input = kNoFile;
}

OpenResult OpenSourceFile(SourceFolders& folders, const char* path, FileHandle& file, FileStamp& stamp)
{
    HANDLE opened;
    OpenResult result = OpenSourceFor(folders, path, GENERIC_READ, opened);
    file = result == OpenResult::kOpened ? reinterpret_cast<FileHandle>(opened) : kNoFile;
    if (result == OpenResult::kOpened && !StampOfFile(file, stamp)) {
        CloseFile(file);
        return OpenResult::kFailed;
    }
    return result;
}

MoveResult MoveSource(SourceFolders& folders, const char* path, const char* to, OutputFolders*)
{
    HANDLE source;
    OpenResult opened = OpenSourceFor(folders, path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, source);
    if (opened != OpenResult::kOpened)
        return opened == OpenResult::kNotRegular ? MoveResult::kSourceChanged : MoveResult::kFailed;
    // Renamed through its own handle, so the file moved is the one checked.
    PlaceResult placed = RenameOpenFile(source, to, false);
    DWORD error = GetLastError();
    FileHandle handle = reinterpret_cast<FileHandle>(source);
    CloseFile(handle);
    SetLastError(error);
    if (placed == PlaceResult::kPlaced)
        return MoveResult::kMoved;
    if (placed == PlaceResult::kTaken)
        return MoveResult::kDestinationExists;
    return error == ERROR_NOT_SAME_DEVICE ? MoveResult::kCrossDevice : MoveResult::kFailed;
}

MoveResult MoveBackToSource(const char* placed, OutputFolders*, const char* source, SourceFolders*)
{
    return MoveNoReplace(placed, source);
}

// Destinations are reached by their paths, as they always were here.
bool OpenOutputFolders(const char*, OutputFolders&)
{
    return false;
}

void CloseOutputFolders(OutputFolders&)
{
}

FolderResult ReachDestinationFolder(OutputFolders&, const char*)
{
    return FolderResult::kReady;
}

RemoveResult RemoveSource(SourceFolders& folders, const char* path, const FileStamp& expected)
{
    HANDLE source;
    if (OpenSourceFor(folders, path, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, source)
        != OpenResult::kOpened)
        return RemoveResult::kChanged;
    FileHandle handle = reinterpret_cast<FileHandle>(source);
    FileStamp now;
    RemoveResult result = RemoveResult::kChanged;
    if (StampOfFile(handle, now) && Unchanged(expected, now)) {
        // Removed through its own handle: the file removed is the one checked.
        FILE_DISPOSITION_INFO disposition = { TRUE };
        result = SetFileInformationByHandle(source, FileDispositionInfo, &disposition, sizeof disposition)
            ? RemoveResult::kRemoved : RemoveResult::kFailed;
    }
    DWORD error = GetLastError();
    CloseFile(handle);
    SetLastError(error);
    return result;
}
