/*
 * Moves files that a copy displaced back under their old names, then clears the folders they were
 * kept in. RestoreSetAside weighs what is at both places against the logged stamp, and MoveBack
 * does the rename only when every check has passed. ReplacedFileBack asks about a single logged
 * copy, through the set-aside record for its destination. RemoveEmptiedKeepFolders is of use only
 * after the restores, because a folder that still holds a kept file stays. Nothing is remembered
 * between calls: the answers come from the LoggedJob and the disk.
 */
#include "undo_replaced.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_stamp.h"
#include "job_log.h"
#include "platform.h"

namespace {

// String constants, so the `reason` pointer in a KeptResult stays valid after the call returns.
const char kNameTaken[] = "replaced file kept here: its name is taken";
const char kKeptChanged[] = "replaced file kept here: changed since the job";
const char kKeptGone[] = "replaced file no longer where it was kept";
const char kNotPutBack[] = "replaced file kept here: could not be moved back";
const char kOutsideOutput[] = "outside the job's folders";

// The loop runs to the end of the records, so of two with the same destination the later one wins;
// null when none matches.
const SetAsideFile* SetAsideFor(const LoggedJob& job, const std::string& destination)
{
    const SetAsideFile* found = nullptr;
    for (const SetAsideFile& file : job.setAside) {
        if (file.destination == destination)
            found = &file;   // the newest
    }
    return found;
}

// The kept file moved back, each side's folder reached from the output
// folder with no link followed (the engine's own way to its destinations).
bool MoveBack(const LoggedJob& job, const SetAsideFile& file)
{
    // One set of folders for each side, since MoveAside needs the two different folders reached at
    // the same time.
    OutputFolders from, to;
    bool haveFrom = OpenOutputFolders(job.output.c_str(), from);
    bool haveTo = OpenOutputFolders(job.output.c_str(), to);
    bool moved = haveFrom && haveTo
        && ReachDestinationFolder(from, file.keptAt.c_str()) == FolderResult::kReady
        && ReachDestinationFolder(to, file.destination.c_str()) == FolderResult::kReady
        && MoveAside(file.keptAt.c_str(), &from, file.destination.c_str(), &to) == MoveResult::kMoved;
    if (haveFrom)
        CloseOutputFolders(from);
    if (haveTo)
        CloseOutputFolders(to);
    return moved;
}

// The folder `name` in the open folder `above` (`path` its path) and the
// folders below it, removed deepest first while empty; never through a link.
bool RemoveEmptyTree(int above, const std::string& name, const std::string& path,
                     void (*onRemoved)(void* context, const std::string& folder), void* context)
{
    int folder = openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    std::vector<std::string> below;
    // closedir also closes the descriptor behind the listing, so it gets a duplicate; `folder`
    // must stay open for the recursion.
    int listed = dup(folder);
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing && listed >= 0)
        close(listed);
    while (struct dirent* entry = listing ? readdir(listing) : nullptr) {
        std::string level = entry->d_name;
        struct stat status;
        // The link itself is examined, so a link to a folder is not entered, and its presence
        // keeps the folder around it from being removed.
        if (level != "." && level != ".." && fstatat(folder, level.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(status.st_mode))
            below.push_back(level);
    }
    if (listing)
        closedir(listing);
    // Removal starts only after the listing is closed, so no folder changes while it is read. The
    // results can be ignored: a level that stays makes the unlinkat of its parent fail.
    for (const std::string& level : below)
        RemoveEmptyTree(folder, level, path + "/" + level, onRemoved, context);
    close(folder);
    // rmdir takes only an empty folder, so nothing is lost.
    bool removed = unlinkat(above, name.c_str(), AT_REMOVEDIR) == 0;
    if (removed && onRemoved)
        onRemoved(context, path);
    return removed;
}

} // namespace

void RemoveEmptiedKeepFolders(const LoggedJob& job, void (*onRemoved)(void* context, const std::string& folder),
                              void* context)
{
    // The id becomes a level of the path to clear, so one such as ".." must not lead out of the
    // job's own folder.
    if (job.jobId.empty() || job.jobId.find('/') != std::string::npos || job.jobId[0] == '.')
        return;
    std::string keep = ReplacedFolderOf(job.jobId);
    // For the id J1, ".vellorin-replaced" is opened as the folder above and "J1" is the name
    // removed from it.
    std::size_t slash = keep.rfind('/');
    int output = open(job.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int above = output >= 0 ? openat(output, keep.substr(0, slash).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (above >= 0) {
        RemoveEmptyTree(above, keep.substr(slash + 1), job.output + keep, onRemoved, context);
        close(above);
    }
    if (output >= 0)
        close(output);
}

bool ReplacedFileBack(const LoggedJob& job, const LoggedFile& file, const SideTrust& output)
{
    const SetAsideFile* kept = file.keptAside ? SetAsideFor(job, file.destination) : nullptr;
    FileStamp there;
    return kept && kept->haveStamp && ReadStamp(file.destination, there)
        && StillLogged(output, there, kept->stamp);
}

KeptResult RestoreSetAside(const LoggedJob& job, const SetAsideFile& file, const SideTrust& output,
                           bool dryRun, bool copyWouldGo)
{
    // Without a stamp nothing could show that the kept file is unchanged, so such a record is left
    // too.
    if (!Below(file.keptAt, job.output) || !Below(file.destination, job.output) || !file.haveStamp)
        return { KeptOutcome::kLeft, kOutsideOutput };
    FileStamp kept, there;
    bool atKeep = ReadStamp(file.keptAt, kept);
    bool atName = ReadStamp(file.destination, there);
    struct stat status;
    // lstat also counts an entry that gave no stamp, such as a dangling link, as holding the name.
    bool nameTaken = atName || lstat(file.destination.c_str(), &status) == 0;
    if (!atKeep) {
        // Killed before it moved, or put back by an earlier undo.
        if (atName && StillLogged(output, there, file.stamp))
            return { KeptOutcome::kNothingToDo, nullptr };
        return { KeptOutcome::kLeft, kKeptGone };
    }
    if (!StillLogged(output, kept, file.stamp))
        return { KeptOutcome::kLeft, kKeptChanged };
    // In a real run whatever still has the name blocks the restore, even with `copyWouldGo` set.
    // In a dry run the job's copy is still there, so with `copyWouldGo` the result goes on to
    // kRestored.
    if (nameTaken && !(dryRun && copyWouldGo))
        return { KeptOutcome::kLeft, kNameTaken };
    if (!dryRun && !MoveBack(job, file))
        return { KeptOutcome::kLeft, kNotPutBack };
    return { KeptOutcome::kRestored, nullptr };
}
