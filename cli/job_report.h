// What vellorin-sort tells the user: the dry run's plan, the progress line
// and the summary. Pure formatting over what the job reported, so the
// terminal code stays small.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sort_job.h"

enum class JobKind { kCopy, kMove, kDryRun };

// A file the job left where it was, and why.
struct LeftEntry {
    std::string source;
    EntryOutcome outcome;
};

// What a job did with the files it reached.
struct JobTally {
    int filedInArtistFolders = 0;
    int filedInOutputFolder = 0;
    std::uint64_t bytesCopied = 0;
    std::vector<std::string> leftInPlace;   // "SOURCE: reason", in job order
    std::vector<LeftEntry> leftEntries;     // the same files, for the JSON summary
};

void CountEntry(JobTally& tally, const EntryReport& report);
int EntriesCounted(const JobTally& tally);

// "SOURCE -> DESTINATION", or "SOURCE stays (reason)" for a file the job
// would leave where it is.
std::string DryRunLine(const EntryReport& report);

// "12.3 MiB" and the like: binary units, one decimal past bytes.
std::string FormatBytes(std::uint64_t bytes);

struct ProgressState {
    bool scanDone = false;
    int filesDone = 0;
    int filesQueued = 0;
    std::uint64_t bytesDone = 0;
    double seconds = 0;
    std::string fileInHand;  // the file being handled, may be empty
};

// One progress line of at most `width` - 1 columns, so it never wraps and
// can be rewritten in place.
std::string ProgressLine(const ProgressState& state, JobKind kind, int width);

// The closing summary. `notReached` counts the files a stopped job never
// came to.
void PrintSummary(std::FILE* out, const JobTally& tally, JobKind kind, bool stopped,
                  int notReached, double seconds);
