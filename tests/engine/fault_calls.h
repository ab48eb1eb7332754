// Failures no real disk makes on demand, for the engine's tests: the engine
// test program built with the linker's --wrap of the system calls below
// (engine_fault_tests) sends each of them here, where it is counted by its
// kind and the chosen one fails with the chosen error, as a full disk, a
// network file system or an old kernel would answer. Every other call is
// the system's own.
#pragma once

// The kinds of call counted, each from 1 since the last ClearFaults.
enum class FaultCall {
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

const char* NameOfCall(FaultCall call);

// The `nth` call of `call` from now on fails with `error` (errno); 0: every
// call from now on does. A failed call changes nothing, but a close: the
// descriptor is closed and then the failure reported, as Linux does.
void FailCall(FaultCall call, int nth, int error);

// Forgets every failure asked for and starts the counts again.
void ClearFaults();

// The calls of `call` made, and those failed, since the last ClearFaults.
int CallsMade(FaultCall call);
int CallsFailed(FaultCall call);

// Clears the faults when made and when it ends, so none outlives a test
// that stops half way.
class FaultScope {
public:
    FaultScope() { ClearFaults(); }
    ~FaultScope() { ClearFaults(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};
