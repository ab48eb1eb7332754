// The few operating-system calls the engine makes. Each platform's files
// implement them (platform_win32.cpp and the files beside it; on Linux
// platform_linux.cpp and the files beside it); the build picks the ones that
// fit. Paths are path texts (see path_text.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "path_text.h"

// The separator the engine writes when it joins path pieces.
extern const char kPathSeparator;

// Whether a folder's scan takes its files and its sub-folders from one
// listing: the Windows program lists a folder twice, files then sub-folders,
// as it always has; elsewhere one listing serves both passes.
extern const bool kOneListingAFolder;

// Whether a file renamed keeps its times on every file system the program
// writes to: Windows' own do; through FUSE, FAT stamps a renamed file with
// the time of the rename, so a copy's stamp is taken again under its name.
extern const bool kRenameKeepsTimes;

// Whether `c` separates folders in a path: '\\' and '/' on Windows, only '/'
// elsewhere, where a backslash is an ordinary character of a name.
bool IsPathSeparator(char c);

// Makes `path` the current directory.
bool ChangeFolder(const char* path);

// The current directory, so a job can give it back; false when it would not
// fit `size`.
bool CurrentFolder(char* path, std::size_t size);

// Creates the folder `name` (relative to the current directory, or absolute).
// kReady when a real folder of that name exists afterwards, made now or
// before; kIsLink when the name is a link or junction, which is never used.
enum class FolderResult { kReady, kIsLink, kFailed };
FolderResult MakeFolder(const char* name);

// Makes `folder` the current directory where the program always has:
// Windows before listing each folder of the scan, before every file it
// files (in the output folder) and at the end of a job (the folder it
// started in), and says whether that worked. Linux never changes the
// current folder, since its calls take whole paths or folder descriptors,
// and says yes.
bool EnterFolder(const char* folder);

// Creates the folder `name`, a path below `outputFolder` whose folders above
// it exist, once EnterFolder said yes for it; as MakeFolder for the result.
// Windows makes it in the current directory; Linux relative to the output
// folder opened for it, never through the current one, and its parent folder
// reached with no level followed that is a link (kIsLink). `made`, when
// given, says whether this call created it (false for one already there).
FolderResult MakeFolderInside(const char* outputFolder, const char* name, bool* made = nullptr);

// Removes the folder `name`, a path below `outputFolder` as for
// MakeFolderInside, if it is empty and a real folder (never a link put in
// its place, nor anything reached through one). True when it went.
bool RemoveEmptyFolderInside(const char* outputFolder, const char* name);

// The output folder as a job reaches its destinations (below); null: by
// their paths as they are given.
struct OutputFolders;

// What a listing entry is. Links (and on Windows folder junctions and other
// reparse points) are never followed; special files are FIFOs, sockets and
// devices. kUnreadableName: the system lists a name that no path of this
// program can name again (on Windows a lone surrogate, or a last dot or
// space that the system's path rules drop); its `name` is for a report only.
// kDeviceName: a name the system opens as a device, not as the file listed
// (on Windows CON, NUL.txt, COM1 and the like).
enum class EntryKind { kFile, kFolder, kLink, kSpecial, kUnreadableName, kDeviceName };

// One entry of a folder listing. Names longer than the buffer are reported
// with `tooLong` set and an empty name, so the caller can pass them over.
struct ListingEntry {
    char name[3 * 255 + 1];   // 255 UTF-16 units in UTF-8, or 255 bytes
    EntryKind kind;
    bool tooLong;
};

// A folder listing in the order the file system gives it, "." and ".."
// included. Close every listing that opened. A listing opened with
// `noFollow` refuses a folder that has become a link.
struct FolderListing {
    void* handle = nullptr;
    bool havePending = false;   // Windows hands the first entry over on open
    ListingEntry pending = {};
};
bool OpenListing(FolderListing& listing, const char* folder, bool noFollow);
bool NextEntry(FolderListing& listing, ListingEntry& entry);
void CloseListing(FolderListing& listing);

// A file as it lies on disk: identity, size and modification time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;   // nanoseconds since 1970 (UTC)
    std::int64_t changedNs = 0;    // last change of the file or its name (a rename counts)
};
bool SameIdentity(const FileStamp& a, const FileStamp& b);
// Same file, same size, same modification time.
bool Unchanged(const FileStamp& a, const FileStamp& b);

// The stamp of what `path` names, without following a final link; a
// destination reached from `below` when it is given.
bool StampOfPath(const char* path, FileStamp& stamp, OutputFolders* below = nullptr);

// Open files. Every handle that opened is closed with CloseFile.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// What each platform keeps of the input and output folders while a job
// runs: SourceFolders and OutputFolders.
#include "platform_folders.h"

// Opens an existing regular file for reading. Never blocks (a FIFO swapped in
// is refused, not waited on) and never opens through a final link.
enum class OpenResult { kOpened, kNotRegular, kFailed };
OpenResult OpenToRead(const char* path, FileHandle& file);
// As OpenToRead, with the file's stamp taken in the same step (the check of
// its type asks for it anyway), so nothing asks again.
OpenResult OpenToReadWithStamp(const char* path, FileHandle& file, FileStamp& stamp);

// The input folder as a job reaches its sources: held open, each source
// reached from it with no link followed at any level below it, so a folder
// of the input that became a link (on Windows a junction or other reparse
// point) after the scan is refused as a link is, never followed out of the
// input. Linux also keeps the folder of the last source open: sources come
// folder by folder. One per thread; close every one that opened.
// (struct SourceFolders: platform_folders.h, as each platform holds them.)
bool OpenSourceFolders(const char* inputFolder, SourceFolders& folders);
void CloseSourceFolders(SourceFolders& folders);

// As OpenToReadWithStamp for `path`, a file below the input folder; a level
// that is a link now, or a path not below the input folder, is kNotRegular.
OpenResult OpenSourceFile(SourceFolders& folders, const char* path, FileHandle& file, FileStamp& stamp);

// The output folder as a job reaches its destinations on Linux: held open,
// with the folder of the entry in hand reached from it with no link
// followed at any level, and every destination call given `below` made
// relative to that folder, so an artist folder replaced by a link to a
// folder elsewhere after the job made or checked it is never written
// through. ReachDestinationFolder reaches the destination's folder for each
// entry (kIsLink: a level is a link, or no folder, now); the calls of that
// entry then use it. A folder one level below the output folder that was
// reached before stays open with its identity, and is used again only once
// a look at its name (never following a link) finds that very folder there;
// a deeper one is opened afresh. Windows reaches destinations by their
// paths, as it always has: OpenOutputFolders says no there. One per thread;
// close every one that opened.
// (struct OutputFolders: platform_folders.h.)
bool OpenOutputFolders(const char* outputFolder, OutputFolders& folders);
void CloseOutputFolders(OutputFolders& folders);
FolderResult ReachDestinationFolder(OutputFolders& folders, const char* destination);
bool StampOfFile(FileHandle file, FileStamp& stamp);
// Size and times only, leaving the identity in `stamp` as it is: an open
// file's identity cannot change, and on Windows asking for it is the slow
// part (it names the volume).
bool SizeAndTimesOfFile(FileHandle file, FileStamp& stamp);
bool SeekFile(FileHandle file, std::uint64_t offset);
// Reads up to `length` bytes; the count read, 0 at the end, -1 on an error.
long ReadFromFile(FileHandle file, char* buffer, std::size_t length);
// Reads up to `length` bytes at `offset` (on Linux in one call); the count
// read, -1 on an error. The position of later reads stays where it was.
long ReadFromFileAt(FileHandle file, std::uint64_t offset, char* buffer, std::size_t length);
// Writes all `length` bytes or fails.
bool WriteToFile(FileHandle file, const char* buffer, std::size_t length);
// Copies up to `length` bytes from the current position of `from` to that of
// `to` inside the system, without a buffer of the program's, sharing the
// blocks where the file system can (copy_file_range). The count copied (less
// only at the end of `from`), or one of the codes below; kNotInSystem means
// the caller must read and write the bytes itself, as the Windows build
// always does.
constexpr long kNotInSystem = -1;
constexpr long kSystemReadFailed = -2;
constexpr long kSystemWriteFailed = -3;
long CopyInSystem(FileHandle from, FileHandle to, std::size_t length);

// Makes `to` share all of `from`'s blocks at once (a reflink clone), where
// the file system can; both positions are then at the end. False otherwise,
// and nothing has changed.
bool CloneWholeFile(FileHandle from, FileHandle to, std::uint64_t size);

// The runs of data of a file, for a copy that keeps its holes. HasHoles:
// false when the file has none (it takes all the blocks its size needs, or
// the system cannot tell, as on Windows). DataAfter: the start and end of
// the next run at or after `offset`, the position left at its start;
// `start` is kNoMoreData past the last run, false when the system cannot
// tell. SetFileSize: the copy as long as its source, its end a hole where
// the source's is.
bool HasHoles(FileHandle file, std::uint64_t size);
constexpr std::uint64_t kNoMoreData = ~std::uint64_t(0);
bool DataAfter(FileHandle file, std::uint64_t offset, std::uint64_t& start, std::uint64_t& end);
bool SetFileSize(FileHandle file, std::uint64_t size);

// Gives the open file the modification time `modifiedNs` (nanoseconds since
// 1970, UTC), as a move keeps it.
bool SetModifiedTime(FileHandle file, std::int64_t modifiedNs);

// Forces the file's data to the disk: before a copy takes its name, so a
// name never stands for bytes that a power cut can still take away.
bool SyncFile(FileHandle file);
// Forces everything written to the file system that holds `file` to the
// disk at once (syncfs): one flush for a batch of copies. False where the
// system cannot, or it failed; each file is then flushed on its own.
bool SyncFileSystemOf(FileHandle file);
// How many files a job may hold open besides its folders, for copies that
// wait for their flush before they take their names; 0 where copies are
// flushed one by one. Where no flush covers a whole file system (Windows),
// the batch's copies are flushed each in turn, which a disk's journal
// takes at the cost of one or a few commits instead of one each.
int FilesToHoldForOneFlush();
// Forces the names in the folder holding `path` (a destination, reached
// from `below` when given) to the disk: before a moved file's source goes,
// for the copy's name and for each folder the job made on its way.
bool SyncFolderOf(const char* path, OutputFolders* below = nullptr);

// Whether `folder` (or, while it is not made yet, the nearest folder above
// it) is on a file system that Windows reads and whose names follow its
// rules: FAT32, exFAT, NTFS, through the kernel or FUSE. Windows itself
// refuses such names, so there it is false.
bool HoldsOnlyWindowsNames(const char* folder);

// What a file system's files' identity numbers (FileStamp::inode) are
// worth after a job: kept for good (ext4, XFS, NTFS), kept while it stays
// mounted (btrfs gets another device number at each mount), or made up
// (FUSE drivers and FAT number files as they meet them), never a proof.
enum class InodeLife { kKept, kWhileMounted, kMadeUp };
struct FileSystemFacts {
    // A name for the file system that an unmount, a replug or another
    // device number leaves as it is (its UUID, volume serial or the device
    // a FUSE driver reads); empty when it has none.
    char identity[96] = {};
    InodeLife inodes = InodeLife::kWhileMounted;
    std::uint64_t device = 0;   // its device number now
};
bool FileSystemFactsOf(const char* path, FileSystemFacts& facts);
// False when the system reports a failure at the close: some file systems
// (NFS among them) report a failed write only there.
bool CloseFile(FileHandle& file);

// A copy in the making. It is the job's own: created exclusively in the
// destination's folder, unnamed where the file system allows, otherwise under
// a fresh hidden name that no other file had, and never reached through a
// link. It takes its real name only when whole. Given `below`, that folder
// is reached from it, for the copy's creation and for every call on it after.
struct TemporaryFile {
    FileHandle file = kNoFile;
    bool named = false;           // false: an unnamed file, nothing to clean up
    char name[kPathTextSize] = {};         // the hidden name while `named`
    OutputFolders* below = nullptr;        // how its folder is reached; null: by path
};
bool CreateTemporary(const char* destination, TemporaryFile& temporary, OutputFolders* below = nullptr);

// Gives a whole copy the name `destination` without ever replacing a file
// there. The handle stays open, so its stamp can still be taken.
enum class PlaceResult { kPlaced, kTaken, kFailed };
PlaceResult PlaceTemporary(TemporaryFile& temporary, const char* destination);

// Gives a whole copy the name `destination`, replacing the file there in one
// step, so the name never lacks a whole file.
bool ReplaceWithTemporary(TemporaryFile& temporary, const char* destination);

// Closes the copy and, when it still has a hidden name, removes that name.
void DiscardTemporary(TemporaryFile& temporary);

// Removes the hidden files that copies of killed jobs left in `folder`, and
// only those: files that carry the temporary files' name and mark and that
// no running job holds open. `folder` ends in a separator when it is reached
// from `below`. A file that no job holds with the name but not the mark (a
// file of the user's named so, or one where the mark cannot be kept) stays,
// and `onKept(context, path)` is told its path, when given.
void SweepLeftovers(const char* folder, OutputFolders* below = nullptr,
                    void (*onKept)(void* context, const char* path) = nullptr, void* context = nullptr);

// Puts the file `from` under the name `to` without ever replacing a file that
// `to` already names. kCrossDevice means the two places are on different file
// systems or volumes, and the caller must copy. kSourceChanged (MoveSource):
// the source is no longer reached below the input folder without a link.
// `to` is a destination reached from `below` when it is given.
enum class MoveResult { kMoved, kDestinationExists, kCrossDevice, kFailed, kSourceChanged };
MoveResult MoveNoReplace(const char* from, const char* to, OutputFolders* below = nullptr);

// Moves the file `from` (a destination, reached from `below` when given)
// aside to `to`, another path below the same output folder (reached from
// `aside` when given: another OutputFolders of that output, its folder
// reached by ReachDestinationFolder), by a rename that never replaces a file
// there and never follows a link; kCrossDevice where the two are not on one
// file system. What a copy that replaces a file does with that file first.
MoveResult MoveAside(const char* from, OutputFolders* below, const char* to, OutputFolders* aside);

// MoveNoReplace for a source below the input folder, which is reached as
// OpenSourceFile reaches it; on Windows the file renamed is the one opened and
// checked, through its own handle.
MoveResult MoveSource(SourceFolders& folders, const char* path, const char* to,
                      OutputFolders* below = nullptr);

// Gives the file a move placed at `placed` (a destination, reached from
// `below` when given) its name `source` back (reached from `sources` when
// given), never replacing a file there.
MoveResult MoveBackToSource(const char* placed, OutputFolders* below, const char* source,
                            SourceFolders* sources);

// Removes the source `path` only while it is still the file `expected`
// stamps (same identity, size and time), reached as OpenSourceFile reaches it.
enum class RemoveResult { kRemoved, kChanged, kFailed };
RemoveResult RemoveSource(SourceFolders& folders, const char* path, const FileStamp& expected);

// Removes `path`; a destination reached from `below` when it is given.
bool RemoveFile(const char* path, OutputFolders* below = nullptr);

// The system's code for why the last call failed on this thread (errno;
// GetLastError() on Windows): read right at the failure, before another call
// can change it.
int LastSystemError();

// The system's own text for such a code ("No space left on device"; on
// Windows FormatMessage's, "There is not enough space on the disk."), cut to
// `size` bytes with its terminator.
void DescribeSystemError(int code, char* text, std::size_t size);

// True only when both paths name the same existing file, by identity (volume
// and file index, or device and inode), not by spelling.
bool IsSameFile(const char* a, const char* b);

// Turns an artist folder name (raw tag bytes) into the bytes this platform's
// file system takes as a name. Returns false when it would not fit `size`.
bool NativeFolderName(const char* name, char* out, std::size_t size);
