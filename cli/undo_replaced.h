// The undo of what --replace set aside: a copy that replaced a file from
// before its job kept that file (OUTPUT/.vellorin-replaced/<job id>/...);
// once the copy is gone, the kept file goes back under its name.
#pragma once

#include "undo_decisions.h"
#include "undo_log.h"

// Whether the file the job set aside for the copy `file` is back under the
// copy's name already (an earlier undo), as the log stamped it.
bool ReplacedFileBack(const LoggedJob& job, const LoggedFile& file, const SideTrust& output);

// What became of one set-aside file: back (or, in a dry run, to go back),
// nothing to do (it never left its name: the job was killed before it
// moved), or left where it is kept for `reason`.
enum class KeptOutcome { kRestored, kNothingToDo, kLeft };
struct KeptResult {
    KeptOutcome outcome;
    const char* reason;   // kLeft only
};

// Puts the kept file back under its name: only while it is as the job
// stamped it, below the job's output, and the name is free (a copy the
// undo left, changed since, keeps the name); by a rename that never
// replaces and follows no link, each folder reached from the output.
// A dry run moves nothing: `copyWouldGo` says the name is taken by the
// job's copy, which the undo would have removed.
KeptResult RestoreSetAside(const LoggedJob& job, const SetAsideFile& file, const SideTrust& output,
                           bool dryRun, bool copyWouldGo);

// Removes the folders below OUTPUT/.vellorin-replaced/<job id> that hold
// nothing (deepest first, never through a link), and that folder once
// empty: only this job kept files there, and a kill between a folder's
// making and its log line leaves one the log does not name. Each removed is
// given to `onRemoved`.
void RemoveEmptiedKeepFolders(const LoggedJob& job, void (*onRemoved)(void* context, const std::string& folder),
                              void* context);
