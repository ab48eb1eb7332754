// The engine's operating-system calls on Windows. The engine's texts are
// UTF-8 and every name goes to the system through the wide functions,
// converted exactly (wide_text_win32.h): the ANSI functions would pass names
// through the code page's "best fit", where a fullwidth backslash becomes a
// real one and a character the code page lacks becomes another name.
#include "platform.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <windows.h>
#include <winternl.h>

#include "device_names.h"
#include "wide_text_win32.h"

const char kPathSeparator = '\\';
const bool kOneListingAFolder = false;
const bool kRenameKeepsTimes = true;

bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}

namespace {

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

} // namespace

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

} // namespace

namespace {

// Whether a path text has a "." or ".." level, after which the text before
// a separator is no longer the folder above.
bool HasDotLevel(const std::string& path)
{
    std::size_t start = 0;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !IsPathSeparator(path[at]))
            continue;
        std::string level = path.substr(start, at - start);
        if (level == "." || level == "..")
            return true;
        start = at + 1;
    }
    return false;
}

// The folder above `folder` (a folder text ending in its separator), for a
// folder below a drive's root: C:\a\b\ gives C:\a\. Empty for a root, a share,
// a text with dot levels or any other form, whose parent may be on another
// volume or not be its parent at all.
std::string ParentOnTheDrive(const std::string& folder)
{
    bool drive = folder.size() > 3 && folder[1] == ':' && IsPathSeparator(folder[2])
              && IsPathSeparator(folder.back()) && !HasDotLevel(folder);
    if (!drive)
        return std::string();
    std::size_t end = folder.size() - 1;
    while (end > 2 && !IsPathSeparator(folder[end - 1]))
        --end;
    return end > 2 ? folder.substr(0, end) : std::string();
}

// A folder that is no reparse point lies on its parent's volume: a volume
// is mounted on a folder only as a reparse point.
bool OnItsParentsVolume(const std::string& folder)
{
    Wide wide(folder.c_str());
    DWORD attributes = wide.ok ? GetFileAttributesW(wide.value) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Asking a handle for its volume's serial number is slow (under Wine some
// 0.6 ms, more than the rest of a small file's copy), and the job asks for
// two stamps a file. So the serial is asked once per folder: every handle
// the engine opens by an absolute path is noted with its folder until it is
// closed, and a file's volume is the volume of the folder it was opened in.
// A folder that is on its parent's volume gives its serial to the parent,
// and takes the parent's when that is known: the folders of one tree then
// cost one question in all. The rest of the identity, the file index, is
// asked of each file.
class VolumeSerials {
public:
    void Opened(HANDLE file, const char* path)
    {
        const char* name = FileNameOf(path);
        bool absolute = (path[0] != '\0' && path[1] == ':' && IsPathSeparator(path[2]))
                     || (IsPathSeparator(path[0]) && IsPathSeparator(path[1]));
        if (!absolute || name == path)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        folderOf_[file] = std::string(path, name);
    }

    void Closed(HANDLE file)
    {
        std::lock_guard<std::mutex> hold(lock_);
        folderOf_.erase(file);
    }

    bool SerialOf(HANDLE file, std::uint64_t& serial)
    {
        std::string folder;
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto opened = folderOf_.find(file);
            if (opened != folderOf_.end()) {
                folder = opened->second;
                if (Known(folder, serial))
                    return true;
            }
        }
        std::string parent = ParentOnTheDrive(folder);
        bool sharesParents = !parent.empty() && OnItsParentsVolume(folder);
        if (sharesParents) {
            std::lock_guard<std::mutex> hold(lock_);
            if (Known(parent, serial)) {
                Note(folder, serial);
                return true;
            }
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file, &info))
            return false;
        serial = info.dwVolumeSerialNumber;
        std::lock_guard<std::mutex> hold(lock_);
        if (!folder.empty())
            Note(folder, serial);
        if (sharesParents)
            Note(parent, serial);
        return true;
    }

private:
    // Both with the lock held.
    bool Known(const std::string& folder, std::uint64_t& serial) const
    {
        auto known = serialOf_.find(folder);
        if (known == serialOf_.end())
            return false;
        serial = known->second;
        return true;
    }

    void Note(const std::string& folder, std::uint64_t serial)
    {
        if (serialOf_.size() > 4096)
            serialOf_.clear();
        serialOf_[folder] = serial;
    }

    std::mutex lock_;
    std::map<HANDLE, std::string> folderOf_;
    std::map<std::string, std::uint64_t> serialOf_;
};

VolumeSerials& Serials()
{
    static VolumeSerials serials;
    return serials;
}

} // namespace

bool StampOfFile(FileHandle file, FileStamp& stamp)
{
    FILE_INTERNAL_INFORMATION index;
    IO_STATUS_BLOCK status;
    if (!SizeAndTimesOfFile(file, stamp) || !Serials().SerialOf(Handle(file), stamp.device)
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
    Serials().Opened(file, path);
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
    Serials().Opened(opened, path);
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

bool FileSystemFactsOf(const char* path, FileSystemFacts& facts)
{
    facts = FileSystemFacts();
    Wide wide(path);
    wchar_t root[kPathTextSize];
    DWORD serial = 0;
    if (!wide.ok || !GetVolumePathNameW(wide.value, root, kPathTextSize)
        || !GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return false;
    std::snprintf(facts.identity, sizeof facts.identity, "serial:%08lx", static_cast<unsigned long>(serial));
    facts.device = serial;
    facts.inodes = InodeLife::kKept;
    return true;
}

bool HoldsOnlyWindowsNames(const char*)
{
    return false;   // the system refuses what its file systems cannot hold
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
        Serials().Closed(Handle(file));
        closed = CloseHandle(Handle(file)) != 0;
    }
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

// Gives the open copy the name `destination` through its own handle: the
// file renamed is the one this job wrote, whatever carries its hidden name
// now, and only the destination's name is looked up. Without `replace` a
// file of that name, in any case, is never replaced.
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
            Serials().Opened(file, temporary.name);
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

// The name the system gives for an open handle, its volume left out
// ("\Music\Artist\song.mp3"); it names the folders as they are, so a level
// that was a junction or a link names where it led.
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

bool RemoveFile(const char* path, OutputFolders*)
{
    Wide wide(path);
    return wide.ok && DeleteFileW(wide.value) != 0;
}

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
    Serials().Opened(opened, path);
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
