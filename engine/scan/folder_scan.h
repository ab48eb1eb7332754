// The folder scan: appends the full path of every file below a folder to the
// file queue.
//
// Each folder is listed twice: first its files, then its sub-folders, each
// walked completely, depth first, in the order the file system lists them
// (or by name, when asked).
// Every file is taken, whatever its name; a sub-folder whose name begins with
// a dot is not entered. Links are not followed and special files (FIFOs,
// sockets, devices) are not taken. A path that would be longer than
// kMaxPathLength is passed over, with everything below it. Whatever is not
// taken is reported, so nothing is left out in silence. The scan changes the
// current directory.
#pragma once

#include <atomic>

class FileQueue;

// What the scan did not queue, and why. Nothing of these is filed.
enum class Omission {
    kDotFolder,          // a folder whose name begins with a dot: not entered
    kUnlistableFolder,   // a folder that could not be listed
    kLink,               // a link to a file or folder: not followed
    kSpecialFile,        // a FIFO, socket or device: not taken
    kPathTooLong,        // its path would not fit a path text
    kUnreadableName,     // a name the system lists but no path can name again
    kDeviceName,         // a name the system opens as a device (Windows: CON, NUL.txt, COM1...)
    kHiddenCopyName,     // a file named like a job's hidden copy, which a later sweep could remove
    kJunk,               // a file or folder of junk_files.h, when asked to leave them out
    kExcluded,           // a file or folder the front end asked to leave out (ScanHooks::leaveOut)
    // Not the scan's: a file in the output named like a hidden copy, that
    // no job holds, which the job's sweep left there without the hidden
    // copies' mark (SweepLeftovers).
    kHiddenCopyKept,
};
const char* DescribeOmission(Omission kind);

struct ScanHooks {
    const std::atomic<bool>* stopRequest = nullptr;   // when raised the walk ends early
    void (*onOmission)(void* context, const char* path, Omission kind) = nullptr;
    void* context = nullptr;
    // Each folder's entries in name order (case-folded, then by bytes, as
    // Windows lists an NTFS folder) instead of the file system's: the same
    // queue, and so the same tree, from the same folders on any file system.
    bool inNameOrder = false;
    bool leaveOutJunk = false;   // junk_files.h's files and folders are reported, not taken
    // Set: a file or folder (its full path) for which it says yes is
    // reported kExcluded and not taken; a folder so is not entered.
    bool (*leaveOut)(void* context, const char* path, bool folder) = nullptr;
};

void ScanFolder(const char* folder, FileQueue& queue, const ScanHooks& hooks = ScanHooks());
