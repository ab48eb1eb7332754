// The Windows wrappers of the fault tests (fault_calls_win32.h): each counts
// its call by kind and fails the chosen one with the chosen Win32 error, or
// calls the system's own.
#include "fault_calls_win32.h"
#include "fault_kinds_win32.h"

#include <mutex>
#include <set>

// The system's own from here on.
#undef FlushFileBuffers
#undef CloseHandle
#undef WriteFile
#undef NtCreateFile
#undef NtSetInformationFile

namespace {

// The copies the job made (every file the engine makes with NtCreateFile),
// open now; a copy is told from the sources and folders by its handle.
std::mutex g_lock;
std::set<HANDLE> g_copies;

bool IsCopy(HANDLE handle)
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_copies.count(handle) != 0;
}

// Counts a call of `call`; true, with the error set, when it is to fail.
bool Fails(FaultCall call)
{
    int error = 0;
    if (!CallFails(call, error))
        return false;
    SetLastError(static_cast<DWORD>(error));
    return true;
}

// The status a native call fails with for the Win32 error asked for: one
// the system turns into that very error, which the engine reports. An error
// none of these gives fails as STATUS_UNSUCCESSFUL, whose error no test asks
// for, so the test meets another error than it expects.
NTSTATUS StatusFor(DWORD error)
{
    static const NTSTATUS kStatuses[] = {
        static_cast<NTSTATUS>(0xC000007FL),   // STATUS_DISK_FULL
        static_cast<NTSTATUS>(0xC0000022L),   // STATUS_ACCESS_DENIED
        static_cast<NTSTATUS>(0xC00000D4L),   // STATUS_NOT_SAME_DEVICE
        static_cast<NTSTATUS>(0xC000003AL),   // STATUS_OBJECT_PATH_NOT_FOUND
        static_cast<NTSTATUS>(0xC0000185L),   // STATUS_IO_DEVICE_ERROR
    };
    for (NTSTATUS status : kStatuses)
        if (RtlNtStatusToDosError(status) == error)
            return status;
    return static_cast<NTSTATUS>(0xC0000001L);
}

// Counts a native call of `call`; the status it is to fail with, or 0.
NTSTATUS NativeFails(FaultCall call)
{
    int error = 0;
    return CallFails(call, error) ? StatusFor(static_cast<DWORD>(error)) : 0;
}

} // namespace

const char* NameOfCall(FaultCall call)
{
    static const char* const names[] = {
        "FlushFileBuffers of a copy", "FlushFileBuffers of a folder", "CloseHandle of a copy", "WriteFile",
        "NtCreateFile", "NtSetInformationFile naming a copy", "NtSetInformationFile renaming a file",
    };
    static_assert(sizeof names / sizeof names[0] == static_cast<int>(FaultCall::kCount), "a name a call");
    return names[static_cast<int>(call)];
}

BOOL WINAPI FaultFlushFileBuffers(HANDLE file)
{
    if (Fails(IsCopy(file) ? FaultCall::kFlushCopy : FaultCall::kFlushFolder))
        return FALSE;
    return FlushFileBuffers(file);
}

BOOL WINAPI FaultCloseHandle(HANDLE handle)
{
    bool copy = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        copy = g_copies.erase(handle) != 0;
    }
    LARGE_INTEGER size = {};
    bool counted = copy && GetFileSizeEx(handle, &size) && size.QuadPart > 0;
    // Closed either way, as the system does with a close that fails.
    BOOL closed = CloseHandle(handle);
    if (counted && Fails(FaultCall::kCloseCopy))
        return FALSE;
    return closed;
}

BOOL WINAPI FaultWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    int error = 0;
    if (!CallFails(FaultCall::kWrite, error))
        return WriteFile(file, buffer, length, written, overlapped);
    // A disk that fills half way: the first half is on disk, the call fails.
    DWORD half = 0;
    if (length > 1)
        WriteFile(file, buffer, length / 2, &half, overlapped);
    if (written)
        *written = half;
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

NTSTATUS NTAPI FaultNtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                 PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG fileAttributes,
                                 ULONG share, ULONG disposition, ULONG options, PVOID ea, ULONG eaLength)
{
    if (NTSTATUS failed = NativeFails(FaultCall::kCreateCopy))
        return failed;
    NTSTATUS result = NtCreateFile(file, access, attributes, status, size, fileAttributes, share, disposition,
                                   options, ea, eaLength);
    if (result == 0) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_copies.insert(*file);
    }
    return result;
}

NTSTATUS NTAPI FaultNtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                         ULONG length, FILE_INFORMATION_CLASS kind)
{
    if (kind == FileRenameInformation) {
        if (NTSTATUS failed = NativeFails(IsCopy(file) ? FaultCall::kNameCopy : FaultCall::kRenameOpen))
            return failed;
    }
    return NtSetInformationFile(file, status, information, length, kind);
}
