// Runs one sort job for vellorin-sort: the engine works on a worker thread
// while this thread draws the progress line, prints a dry run's plan and
// watches for Ctrl-C (SIGINT) and SIGTERM.
#pragma once

#include "job_report.h"
#include "sort_job.h"

struct JobResult {
    JobTally tally;
    bool stopped = false;   // a stop signal came before the job ended
    int notReached = 0;     // queued files the job never came to
    double seconds = 0;
};

// `settings` hold absolute folder texts; `readArtist` is the engine's hook
// (null: the ID3v1 reader). Progress goes to standard error, only when that
// is a terminal; a dry run's plan goes to standard output.
void RunTerminalJob(JobSettings& settings, JobKind kind, ArtistReader readArtist,
                    JobResult& result);
