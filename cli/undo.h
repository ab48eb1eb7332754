// Taking a logged sort job back (--undo LOG).
//
// The log may hold several jobs, one after the other; every sort job in it
// that was not a dry run is taken back, the newest first, and within a job
// the newest entry first:
// - a moved file goes back to its source path, only below the input folder
//   as it is now (there, on the device the log names, each folder on the way
//   entered without following a link and made where it is gone), never
//   replacing a file there; across file systems it is copied, forced to
//   disk, put in place without replacing, and only then removed at the
//   destination;
// - a copy is removed, only while it and its source both still have the
//   stamps the log recorded (device, inode, size and modification time), so
//   the undo never removes the last copy of a file;
// - a file already back (an earlier undo) counts as taken back;
// - anything that changed since is left alone and reported with its reason;
// - the folders the log says the job made are removed once empty, never the
//   output or input folder itself; no other folder is touched.
// A file the job had in hand when it was killed, with no outcome logged, is
// looked for where the job files it: a moved one by its identity, a copy by
// its bytes, which must equal the source's, so removing it loses nothing.
#pragma once

#include <atomic>
#include <map>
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
    bool haveFingerprint = false;   // a moved file's TailFingerprint, as the job read it
    std::uint64_t fingerprint = 0;
    bool finished = true;      // false: taken in hand, no outcome logged
    bool haveSourceStamp = false;
    FileStamp sourceStamp;     // the source as it was taken in hand
    // A move to another file system cut short after its copy took its name
    // and before the source went: the copy is taken back as a copy is.
    bool copyOfMove = false;
};

// The disk as the undo finds it for one file.
struct FileNow {
    bool atDestination = false;      // a regular file is at the destination: `placed`
    FileStamp placed;
    bool destinationTaken = false;   // anything at all is at the destination
    bool atSource = false;           // a regular file is at the source path: `source`
    FileStamp source;
    bool sourceTaken = false;        // anything at all is at the source path
    // The files there are the ones the log recorded: the same size and time,
    // the same identity where the file system's numbers prove one, and for
    // a copy the same bytes as its source.
    bool placedAsLogged = false;
    bool sourceAsLogged = false;
};

// What the undo does with one file: take it back, count it as back already,
// or leave it, for `reason` (in the summary's words).
enum class UndoVerdict { kTakeBack, kAlreadyBack, kLeave };
struct UndoDecision {
    UndoVerdict verdict;
    const char* reason;   // null unless kLeave
};
UndoDecision DecideCopyRemoval(const LoggedFile& file, const FileNow& now);
UndoDecision DecideMoveBack(const LoggedFile& file, const FileNow& now);

struct LoggedJob {
    bool moveFiles = false;
    std::string input;
    std::string output;            // ends in '/'
    std::int64_t startedSeconds = 0;
    bool haveInputDevice = false;  // logs of older versions name none
    std::uint64_t inputDevice = 0;
    bool haveOutputDevice = false;
    std::uint64_t outputDevice = 0;
    std::string inputIdentity;     // the file systems' names that outlast a
    std::string outputIdentity;    // remount; empty when unknown
    std::vector<LoggedFile> files;          // in log order
    std::vector<std::string> foldersMade;   // in log order
    bool ended = false;            // the log holds the job's last line
};

// Reads every sort job of the log that is not a dry run. A line cut short
// (a killed job, a full disk) ends what is known of its job. False with
// `error` (one line) when the file cannot be read, belongs to another user or
// may be written by one, a line is not a log record where one must be, a job
// names the root folder or something not a folder as its input or output,
// or it holds no job to take back.
bool ReadJobLog(const char* path, std::vector<LoggedJob>& jobs, std::string& error);

// Whether `copy` holds only what a power cut can leave of a copy of
// `source`: no more bytes than it, each one the source's or a zero (blocks
// that never reached the disk read as zeros), and not all of them.
bool CutShortCopyOf(const std::string& copy, const std::string& source, std::vector<char>& buffer);

// The copies that the copy jobs of a log filed, by destination, so that a
// new job appending to the log can tell one a power cut left short (earlier
// versions named a copy before its bytes were on disk) and write it over.
class LoggedCopies {
public:
    void Take(const std::vector<LoggedJob>& jobs);
    // The file `existing` at `destination` is such a copy: the very file the
    // log recorded there (device and inode), no longer than it was, its
    // source as the log recorded it, and CutShortCopyOf that source.
    bool CutShort(const char* destination, const FileStamp& existing) const;

private:
    std::map<std::string, LoggedFile> byDestination_;
};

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
    // Called once when the undo has waited a second for the jobs running
    // on a job's output folder `output` to end, before it removes folders.
    void (*onWaiting)(void* context, const std::string& output) = nullptr;
};

// False when the stop request ended it before the last file.
bool UndoJobs(const std::vector<LoggedJob>& jobs, const UndoHooks& hooks);

// Removes the empty folder `folder` (an absolute path) below the output
// folder `output` (ending in '/'), reached without following a link; rmdir
// takes only an empty folder, so nothing is lost. False when it stays.
bool RemoveEmptyFolder(const std::string& output, const std::string& folder);
