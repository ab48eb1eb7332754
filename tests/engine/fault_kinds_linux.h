// The Linux system calls the fault tests count and fail (fault_calls.h),
// sent to fault_calls_linux.cpp by the linker's --wrap; the errors are errno's.
#pragma once

#include "fault_calls.h"

enum class FaultCall : int {
    kSyncFile,         // fsync of a regular file
    kSyncFolder,       // fsync of a folder
    kSyncFileSystem,   // syncfs
    kCloseWritten,     // close of a file open for writing that holds bytes (a copy)
    kWrite,            // write
    kCopyInSystem,     // copy_file_range
    kLink,             // linkat
    kRenameNoReplace,  // renameat2
    kRename,           // renameat
    kOpenUnnamed,      // openat of an unnamed file (O_TMPFILE)
    kOpenBelow,        // openat2, which the engine reaches through syscall()
    kCount
};
static_assert(static_cast<int>(FaultCall::kCount) <= kMaxFaultCalls, "too many kinds of call");
