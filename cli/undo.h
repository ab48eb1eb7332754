// Taking a logged sort job back (--undo LOG).
//
// The log may hold several jobs, one after the other; every sort job in it
// that was not a dry run is taken back, the newest first, and within a job
// the newest entry first:
// - a moved file goes back to its source path, its folders made again where
//   they are gone, never replacing a file there; across file systems it is
//   copied, forced to disk, put in place without replacing, and only then
//   removed at the destination;
// - a copy is removed, only while it is still the job's file (same device,
//   inode, size and modification time) and its source is still there, so
//   the undo never removes the last copy of a file;
// - anything that changed since is left alone and reported with its reason;
// - artist folders the job made and that are now empty are removed; the
//   output folder is kept. Of a job that was killed, so are the empty
//   folders below the output folder born after the job began.
// A file the job had in hand when it was killed, with no outcome logged, is
// looked for where the job files it: a moved one by its identity, a copy by
// its bytes, which must equal the source's, so removing it loses nothing.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "sort_job.h"

// One file of a logged job that the job placed, or may have placed.
struct LoggedFile {
    std::string source;        // where it was before the job
    std::string destination;   // where the job put it; empty when unknown
    bool haveStamp = false;    // `placed` holds the file as the job left it
    FileStamp placed;
    bool replaced = false;     // a copy that replaced an earlier file
    bool finished = true;      // false: taken in hand, no outcome logged
    bool haveSourceStamp = false;
    FileStamp sourceStamp;     // the source as it was taken in hand
};

struct LoggedJob {
    bool moveFiles = false;
    std::string input;
    std::string output;            // ends in '/'
    std::int64_t startedSeconds = 0;
    std::vector<LoggedFile> files;          // in log order
    std::vector<std::string> foldersMade;   // in log order
    bool ended = false;            // the log holds the job's last line
};

// Reads every sort job of the log that is not a dry run. A last line cut
// short (a killed job) is passed over. False with `error` when the file
// cannot be read, a whole line is not a log record, or it holds no job to
// take back.
bool ReadJobLog(const char* path, std::vector<LoggedJob>& jobs, std::string& error);

enum class UndoAction { kRestore, kRemove };

// What the undo did, or would do, with one file.
struct UndoReport {
    std::string path;     // the file the job placed
    std::string target;   // where a restored file goes back to
    UndoAction action;
    bool done;            // false: left as it is, for `reason`
    const char* reason;   // null when done
};

struct UndoHooks {
    void (*onFile)(void* context, const UndoReport& report) = nullptr;
    void (*onFolderRemoved)(void* context, const std::string& folder) = nullptr;
    void* context = nullptr;
    bool dryRun = false;   // check every file, change nothing
    const std::atomic<bool>* stopRequest = nullptr;   // checked before each file and between blocks
};

// False when the stop request ended it before the last file.
bool UndoJobs(const std::vector<LoggedJob>& jobs, const UndoHooks& hooks);
