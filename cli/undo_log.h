// The log of sort jobs as the undo reads it (--undo LOG), record by record:
// the jobs it holds and the files and folders each made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

// One file of a logged job that the job placed, or may have placed.
struct LoggedFile {
    std::string source;        // where it was before the job
    std::string destination;   // where the job put it; empty when unknown
    bool haveStamp = false;    // `placed` holds the file as the job left it
    FileStamp placed;
    bool replaced = false;     // a copy that replaced an earlier file
    bool haveFingerprint = false;   // a moved file's TailFingerprint, as the job read it
    std::uint64_t fingerprint = 0;
    bool finished = true;      // false: taken in hand, no outcome logged
    std::string headingTo;     // where the job planned to file it; empty in older logs
    bool haveSourceStamp = false;
    FileStamp sourceStamp;     // the source as it was taken in hand
    // A move to another file system cut short after its copy took its name
    // and before the source went: the copy is taken back as a copy is.
    bool copyOfMove = false;
    // A copy that replaced a file the job kept (a "replacing" record names
    // where): the copy may go, and the kept file comes back.
    bool keptAside = false;
};

// A file from before the job that a copy replaced, as the job set it aside:
// moved from `destination` to `keptAt`, stamped as it was then.
struct SetAsideFile {
    std::string source;        // the source of the copy that replaced it
    std::string destination;
    std::string keptAt;
    bool haveStamp = false;
    FileStamp stamp;
};

// A playlist the job rewrote: where, its bytes before, and its stamps
// before the rewrite and as the rewrite left it.
struct LoggedPlaylist {
    std::string path;
    std::string oldBytes;
    FileStamp before;
    FileStamp after;
};

struct LoggedJob {
    bool moveFiles = false;
    std::string input;
    std::string output;            // ends in '/'
    std::string jobId;             // the header's "job_id"; empty in logs of older versions
    std::int64_t startedSeconds = 0;
    bool haveInputDevice = false;  // logs of older versions name none
    std::uint64_t inputDevice = 0;
    bool haveOutputDevice = false;
    std::uint64_t outputDevice = 0;
    std::string inputIdentity;     // the file systems' names that outlast a
    std::string outputIdentity;    // remount; empty when unknown
    std::vector<LoggedFile> files;          // in log order
    std::vector<std::string> foldersMade;   // in log order
    std::vector<LoggedPlaylist> playlists;  // in log order, each record whole
    std::vector<SetAsideFile> setAside;     // in log order
    bool ended = false;            // the log holds the job's last line
};

// Reads every sort job of the log that is not a dry run. A line cut short
// (a killed job, a full disk) ends what is known of its job. False with
// `error` (one line) when the file cannot be read, belongs to another user or
// may be written by one, a line is not a log record where one must be, a job
// names the root folder or something not a folder as its input or output,
// or it holds no job to take back.
bool ReadJobLog(const char* path, std::vector<LoggedJob>& jobs, std::string& error);

// `folder` ending in '/', as the log's job folders are read.
std::string WithSlash(std::string folder);
