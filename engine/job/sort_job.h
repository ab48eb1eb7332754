// The sort job: scans the input folder into the file queue, then files every
// queued file into a folder named after its artist directly below the output
// folder (or the folders of a layout's levels, folder_layout.h), by copying
// or moving it; a file without an artist goes into the output folder itself.
//
// Nothing is ever lost: a file that cannot be filed stays where it is, a copy
// is written as the job's own temporary file and takes its real name only
// once whole, and a move never replaces a file. A copy never replaces a file
// whose bytes differ from its source unless asked to (then only a file that
// was there before the job, never one of the job's own sources or copies);
// a file already there with the source's bytes is left as it is and counts
// as filed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "file_name_template.h"
#include "file_queue.h"
#include "folder_layout.h"
#include "folder_scan.h"
#include "path_text.h"
#include "platform.h"

// What the user asked for. The job appends a separator to the output folder
// text when it has none.
struct JobSettings {
    char inputFolder[kPathTextSize];
    char outputFolder[kPathTextSize];
    bool moveFiles;
};

// What became of one queued file.
enum class EntryOutcome {
    kFiledInArtistFolder,
    kFiledInOutputFolder,
    kLeftPathTooLong,          // the destination would not fit a path text
    kLeftFolderNotCreated,     // the artist folder could not be made
    kLeftDestinationExists,    // move mode: the destination name is taken
    kLeftSameFile,             // the destination is the source file itself
    kLeftUnreadable,           // copy mode: the source could not be read whole
    kLeftWriteFailed,          // the destination could not be written or moved to
    kLeftStopped,              // the stop request came while this file was in hand
    kLeftTakenByThisJob,       // copy mode: the destination is a source of this job or its own copy
    kLeftChangedWhileMoving,   // a move across file systems saw the source change
    kLeftChangedWhileCopying,  // a copy saw the source change before it was whole
    kLeftArtistFolderIsLink,   // the artist folder exists as a link
    kLeftNotMusic,             // only music was asked for, and this is not
    kLeftDifferentFile,        // copy mode: a file with other bytes has the destination name
    kLeftSourceGone,           // the source left its name since the job took it in hand
                               // (another job moved it away, perhaps to this very destination)
    kLeftNameNotHeld,          // the output's file system cannot hold the file's name
    kLeftSourceNotRemoved,     // a move to another file system could not remove the source
};

bool IsFiled(EntryOutcome outcome);
const char* DescribeOutcome(EntryOutcome outcome);

struct EntryReport {
    const char* source;
    const char* destination;   // where the file went or would go; may be empty
    EntryOutcome outcome;
    std::uint64_t bytes;       // bytes copied; 0 for a move that renamed the file
    bool replacedEarlier = false;   // copy mode: a file from before the job was replaced
    bool alreadyThere = false;      // copy mode: the destination held the source's bytes already
                                    // and was left as it is (`placed` describes it)
    int index = -1;                 // the entry's place in the queue, so a front end can
                                    // give reports in queue order whatever the workers
    bool havePlaced = false;        // `placed` describes the filed file at its destination
    FileStamp placed;
    bool haveFingerprint = false;   // move mode: `fingerprint` is the file's TailFingerprint
    std::uint64_t fingerprint = 0;
    // Why a file could not be read, written or moved, or its folder made: the
    // system's code (DescribeSystemError gives its text); 0 when none.
    int error = 0;
};

// Reads the artist of `path` into `artist` (`size` bytes, zero-terminated);
// empty text when there is none.
using ArtistReader = void (*)(const char* path, char* artist, std::size_t size);
constexpr std::size_t kArtistNameSize = kTagTextSize;

// Counters a front end may read from another thread while the job runs.
struct JobProgress {
    std::atomic<int> filesQueued{0};     // set once the scan is over
    std::atomic<int> filesDone{0};
    std::atomic<std::uint64_t> bytesDone{0};
    std::atomic<bool> scanDone{false};
};

struct SortJobHooks {
    const std::atomic<bool>* stopRequest = nullptr;  // checked before each file and between blocks
    void (*onEntryStart)(void* context, const char* source) = nullptr;  // a file is taken in hand
    void (*onEntry)(void* context, const EntryReport& report) = nullptr; // and what became of it
    // A real run's entry that is headed for `destination` (absolute), called
    // once it is planned and before anything of it moves, from the worker
    // filing it: so a front end can record where a file in hand goes.
    void (*onEntryPlanned)(void* context, const char* source, const char* destination) = nullptr;
    void* context = nullptr;
    JobProgress* progress = nullptr;
    void (*onOmission)(void* context, const char* path, Omission kind) = nullptr;
    bool dryRun = false;       // plan every destination, create and transfer nothing
    TagReader readTags = nullptr;   // null: the ID3v1 reader (ReadId3v1Fields)
    // Set: each file is opened once, its tags read from the open file and
    // the copy made from the same descriptor; readTags is then not used.
    TagReaderOfFile readTagsOfFile = nullptr;
    // Set too: a file smaller than a transfer block is read whole by one
    // call, its tags read from those bytes and its copy written from them.
    TagReaderOfBytes readTagsOfBytes = nullptr;
    FolderLayout layout;       // the folder levels below the output folder; {artist} by default
    bool albumArtist = false;  // {artist} is the album artist (AlbumArtistOf)
    // Set: a music file (music_files.h) takes its name from its own tags,
    // its extension kept; one with an empty field of it keeps its name, as
    // every other file does. Empty in the Windows program.
    FileNameTemplate rename;
    // A source folder's other files go where all of its music goes, when
    // that is one folder (see music_files.h for what is music).
    bool companions = false;
    // The front end made the output folder for this job: whatever is in it
    // came while the job ran.
    bool outputMadeForJob = false;
    bool keepBoth = false;     // a taken destination gives the file "name (2).ext"
    // Copy mode: a file from before the job whose bytes differ may be
    // replaced (never one of this job's sources or copies). Otherwise such a
    // file stays and the source is left, kLeftDifferentFile.
    bool replaceEarlier = false;
    // With replaceEarlier: the folder below the output folder (a relative
    // path, levels made as needed, each reported to onFolderMade) where a
    // replaced file is kept, under its own path below the output folder
    // (ReplacedKeptAt): it is moved there, never replacing anything, before
    // the copy takes its name. Null: a replaced file is gone.
    const char* keepReplacedIn = nullptr;
    // Called before a replaced file is moved to `keptAt` (absolute), from
    // the worker filing `source`: the front end records where it goes and
    // has that record on disk first. False: it could not, and the file
    // stays under its name (the source is left, kLeftWriteFailed).
    bool (*onSettingAside)(void* context, const char* source, const char* destination,
                           const FileStamp& existing, const char* keptAt) = nullptr;
    // Copy mode, whatever replaceEarlier: whether the file at `destination`
    // is a copy that an earlier job of this program made and a power cut
    // left short (fewer bytes, or blocks of zeros), as the front end's record
    // proves; such a file is written over and not counted as replaced.
    bool (*ownCutShortCopy)(void* context, const char* destination, const FileStamp& existing) = nullptr;
    // Copy mode: whether the file at `destination`, whose bytes differ from
    // its source's, is that source as an earlier job of the front end left
    // it there (a playlist rewritten to lead to the filed music): it is then
    // already there, as a file with the source's bytes is.
    bool (*filedAsRewritten)(void* context, const char* source, const char* destination) = nullptr;
    // A folder the job made below the output folder (its absolute path),
    // called once it exists and before any file goes in, from the thread
    // that plans (a folder that keeps replaced files: from the worker that
    // sets one aside). Not called for folders that were there before.
    void (*onFolderMade)(void* context, const char* folder) = nullptr;
    // A folder the job made and then removed at its end, still empty: no
    // file it was made for was filed (absolute path, as for onFolderMade).
    void (*onFolderRemoved)(void* context, const char* folder) = nullptr;
    // Called once when the job has waited about a second for another job of
    // the user's on the same output folder to let it make a folder.
    void (*onWaiting)(void* context) = nullptr;
    // Called before a file takes its name or leaves its source, from the
    // worker filing it: what the front end recorded so far reaches the disk
    // first (its log). False: it could not; the file stays where it is.
    bool (*logAhead)(void* context) = nullptr;
    bool audioOnly = false;    // only files with a music extension are taken
    bool scanInNameOrder = false;   // ScanHooks::inNameOrder
    bool scanLeavesOutJunk = false; // ScanHooks::leaveOutJunk
    bool (*scanLeavesOut)(void* context, const char* path, bool folder) = nullptr;   // ScanHooks::leaveOut
    // Above 1: that many workers file at once, each taking the next file of
    // the queue, so the tree and every outcome are those of one worker:
    // folders are spelled and made in queue order and files whose names
    // could meet are filed in queue order (the hooks are then called from
    // several threads; reports may come in another order and carry their
    // place in the queue). A dry run plans with one.
    int workers = 1;
    // One worker too holds its copies, as several always do, for one flush
    // of many; its reports then come a batch at a time.
    bool flushInBatches = false;
    // Copies held for a batch take their names without being forced to
    // disk first: set only by the benchmark's driver, to time the job as
    // programs that flush nothing run (neither front end sets it).
    bool leaveOutFlushes = false;
};

// Runs one whole job. The queue is emptied first, so a job handles only what
// its own scan finds. On Windows the current directory changes while it
// runs (on Linux never), so both folder texts should be absolute; it is
// given back when the job ends.
// False when the job could not run at all (no memory for its buffers).
bool SortFiles(JobSettings& settings, FileQueue& queue, const SortJobHooks& hooks);

// Where a copy's replaced file is kept: `outputFolder` (ending in a
// separator), `keepFolder` (SortJobHooks::keepReplacedIn), then the path of
// `destination` below the output folder. False when that would not fit `size`.
bool ReplacedKeptAt(const char* outputFolder, const char* keepFolder, const char* destination,
                    char* keptAt, std::size_t size);

// Whether the regular files `a` and `b` hold the same bytes, read through
// `buffer` (`size` bytes, split between the two). False when either cannot
// be opened or read whole; neither is followed through a final link.
bool SameBytes(const char* a, const char* b, char* buffer, std::size_t size);

// A fingerprint of the open file's last bytes (at most 4 KiB, which the tag
// read has just had from the disk): what a move records of a file so that
// it can be told again where identity numbers prove nothing. False when
// they cannot be read.
bool TailFingerprint(FileHandle file, std::uint64_t size, std::uint64_t& fingerprint);
