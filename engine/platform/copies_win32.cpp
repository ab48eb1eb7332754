// Copies and moves on Windows that never replace a file: hidden copies made
// whole and flushed before they take their names, moves that never replace,
// and the sweep of what killed jobs left.

#include "platform.h"

#include <atomic>
#include <cstring>
#include <string>
#include <windows.h>
#include <winternl.h>


#include "platform_win32_internal.h"

namespace {

// Hidden copies carry this name and the hidden and temporary attributes (the
// hidden one is their mark: not every file system keeps the other). The job
// writing one keeps it open without sharing it for writing, so no other job
// can remove it while it is in hand.
constexpr DWORD kTemporaryAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD kTemporaryMark = FILE_ATTRIBUTE_HIDDEN;
constexpr std::size_t kTemporaryDigits = kWindowsHiddenDigits;

} // namespace

// ".vellorin-" and 8 hex digits and ".part": the same length as ever.
// A path text holds a hidden name beside any destination that fits, each
// unit of it three bytes at most in UTF-8.
static_assert(kPathTextSize - 2 >= 3 * kMaxPathLength + 10 + kTemporaryDigits + 5, "no room for a hidden name");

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

// Drops the marks of a hidden copy once it has its real name, through its
// handle: no second lookup of the name in a folder that may hold thousands.
void Unmark(FileHandle file)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(Handle(file), FileBasicInfo, &basic, sizeof basic))
        return;
    basic.FileAttributes &= ~kTemporaryAttributes;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Zero times leave the file's times as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    SetFileInformationByHandle(Handle(file), FileBasicInfo, &basic, sizeof basic);
}

} // namespace

namespace {

// A path as the native calls take it ("\\??\\Z:\\..."), made by the same
// rules as the wide functions use, so both name the same file.
struct NtPath {
    explicit NtPath(const wchar_t* path) : ok(RtlDosPathNameToNtPathName_U(path, &value, nullptr, nullptr) != FALSE) {}
    ~NtPath()
    {
        if (ok)
            RtlFreeUnicodeString(&value);
    }
    NtPath(const NtPath&) = delete;
    NtPath& operator=(const NtPath&) = delete;
    UNICODE_STRING value = {};
    bool ok;
};

enum class CreateResult { kCreated, kExists, kFailed };

// Creates the hidden copy `path` exclusively: FILE_CREATE never opens a file
// that exists, a planted link included. With `exactCase` the name is looked
// up as it is spelled: Wine then asks for that one name instead of reading
// the whole destination folder to compare every name in it without case,
// which in a folder of thousands costs more than the copy; Windows compares
// without case either way. A folder of the path spelled otherwise on disk is
// then not found, and the caller asks again without exactCase.
CreateResult CreateExclusive(const wchar_t* path, bool exactCase, HANDLE& file)
{
    file = INVALID_HANDLE_VALUE;
    NtPath name(path);
    if (!name.ok)
        return CreateResult::kFailed;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name.value, exactCase ? 0 : OBJ_CASE_INSENSITIVE, nullptr,
                               nullptr);
    IO_STATUS_BLOCK status;
    // FILE_SHARE_DELETE lets this job rename its own open copy.
    NTSTATUS result = NtCreateFile(&file, GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE, &attributes,
                                   &status, nullptr, kTemporaryAttributes,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result == 0)
        return CreateResult::kCreated;
    file = INVALID_HANDLE_VALUE;
    SetLastError(RtlNtStatusToDosError(result));   // the reason, for the report (a drive gone, a disk full)
    return result == static_cast<NTSTATUS>(0xC0000035L) ? CreateResult::kExists   // name collision
                                                         : CreateResult::kFailed;
}


} // namespace

bool CreateTemporary(const char* destination, TemporaryFile& temporary, OutputFolders*)
{
    temporary = TemporaryFile();
    bool exactCase = true;
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!FreshTemporaryName(destination, temporary.name, sizeof temporary.name))
            return false;
        SystemPath wide(temporary.name);
        if (!wide.ok)
            return false;
        HANDLE file;
        CreateResult created = CreateExclusive(wide.value, exactCase, file);
        if (created == CreateResult::kFailed && exactCase) {
            exactCase = false;
            created = CreateExclusive(wide.value, exactCase, file);
        }
        if (created == CreateResult::kCreated) {
            NoteOpened(file, temporary.name);
            temporary.file = reinterpret_cast<FileHandle>(file);
            temporary.named = true;
            return true;
        }
        if (created == CreateResult::kFailed)
            return false;
    }
    return false;
}

PlaceResult PlaceTemporary(TemporaryFile& temporary, const char* destination)
{
    PlaceResult placed = RenameOpenFile(Handle(temporary.file), destination, false);
    if (placed == PlaceResult::kPlaced) {
        temporary.named = false;
        Unmark(temporary.file);
    }
    return placed;
}

bool ReplaceWithTemporary(TemporaryFile& temporary, const char* destination)
{
    if (RenameOpenFile(Handle(temporary.file), destination, true) != PlaceResult::kPlaced)
        return false;
    temporary.named = false;
    Unmark(temporary.file);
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

namespace {


// Whether the open `file` is the entry `name` of `folder` itself, as the
// system names both: Wine lists a Linux link to a file as a plain file,
// names a handle opened on it by where it leads, and removes through that
// handle the file it leads to.
bool IsEntryOf(const char* folder, HANDLE file, const wchar_t* name)
{
    SystemPath wide(folder);
    HANDLE opened = !wide.ok ? INVALID_HANDLE_VALUE
        : CreateFileW(wide.value, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    wchar_t expected[kPathTextSize], actual[kPathTextSize];
    bool named = SystemNameOf(opened, expected, kPathTextSize) && SystemNameOf(file, actual, kPathTextSize);
    CloseHandle(opened);
    std::size_t length = named ? std::wcslen(expected) : 0;
    if (!named || length + 1 + std::wcslen(name) >= kPathTextSize)
        return false;
    if (length == 0 || expected[length - 1] != L'\\')
        expected[length++] = L'\\';   // a drive's root is "\"
    std::wcscpy(expected + length, name);
    return CompareStringOrdinal(expected, -1, actual, -1, TRUE) == CSTR_EQUAL;
}

} // namespace

void SweepLeftovers(const char* folder, OutputFolders*, void (*)(void*, const char*), void*)
{
    char pattern[kPathTextSize] = {};
    if (!AppendText(pattern, sizeof pattern, folder) || !AppendSeparator(pattern, sizeof pattern)
        || !AppendText(pattern, sizeof pattern, ".vellorin-*.part"))
        return;
    SystemPath widePattern(pattern);
    WIN32_FIND_DATAW found;
    HANDLE listing = widePattern.ok ? FindFirstFileW(widePattern.value, &found) : INVALID_HANDLE_VALUE;
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        char name[kPathTextSize];
        if (!(found.dwFileAttributes & kTemporaryMark)
            || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            || !Utf8FromWide(found.cFileName, name, sizeof name)
            || !IsHiddenCopyName(name, kTemporaryDigits))
            continue;
        char path[kPathTextSize] = {};
        if (!AppendText(path, sizeof path, folder) || !AppendSeparator(path, sizeof path)
            || !AppendText(path, sizeof path, name))
            continue;
        SystemPath widePath(path);
        // No sharing at all: this opens only when no running job holds the
        // file, and the file goes through this handle, if it is the entry
        // listed.
        HANDLE file = !widePath.ok ? INVALID_HANDLE_VALUE
            : CreateFileW(widePath.value, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        FILE_DISPOSITION_INFO disposition = { TRUE };
        if (IsEntryOf(folder, file, found.cFileName))
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
        CloseHandle(file);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

MoveResult MoveNoReplace(const char* from, const char* to, OutputFolders*)
{
    // Without MOVEFILE_COPY_ALLOWED the move never copies: a move to another
    // volume comes back to the job, whose own copy can be stopped between
    // blocks and checks the source before removing it. It never replaces.
    Wide wideFrom(from), wideTo(to);
    if (!wideFrom.ok || !wideTo.ok)
        return MoveResult::kFailed;
    if (MoveFileExW(wideFrom.value, wideTo.value, 0))
        return MoveResult::kMoved;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return MoveResult::kDestinationExists;
    if (error == ERROR_NOT_SAME_DEVICE)
        return MoveResult::kCrossDevice;
    return MoveResult::kFailed;
}

MoveResult MoveAside(const char* from, OutputFolders*, const char* to, OutputFolders*)
{
    return MoveNoReplace(from, to);
}

bool RemoveFile(const char* path, OutputFolders*)
{
    Wide wide(path);
    return wide.ok && DeleteFileW(wide.value) != 0;
}

PlaceResult RenameOpenFile(HANDLE file, const char* destination, bool replace)
{
    Wide wide(destination);
    if (!wide.ok)
        return PlaceResult::kFailed;
    NtPath name(wide.value);
    struct {
        FILE_RENAME_INFORMATION info;
        wchar_t room[kPathTextSize + 16];
    } request = {};
    std::size_t room = sizeof request - offsetof(FILE_RENAME_INFORMATION, FileName);
    if (!name.ok || name.value.Length > room)
        return PlaceResult::kFailed;
    request.info.ReplaceIfExists = replace ? TRUE : FALSE;
    request.info.RootDirectory = nullptr;
    request.info.FileNameLength = name.value.Length;
    std::memcpy(request.info.FileName, name.value.Buffer, name.value.Length);
    IO_STATUS_BLOCK status;
    NTSTATUS result = NtSetInformationFile(file, &status, &request.info, sizeof request,
                                           FileRenameInformation);
    if (result == 0)
        return PlaceResult::kPlaced;
    SetLastError(RtlNtStatusToDosError(result));   // the reason, for the report
    return result == static_cast<NTSTATUS>(0xC0000035L) ? PlaceResult::kTaken : PlaceResult::kFailed;
}

bool SystemNameOf(HANDLE file, wchar_t* name, std::size_t count)
{
    union {
        FILE_NAME_INFO info;
        char room[sizeof(FILE_NAME_INFO) + kPathTextSize * sizeof(wchar_t)];
    } request;
    if (!GetFileInformationByHandleEx(file, FileNameInfo, &request, sizeof request))
        return false;
    std::size_t length = request.info.FileNameLength / sizeof(wchar_t);
    if (length >= count)
        return false;
    std::memcpy(name, request.info.FileName, length * sizeof(wchar_t));
    name[length] = L'\0';
    return true;
}
