// The engine's operating-system calls on Windows: the ANSI functions, since
// path texts are in the system code page.
#include "platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <windows.h>

const char kPathSeparator = '\\';

bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool ChangeFolder(const char* path)
{
    return SetCurrentDirectoryA(path) != 0;
}

bool CurrentFolder(char* path, std::size_t size)
{
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), path);
    return length > 0 && length < size;
}

FolderResult MakeFolder(const char* name)
{
    if (name[0] == '\0')
        return FolderResult::kFailed;
    if (CreateDirectoryA(name, nullptr))
        return FolderResult::kReady;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FolderResult::kFailed;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FolderResult::kIsLink
                                                       : FolderResult::kReady;
}

namespace {

void TakeEntry(const WIN32_FIND_DATAA& found, ListingEntry& entry)
{
    std::size_t length = std::strlen(found.cFileName);
    entry.tooLong = length >= sizeof entry.name;
    std::memcpy(entry.name, entry.tooLong ? "" : found.cFileName, entry.tooLong ? 1 : length + 1);
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder junction or folder link is not entered: it may lead back into
    // the tree or out of it.
    bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.kind = !folder ? EntryKind::kFile : link ? EntryKind::kLink : EntryKind::kFolder;
}

} // namespace

bool OpenListing(FolderListing& listing, const char* folder, bool)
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

namespace {

HANDLE Handle(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
std::int64_t NanosecondsOf(std::uint64_t ticks)
{
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

void StampOfInformation(const BY_HANDLE_FILE_INFORMATION& info, FileStamp& stamp)
{
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    std::uint64_t ticks = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32)
                        | info.ftLastWriteTime.dwLowDateTime;
    stamp.modifiedNs = NanosecondsOf(ticks);
}

} // namespace

bool SameIdentity(const FileStamp& a, const FileStamp& b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool Unchanged(const FileStamp& a, const FileStamp& b)
{
    return SameIdentity(a, b) && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

bool StampOfFile(FileHandle file, FileStamp& stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle(file), &info))
        return false;
    StampOfInformation(info, stamp);
    // The change time moves on a rename too, unlike the creation time.
    FILE_BASIC_INFO basic;
    stamp.changedNs = GetFileInformationByHandleEx(Handle(file), FileBasicInfo, &basic, sizeof basic)
        ? NanosecondsOf(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)) : stamp.modifiedNs;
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

bool StampOfPath(const char* path, FileStamp& stamp)
{
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FileHandle handle = reinterpret_cast<FileHandle>(file);
    bool known = StampOfFile(handle, stamp);
    CloseHandle(file);
    return known;
}

OpenResult OpenToRead(const char* path, FileHandle& file)
{
    file = kNoFile;
    HANDLE opened = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return OpenResult::kFailed;
    if (GetFileType(opened) != FILE_TYPE_DISK) {
        CloseHandle(opened);
        return OpenResult::kNotRegular;
    }
    file = reinterpret_cast<FileHandle>(opened);
    return OpenResult::kOpened;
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

bool SyncFile(FileHandle file)
{
    return FlushFileBuffers(Handle(file)) != 0;
}

bool CloseFile(FileHandle& file)
{
    bool closed = file == kNoFile || CloseHandle(Handle(file)) != 0;
    file = kNoFile;
    return closed;
}

namespace {

// Hidden copies carry this name and the hidden and temporary attributes (the
// hidden one is their mark: not every file system keeps the other). The job
// writing one keeps it open without sharing it for writing, so no other job
// can remove it while it is in hand.
constexpr DWORD kTemporaryAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN;
constexpr std::size_t kTemporaryDigits = 8;

} // namespace

// ".vellorin-" and 8 hex digits and ".part": the same length as ever.
const std::size_t kTemporaryNameLength = HiddenCopyNameLength(kTemporaryDigits);

namespace {

bool FreshTemporaryName(const char* destination, char* name, std::size_t size)
{
    static std::atomic<unsigned> counter{0};
    // Process, counter and clock folded into 8 digits; exclusive creation
    // settles any clash, and the caller tries again.
    unsigned long mixed = (GetCurrentProcessId() << 20) ^ (counter.fetch_add(1) * 2654435761u)
                        ^ GetTickCount();
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%08lx", mixed & 0xFFFFFFFFul);
    return HiddenCopyName(destination, digits, name, size);
}

// Drops the marks of a hidden copy once it has its real name.
void Unmark(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(path, attributes & ~kTemporaryAttributes);
}

} // namespace

bool CreateTemporary(const char* destination, TemporaryFile& temporary)
{
    temporary = TemporaryFile();
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!FreshTemporaryName(destination, temporary.name, sizeof temporary.name))
            return false;
        // CREATE_NEW never opens a file that exists, a planted link included.
        // FILE_SHARE_DELETE lets this job rename its own open copy.
        HANDLE file = CreateFileA(temporary.name, GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  kTemporaryAttributes, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temporary.file = reinterpret_cast<FileHandle>(file);
            temporary.named = true;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

PlaceResult PlaceTemporary(TemporaryFile& temporary, const char* destination)
{
    if (!MoveFileExA(temporary.name, destination, 0)) {
        DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? PlaceResult::kTaken
                                                                           : PlaceResult::kFailed;
    }
    temporary.named = false;
    Unmark(destination);
    return PlaceResult::kPlaced;
}

bool ReplaceWithTemporary(TemporaryFile& temporary, const char* destination)
{
    if (!MoveFileExA(temporary.name, destination, MOVEFILE_REPLACE_EXISTING))
        return false;
    temporary.named = false;
    Unmark(destination);
    return true;
}

void DiscardTemporary(TemporaryFile& temporary)
{
    if (temporary.named) {
        // Marked for removal through the handle, so it is the job's own file
        // that goes, whatever now carries its name.
        FILE_DISPOSITION_INFO disposition = { TRUE };
        SetFileInformationByHandle(Handle(temporary.file), FileDispositionInfo, &disposition,
                                   sizeof disposition);
    }
    temporary.named = false;
    CloseFile(temporary.file);
}

void SweepLeftovers(const char* folder)
{
    char pattern[kPathTextSize] = {};
    if (!AppendText(pattern, sizeof pattern, folder) || !AppendSeparator(pattern, sizeof pattern)
        || !AppendText(pattern, sizeof pattern, ".vellorin-*.part"))
        return;
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA(pattern, &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & kTemporaryMark)
            || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            || !IsHiddenCopyName(found.cFileName, kTemporaryDigits))
            continue;
        char path[kPathTextSize] = {};
        if (!AppendText(path, sizeof path, folder) || !AppendSeparator(path, sizeof path)
            || !AppendText(path, sizeof path, found.cFileName))
            continue;
        // No sharing at all: this opens only when no running job holds the
        // file, and the file goes when this handle closes.
        HANDLE file = CreateFileA(path, DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
}

MoveResult MoveNoReplace(const char* from, const char* to)
{
    // Without MOVEFILE_COPY_ALLOWED the move never copies: a move to another
    // volume comes back to the job, whose own copy can be stopped between
    // blocks and checks the source before removing it. It never replaces.
    if (MoveFileExA(from, to, 0))
        return MoveResult::kMoved;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return MoveResult::kDestinationExists;
    if (error == ERROR_NOT_SAME_DEVICE)
        return MoveResult::kCrossDevice;
    return MoveResult::kFailed;
}

bool RemoveFile(const char* path)
{
    return DeleteFileA(path) != 0;
}

bool IsSameFile(const char* a, const char* b)
{
    FileStamp first, second;
    return StampOfPath(a, first) && StampOfPath(b, second) && SameIdentity(first, second);
}

bool NativeFolderName(const char* name, char* out, std::size_t size)
{
    // The ANSI calls take the tag's bytes as they are.
    if (std::strlen(name) + 1 > size)
        return false;
    std::strcpy(out, name);
    return true;
}

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}

void DescribeSystemError(int code, char* text, std::size_t size)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, text,
                                  static_cast<DWORD>(size), nullptr);
    if (length == 0) {
        std::snprintf(text, size, "error %d", code);
        return;
    }
    // The system's texts end in a line break.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        text[--length] = '\0';
}
