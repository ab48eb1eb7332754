// The sort job: scans the input folder into the file queue, then files every
// queued file into a folder named after its artist directly below the output
// folder, by copying or moving it; a file without an artist goes into the
// output folder itself.
//
// Nothing is ever lost: a file that cannot be filed stays where it is, a copy
// is written under a temporary name and only renamed to its real name once
// whole, and a move never replaces a file.
#pragma once

#include <atomic>
#include <cstdint>

#include "file_queue.h"
#include "path_text.h"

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
};

bool IsFiled(EntryOutcome outcome);
const char* DescribeOutcome(EntryOutcome outcome);

struct EntryReport {
    const char* source;
    const char* destination;   // where the file went or would go; may be empty
    EntryOutcome outcome;
    std::uint64_t bytes;       // bytes copied; 0 for a move that renamed the file
};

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
    void* context = nullptr;
    JobProgress* progress = nullptr;
    bool dryRun = false;       // plan every destination, create and transfer nothing
};

// Runs one whole job. The queue is emptied first, so a job handles only what
// its own scan finds. The current directory changes while it runs, so both
// folder texts should be absolute.
void SortFiles(JobSettings& settings, FileQueue& queue, const SortJobHooks& hooks);
