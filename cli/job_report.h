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

// A file the job left where it was, or a path the scan left out, and why
// (in the summary's words), with the system's own reason where it gave one
// ("No space left on device").
struct NotFiled {
    std::string path;
    const char* reason;
    int index = -1;   // the entry's place in the queue; -1 for what the scan left out
    std::string systemReason = "";   // the system's reason, where it gave one
    std::string keptAt = "";         // a replaced file: where its old bytes are kept
};

// A playlist the job rewrote (a dry run: would rewrite), and how many of
// its entries changed.
struct RewrittenPlaylist {
    std::string path;
    int entries = 0;
};

// What a job did with the files it reached.
struct JobTally {
    int filedInArtistFolders = 0;
    int filedInOutputFolder = 0;
    int replacedEarlier = 0;                // copies that replaced a file from before the job
    int alreadyThere = 0;                   // copies whose bytes were at the destination already
    std::vector<NotFiled> replaced;         // the destinations replaced, reason null
    int notMusic = 0;                       // left because only music was asked for
    std::uint64_t bytesCopied = 0;
    std::vector<NotFiled> leftInPlace;      // in job order
    std::vector<NotFiled> notTaken;         // what the scan left out
    std::vector<NotFiled> junk;             // what the scan left out as junk: asked for, no fault
    std::vector<NotFiled> excluded;         // and what --exclude left out
    // Files in the output named like hidden copies that the sweep left, not
    // knowing them for a job's: no fault, but the user's to look at.
    std::vector<NotFiled> notSwept;
    std::string stoppedBecause;             // why the job stopped, when not by a signal
    // Playlists whose entries now lead where their files went, in the
    // order they were rewritten, and those left as they were, with why.
    std::vector<RewrittenPlaylist> playlistsRewritten;
    std::vector<NotFiled> playlistsLeft;
};

void CountEntry(JobTally& tally, const EntryReport& report);
void CountOmission(JobTally& tally, const char* path, Omission kind);
int EntriesCounted(const JobTally& tally);
// Puts the lists in queue order, so the summary is the same whatever the
// number of workers.
void PutInQueueOrder(JobTally& tally);
// Whether the job left anything unfiled that the user did not ask to leave.
bool LeftSomething(const JobTally& tally);

// The system's text for the report's error code; empty when it has none.
std::string SystemReason(const EntryReport& report);

// "SOURCE -> DESTINATION", or "SOURCE stays (reason)" for a file the job
// would leave where it is, or did ("reason: the system's reason").
std::string DryRunLine(const EntryReport& report);

// "PATH: playlist rewritten (N entries)", "... would be rewritten ..." in a dry run.
std::string PlaylistLine(const RewrittenPlaylist& playlist, bool dryRun);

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
// came to. What was not filed is listed by reason, the first 10 of each
// unless `listAll`.
void PrintSummary(std::FILE* out, const JobTally& tally, JobKind kind, bool stopped,
                  int notReached, double seconds, bool listAll = false);
