// Included before anything else in the fault tests' build of the engine's
// Windows platform code (-include): the Windows calls the tests fail are
// named here to wrappers (fault_calls_win32.cpp) that count them by their
// kind (fault_kinds_win32.h) and fail the chosen one, or call the system's
// own. A dllimport call goes through its __imp_ pointer, which the linker's
// --wrap cannot reach, so the names are changed where the code is compiled.
#pragma once

#include <windows.h>
#include <winternl.h>

BOOL WINAPI FaultFlushFileBuffers(HANDLE file);
BOOL WINAPI FaultCloseHandle(HANDLE handle);
BOOL WINAPI FaultWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);
NTSTATUS NTAPI FaultNtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                 PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG fileAttributes,
                                 ULONG share, ULONG disposition, ULONG options, PVOID ea, ULONG eaLength);
NTSTATUS NTAPI FaultNtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                         ULONG length, FILE_INFORMATION_CLASS kind);

#define FlushFileBuffers FaultFlushFileBuffers
#define CloseHandle FaultCloseHandle
#define WriteFile FaultWriteFile
#define NtCreateFile FaultNtCreateFile
#define NtSetInformationFile FaultNtSetInformationFile
