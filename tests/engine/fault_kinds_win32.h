// The Windows calls the fault tests count and fail (fault_calls.h), sent to
// fault_calls_win32.cpp by the names fault_calls_win32.h gives them in the
// engine's Windows platform code; the errors are Win32 errors, and a native
// call fails with the status the system turns into that error.
#pragma once

#include "fault_calls.h"

enum class FaultCall : int {
    kFlushCopy,      // FlushFileBuffers of a copy the job made (its hidden copy)
    kFlushFolder,    // FlushFileBuffers of any other handle: the engine flushes only folders so
    kCloseCopy,      // CloseHandle of a copy that holds bytes, not the job's empty probe of the clock
    kWrite,          // WriteFile; the call that fails writes half its bytes first
    kCreateCopy,     // NtCreateFile, by which the job makes its hidden copies
    kNameCopy,       // NtSetInformationFile renaming a copy: the copy takes its name
    kRenameOpen,     // NtSetInformationFile renaming any other open file: a source moved
    kCount
};
static_assert(static_cast<int>(FaultCall::kCount) <= kMaxFaultCalls, "too many kinds of call");
