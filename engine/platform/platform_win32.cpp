// The engine's operating-system calls on Windows. The engine's texts are
// UTF-8 and every name goes to the system through the wide functions,
// converted exactly (wide_text_win32.h): the ANSI functions would pass names
// through the code page's "best fit", where a fullwidth backslash becomes a
// real one and a character the code page lacks becomes another name.
#include "platform.h"

#include <cstring>
#include <string>
#include <windows.h>
#include <winternl.h>

#include "platform_win32_internal.h"

const char kPathSeparator = '\\';
const bool kOneListingAFolder = false;
const bool kRenameKeepsTimes = true;

bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}


bool ChangeFolder(const char* path)
{
    Wide wide(path);
    if (!wide.ok)
        return false;
    wchar_t current[MAX_PATH + 1];
    DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, current);
    std::size_t wanted = std::wcslen(wide.value);
    if (wanted > 3 && wide.value[wanted - 1] == L'\\')
        --wanted;   // the folder text's final separator, which the current folder lacks
    if (length > 0 && length <= MAX_PATH && length == wanted
        && std::wcsncmp(current, wide.value, wanted) == 0)
        return true;
    return SetCurrentDirectoryW(wide.value) != 0;
}

bool CurrentFolder(char* path, std::size_t size)
{
    wchar_t wide[MAX_PATH + 1];
    DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, wide);
    return length > 0 && length <= MAX_PATH && Utf8FromWide(wide, path, size);
}

namespace {

// MakeFolder, saying whether this call created the folder.
FolderResult MakeFolderTelling(const char* name, bool* made)
{
    if (made)
        *made = false;
    Wide wide(name);
    if (name[0] == '\0' || !wide.ok)
        return FolderResult::kFailed;
    if (CreateDirectoryW(wide.value, nullptr)) {
        if (made)
            *made = true;
        return FolderResult::kReady;
    }
    DWORD attributes = GetFileAttributesW(wide.value);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FolderResult::kFailed;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FolderResult::kIsLink
                                                       : FolderResult::kReady;
}

} // namespace

FolderResult MakeFolder(const char* name)
{
    return MakeFolderTelling(name, nullptr);
}

bool EnterFolder(const char* folder)
{
    return ChangeFolder(folder);
}

FolderResult MakeFolderInside(const char*, const char* name, bool* made)
{
    return MakeFolderTelling(name, made);
}

bool RemoveEmptyFolderInside(const char* outputFolder, const char* name)
{
    // Relative to the output folder made current, as it was made. Opened
    // itself, not what a junction in its place leads to, and removed
    // through that handle only if it is a real folder; the system refuses
    // to remove one that is not empty.
    Wide wide(name);
    if (!wide.ok || name[0] == '\0' || !EnterFolder(outputFolder))
        return false;
    HANDLE folder = CreateFileW(wide.value, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_DISPOSITION_INFO disposition = { TRUE };
    bool removed = GetFileInformationByHandle(folder, &info)
        && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && SetFileInformationByHandle(folder, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(folder);
    return removed;
}


bool StampOfFile(FileHandle file, FileStamp& stamp)
{
    FILE_INTERNAL_INFORMATION index;
    IO_STATUS_BLOCK status;
    if (!SizeAndTimesOfFile(file, stamp) || !VolumeSerialOf(Handle(file), stamp.device)
        || NtQueryInformationFile(Handle(file), &status, &index, sizeof index, FileInternalInformation) != 0)
        return false;
    stamp.inode = static_cast<std::uint64_t>(index.IndexNumber.QuadPart);
    return true;
}

bool SizeAndTimesOfFile(FileHandle file, FileStamp& stamp)
{
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(Handle(file), FileStandardInfo, &standard, sizeof standard)
        || !GetFileInformationByHandleEx(Handle(file), FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    stamp.modifiedNs = NanosecondsOf(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart));
    stamp.changedNs = NanosecondsOf(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart));
    return true;
}

bool StampOfPath(const char* path, FileStamp& stamp, OutputFolders*)
{
    Wide wide(path);
    if (!wide.ok)
        return false;
    HANDLE file = CreateFileW(wide.value, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    NoteOpened(file, path);
    FileHandle handle = reinterpret_cast<FileHandle>(file);
    bool known = StampOfFile(handle, stamp);
    CloseFile(handle);
    return known;
}

OpenResult OpenToRead(const char* path, FileHandle& file)
{
    file = kNoFile;
    Wide wide(path);
    if (!wide.ok)
        return OpenResult::kFailed;
    // A link put in the file's place after the scan is opened as itself, not
    // followed, and then refused: only the file that was listed is read.
    HANDLE opened = CreateFileW(wide.value, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return OpenResult::kFailed;
    FILE_BASIC_INFO basic;
    if (GetFileType(opened) != FILE_TYPE_DISK
        || !GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic)
        || (basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(opened);
        return OpenResult::kNotRegular;
    }
    NoteOpened(opened, path);
    file = reinterpret_cast<FileHandle>(opened);
    return OpenResult::kOpened;
}

OpenResult OpenToReadWithStamp(const char* path, FileHandle& file, FileStamp& stamp)
{
    OpenResult result = OpenToRead(path, file);
    if (result == OpenResult::kOpened && !StampOfFile(file, stamp)) {
        CloseFile(file);
        return OpenResult::kFailed;
    }
    return result;
}

long ReadFromFileAt(FileHandle file, std::uint64_t offset, char* buffer, std::size_t length)
{
    LARGE_INTEGER none = {}, position;
    if (!SetFilePointerEx(Handle(file), none, &position, FILE_CURRENT) || !SeekFile(file, offset))
        return -1;
    long got = ReadFromFile(file, buffer, length);
    return SetFilePointerEx(Handle(file), position, nullptr, FILE_BEGIN) ? got : -1;
}

bool SeekFile(FileHandle file, std::uint64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) != 0;
}

long ReadFromFile(FileHandle file, char* buffer, std::size_t length)
{
    DWORD got = 0;
    if (!ReadFile(Handle(file), buffer, static_cast<DWORD>(length), &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

bool WriteToFile(FileHandle file, const char* buffer, std::size_t length)
{
    while (length > 0) {
        DWORD put = 0;
        if (!WriteFile(Handle(file), buffer, static_cast<DWORD>(length), &put, nullptr) || put == 0)
            return false;
        buffer += put;
        length -= put;
    }
    return true;
}

long CopyInSystem(FileHandle, FileHandle, std::size_t)
{
    // Every block goes through the transfer buffer: one read and one write.
    return kNotInSystem;
}

bool CloneWholeFile(FileHandle, FileHandle, std::uint64_t)
{
    return false;
}

bool HasHoles(FileHandle, std::uint64_t)
{
    return false;   // every byte is copied, as the program always has
}

bool DataAfter(FileHandle, std::uint64_t, std::uint64_t&, std::uint64_t&)
{
    return false;
}

bool SetFileSize(FileHandle, std::uint64_t)
{
    return false;
}

bool SyncFile(FileHandle file)
{
    return FlushFileBuffers(Handle(file)) != 0;
}

bool SyncFileSystemOf(FileHandle)
{
    return false;
}

int FilesToHoldForOneFlush()
{
    return 4096;   // handles are not counted out as descriptors are
}


bool SyncFolderOf(const char* path, OutputFolders*)
{
    char folder[kPathTextSize] = {};
    const char* name = FileNameOf(path);
    std::size_t length = static_cast<std::size_t>(name - path);
    if (length == 0 || length >= sizeof folder)
        return false;
    std::memcpy(folder, path, length);
    Wide wide(folder);
    if (!wide.ok)
        return false;
    HANDLE opened = CreateFileW(wide.value, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A folder the user may not open for writing keeps its names as the
    // file system's own journal does (NTFS): nothing more can be asked.
    if (opened == INVALID_HANDLE_VALUE)
        return true;
    bool flushed = FlushFileBuffers(opened) != 0 || GetLastError() == ERROR_INVALID_FUNCTION;
    CloseHandle(opened);
    return flushed;
}

bool CloseFile(FileHandle& file)
{
    bool closed = true;
    if (file != kNoFile) {
        NoteClosed(Handle(file));
        closed = CloseHandle(Handle(file)) != 0;
    }
    file = kNoFile;
    return closed;
}

bool IsSameFile(const char* a, const char* b)
{
    FileStamp first, second;
    return StampOfPath(a, first) && StampOfPath(b, second) && SameIdentity(first, second);
}

bool NativeFolderName(const char* name, char* out, std::size_t size)
{
    // The tag's bytes are text in the system's own code page, whatever the
    // program's is: Windows-1252 on a Western system, 932 on a Japanese one.
    // Asked once a run: it does not change, and each ask reads the registry.
    static const UINT codePage = [] {
        DWORD number = 0;
        return GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                              reinterpret_cast<LPWSTR>(&number), sizeof number / sizeof(wchar_t))
               && number != 0 ? static_cast<UINT>(number) : CP_ACP;
    }();
    std::size_t length = std::strlen(name);
    // A 30-byte field may end inside a two-byte character: its lone first
    // byte is dropped rather than read as some other character.
    std::size_t whole = 0;
    for (std::size_t at = 0; at < length; ) {
        std::size_t step = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(name[at])) ? 2 : 1;
        if (at + step > length)
            break;
        at += step;
        whole = at;
    }
    if (whole == 0) {
        if (size == 0)
            return false;
        out[0] = '\0';
        return true;
    }
    wchar_t wide[kPathTextSize];
    int units = MultiByteToWideChar(codePage, 0, name, static_cast<int>(whole), wide, kPathTextSize - 1);
    if (units <= 0)
        return false;
    wide[units] = L'\0';
    return Utf8FromWide(wide, out, size);
}

bool SetModifiedTime(FileHandle file, std::int64_t modifiedNs)
{
    FILETIME time;
    std::uint64_t ticks = static_cast<std::uint64_t>(modifiedNs / 100 + 116444736000000000LL);
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return SetFileTime(Handle(file), nullptr, nullptr, &time) != 0;
}

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}

void DescribeSystemError(int code, char* text, std::size_t size)
{
    // The wide text, made UTF-8 as every text of the engine: the ANSI one
    // is in the system's code page ("Datentr\xe4ger voll." on a German
    // system), which no UTF-8 reader takes.
    wchar_t wide[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, wide,
                                  static_cast<DWORD>(sizeof wide / sizeof wide[0]), nullptr);
    // The system's texts end in a line break.
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' '))
        wide[--length] = L'\0';
    if (length == 0 || !Utf8FromWide(wide, text, size))
        std::snprintf(text, size, "error %d", code);
}
