// The job's log (--log FILE): JSON Lines, one object a line, appended and
// handed to the system line by line as the job goes, so the log of a job
// that was killed is whole up to its last complete line.
//
// A sort job writes, in this order:
//   a header   {"vellorin_log":1,"program":"vellorin-sort","version":...,"job":"sort",
//               "dry_run":...,"started":"YYYY-MM-DDTHH:MM:SSZ","host":...,
//               "mode":"copy"|"move","input":...,"output":...}
//   per file   {"start":N,"source":..., and the source's stamp} as it is taken in hand,
//              {"folder_made":...} before the first entry into a folder the job made,
//              {"entry":N,"source":...,"destination":...,"outcome":"filed"|"planned"|"left",
//               "into":..., "reason":..., "bytes":..., and for a file placed at its
//               destination "device","inode","size","mtime_ns","replaced"}
//   a last line {"end":..., the counts, "stopped":...}
// Paths are written as json_text.h says, so they come back byte for byte.
#pragma once

#include <set>
#include <string>

#include "job_report.h"
#include "json_text.h"
#include "sort_job.h"

constexpr int kLogFormat = 1;

// The log file; every line goes to the system in one write.
class JobLog {
public:
    JobLog() = default;
    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Opens `path` for appending, creating it when missing.
    bool Open(const char* path, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    void WriteLine(const std::string& json);
    // Closes the file; false with `error` when some line could not be
    // written or the file not closed.
    bool Close(std::string& error);

private:
    int fd_ = -1;
    std::string path_;
    int firstError_ = 0;
};

// "2026-12-22T04:50:00Z" for now.
std::string UtcTimeNow();

// The first line's fields common to every job, the start time and host
// name among them; `job` is "sort" or "undo".
JsonObject LogHeader(const char* job, bool dryRun);

// The header of a sort job.
std::string SortLogHeader(const JobSettings& settings, bool dryRun);

// The last line of a sort job.
std::string SortLogEnd(const JobTally& tally, bool stopped, int notReached, double seconds);

// Writes the per-file lines of a sort job. Called on the job's worker.
class JobRecorder {
public:
    // `outputFolder` is the absolute output folder. Lists the folders
    // already below it, `levels` deep, so the log can tell which ones the
    // job makes.
    JobRecorder(JobLog& log, const std::string& outputFolder, bool dryRun, int levels = 1);

    void Start(const char* source);
    void Entry(const EntryReport& report);

private:
    void NoteFolderMade(const std::string& destination);

    JobLog& log_;
    std::string outputFolder_;   // ends in '/'
    bool dryRun_;
    int started_ = 0;
    int entries_ = 0;
    std::set<std::string> foldersBefore_;   // paths below the output folder
    std::set<std::string> foldersMade_;
};
