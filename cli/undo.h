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
// - first of all, each playlist the job rewrote gets its old bytes back,
//   byte for byte, while it is as the rewrite left it (its identity, size
//   and time as logged; a file system whose identity numbers prove nothing:
//   its size and time), from a hidden file beside it that is on disk before
//   it takes the name, with its old modification time; one with the old
//   bytes already counts as back. Before the files, because that is the
//   job's order taken back: the job rewrote its playlists once their files
//   were filed, so every state the undo passes through is one the job
//   passed through, and a playlist the job filed goes back to its source
//   only holding the bytes it had there, as the file the log recorded
//   (the stamp the restore gave it standing for the logged one);
// - the folders the log says the job made are removed once empty, never the
//   output or input folder itself; no other folder is touched.
// A file the job had in hand when it was killed, with no outcome logged, is
// looked for where the log says it was headed (at any depth of a layout): a moved one by its identity, a copy by
// its bytes, which must equal the source's, so removing it loses nothing.
//
// The log is read by undo_log.h; what to do with each file is decided by
// undo_decisions.h from what the log recorded and what this code finds on
// the disk; this code looks at the files and takes them back.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "undo_log.h"

// kRestorePlaylist: a playlist the job rewrote gets its old bytes back.
enum class UndoAction { kRestore, kRemove, kRestorePlaylist };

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
