// Copying one file in 256 KiB blocks, never leaving a half-written file under
// a real name, and moving a file to another file system by such a copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform.h"

constexpr std::size_t kTransferBlockSize = 0x40000;   // 262,144 bytes: one read and one write a block

// Reads a file smaller than a block (`size` bytes as stamped) from its
// position into `buffer` (size + 1 bytes) by one call that asks for a byte
// more, so it also meets the end of the file; a short read goes on to the
// end. The count read (size + 1 for a file that grew), -1 on a failure.
long ReadSmallFile(FileHandle file, std::uint64_t size, char* buffer);

enum class CopyResult {
    kCopied,
    kSourceUnreadable,   // the source could not be opened or read, or is not a regular file
    kWriteFailed,        // the copy could not be written or given its name
    kStopped,            // the stop request came before the copy was whole
    kSameFile,           // the destination is the source file itself
    kSourceChanged,      // the source changed while it was copied
    kTaken,              // the destination is taken and may not be replaced
    kSourceNotRemoved,   // a move's copy was whole, but its source could not be removed
};

// What a copy works with. `mayReplace` decides whether a file found under the
// destination name may be replaced (null: always, as a copy replaces an
// earlier file); a move never replaces.
struct TransferContext {
    char* buffer = nullptr;                          // kTransferBlockSize bytes
    const std::atomic<bool>* stopRequest = nullptr;  // checked between blocks
    std::atomic<std::uint64_t>* bytesDone = nullptr; // grows as blocks are written
    bool (*mayReplace)(void* context, const char* destination, const FileStamp& existing) = nullptr;
    // Set: a file the copy may replace is first moved out of the way, never
    // destroyed (false: it could not be, and it stays under its name), and
    // the copy then takes the free name without replacing anything. Null:
    // the copy replaces it in one step.
    bool (*setAside)(void* context, const char* source, const char* destination,
                     const FileStamp& existing) = nullptr;
    void (*onBlock)(void* context) = nullptr;   // after each block is written
    // Before a copy takes its name or a file leaves its source: the job's
    // record of what it is about to do reaches the disk first (a
    // write-ahead log). False: it could not, and nothing is done.
    bool (*logAhead)(void* context) = nullptr;
    void* context = nullptr;
    bool keepBoth = false;   // a taken name gives "name (2).ext", "name (3).ext", ... instead
    // The source already open, at its start, with the stamp taken when it was
    // opened: a copy reads from it and leaves it open. kNoFile: the copy
    // opens the source itself.
    FileHandle source = kNoFile;
    FileStamp sourceStamp;
    // With `source`: the whole source, sourceStamp.size bytes, read already
    // (ReadSmallFile), so the copy writes them and reads nothing again.
    const char* sourceBytes = nullptr;
    // The job's way to its sources (OpenSourceFile, MoveSource, RemoveSource),
    // which follows no link below the input folder; null: the source's path
    // as it is given.
    SourceFolders* sources = nullptr;
    // The job's way to its destinations: every call on the destination, its
    // numbered names and the copy beside it is made from the destination's
    // folder as ReachDestinationFolder reached it; null: by their paths.
    OutputFolders* destinations = nullptr;
};

// Whether `there`, the stamp of what `destination` names, is the source
// itself: by the stamp of the source in hand (`context.source`), else by
// both paths.
bool IsTheSource(const TransferContext& context, const FileStamp& there, const char* destination,
                 const char* source);

// What a copy did: bytes copied, whether it replaced a file, and the stamp of
// the copy at its destination.
struct TransferReport {
    std::uint64_t copied = 0;
    bool replaced = false;
    int number = 1;   // above 1: the file took NumberedName(destination, number)
    FileStamp placed;
    int error = 0;    // kSourceUnreadable, kWriteFailed: the system's code (LastSystemError)
};

// The highest number a kept-both file takes before it counts as taken.
constexpr int kMaxNameNumber = 9999;

// Copies `source` to `destination`: the bytes the source holds when it is
// opened go into the job's own temporary file beside the destination, which
// takes the real name only when whole and unchanged. The source is never
// touched. On any failure nothing is left at the destination.
CopyResult CopyByChunks(const char* source, const char* destination, const TransferContext& context,
                        TransferReport& report);

// CopyByChunks in two steps, so that many copies can be forced to disk by
// one flush before they take their names: CopyUnnamed leaves the whole copy
// in `temporary`, still without its name (nothing is left on a failure);
// NameCopy gives it the name as CopyByChunks does, once the caller has
// forced it to disk, and closes it whatever the outcome. GiveUpCopy drops
// such a copy instead (a failed flush).
CopyResult CopyUnnamed(const char* source, const char* destination, const TransferContext& context,
                       TemporaryFile& temporary, TransferReport& report);
CopyResult NameCopy(const char* source, const char* destination, const TransferContext& context,
                    TemporaryFile& temporary, TransferReport& report);
void GiveUpCopy(TemporaryFile& temporary, TransferReport& report, const TransferContext& context);

// Moves `source` to `destination` on another file system: copies it, forces
// the copy to disk, gives it the real name without replacing anything,
// forces that name to disk, and removes the source only when the file under
// that name is this copy and the source has not changed since the copy
// began. Otherwise the source stays and the copy goes.
CopyResult MoveByCopy(const char* source, const char* destination, const TransferContext& context,
                      TransferReport& report);

// Moves `source` to `destination` without ever replacing a file there: a
// rename where both are on one file system, MoveByCopy otherwise. kTaken when
// the name is taken, kSameFile when it names the source itself.
CopyResult MoveOneFile(const char* source, const char* destination, const TransferContext& context,
                       TransferReport& report);
