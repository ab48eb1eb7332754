// Runs one sort job for vellorin-sort: the engine works on a worker thread
// while this thread draws the progress line, prints a dry run's plan and
// watches for Ctrl-C (SIGINT), SIGTERM and SIGHUP (a closed terminal).
#pragma once

#include "job_report.h"
#include "sort_job.h"
#include "logged_copies.h"

struct JobResult {
    JobTally tally;
    bool ran = false;       // false: the job could not run at all (no memory)
    bool stopped = false;   // a stop signal came before the job ended
    int stopSignal = 0;     // the signal that stopped it, to end the program by
    int notReached = 0;     // queued files the job never came to
    double seconds = 0;
};

class JobRecorder;

// What the command line asks of the job besides its folders and kind.
struct TerminalJobOptions {
    bool printEntries = false;       // a line for each file: the plan of a dry run, or -v
    bool progressLine = true;        // drawn only when standard error is a terminal
    JobRecorder* recorder = nullptr; // the log, written as the job goes
    bool outputCreated = false;      // the output folder was made for this job
    bool keepBoth = false;
    bool replace = false;            // a copy may replace a different file from before the job
    const char* keepReplacedIn = nullptr;   // and keeps it there (SortJobHooks::keepReplacedIn)
    bool audioOnly = false;
    bool includeJunk = false;  // junk is filed; otherwise the scan leaves it out
    const std::vector<const char*>* exclude = nullptr;   // --exclude patterns; null: none
    int workers = 1;          // workers filing at once (see SortJobHooks::workers)
    TagReader readTags = nullptr;   // null: the ID3v1 reader
    TagReaderOfFile readTagsOfFile = nullptr;   // set: one open a file (SortJobHooks)
    TagReaderOfBytes readTagsOfBytes = nullptr; // and one read a small file
    FolderLayout layout;
    FileNameTemplate rename;   // empty: files keep their names
    bool albumArtist = false;
    bool companions = false;
    // The copies the log's earlier jobs made, so that one a power cut left
    // short is written over (SortJobHooks::ownCutShortCopy); null: none.
    const LoggedCopies* loggedCopies = nullptr;
};

// `settings` hold absolute folder texts. Progress goes to standard error,
// only when that is a terminal; a dry run's plan goes to standard output.
void RunTerminalJob(JobSettings& settings, JobKind kind, const TerminalJobOptions& options,
                    JobResult& result);
