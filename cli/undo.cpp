#include "undo.h"

#include <cstring>
#include <set>
#include <ctime>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_file.h"
#include "file_stamp.h"
#include "logged_copies.h"
#include "output_lock.h"
#include "platform.h"
#include "playlist_files.h"
#include "stop_request.h"
#include "undo_decisions.h"
#include "undo_replaced.h"

namespace {

// The reasons a file is left as it is, in the words of the summary.
const char kOutside[] = "outside the job's folders";
const char kNotMovedBack[] = "could not be moved back";
const char kFolderReplaced[] = "could not be moved back: folder missing or replaced";
const char kNotRemoved[] = "could not be removed";
const char kNotFound[] = "in hand when the job ended; not found";
const char kStopped[] = "stopped";
const char kPlaylistGone[] = "no longer where the job left it";

bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A Linux name may hold a backslash, so only '/' separates here.
const char* NameOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.size() - std::strlen(NameOf(path)));
}

FileStamp StampOfStatus(const struct stat& status)
{
    FileStamp stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return stamp;
}

// What the log's numbers for the side whose folder is `folder` still prove.
SideTrust TrustOfFolder(const std::string& folder, bool haveDevice, std::uint64_t logged,
                        const std::string& identity)
{
    FileSystemFacts facts;
    if (!FileSystemFactsOf(folder.c_str(), facts))
        return SideTrust();   // gone: nothing found below it either
    return TrustOf(facts, haveDevice, logged, identity);
}

// The TailFingerprint of the file at `path`; ~0 when it cannot be read
// (which no fingerprint is taken for).
std::uint64_t FingerprintOf(const std::string& path)
{
    FileHandle file = kNoFile;
    FileStamp stamp;
    std::uint64_t fingerprint = ~std::uint64_t(0);
    if (OpenToRead(path.c_str(), file) == OpenResult::kOpened && StampOfFile(file, stamp)
        && !TailFingerprint(file, stamp.size, fingerprint))
        fingerprint = ~std::uint64_t(0);
    CloseFile(file);
    return fingerprint;
}

struct UndoRun {
    const UndoHooks& hooks;
    std::vector<char> buffer;
    SideTrust input;    // of the job being taken back
    SideTrust output;
    // The playlists of that job given their old bytes back (or a dry run's
    // that would be), by path: the stamp each has now.
    std::map<std::string, FileStamp> restoredPlaylists;
    std::set<std::string> copiesGoing;   // a dry run's copies that replaced a kept file and would go
};

void Report(const UndoRun& run, const std::string& path, const std::string& target,
            UndoAction action, const char* reason)
{
    if (!run.hooks.onFile)
        return;
    UndoReport report = { path, target, action, reason == nullptr, reason };
    run.hooks.onFile(run.hooks.context, report);
}

// Opens the folder `relative` (no leading '/') below the open folder `base`,
// one level at a time, never through a link; with `make`, a level that is
// gone is made. -1 when a level is missing (and not made: `gone` is then
// set, when given) or is not a real folder.
int OpenFolderBelow(int base, const std::string& relative, bool make, bool* gone = nullptr)
{
    int folder = dup(base);
    std::size_t at = 0;
    while (folder >= 0 && at < relative.size()) {
        std::size_t slash = relative.find('/', at);
        std::string level = relative.substr(at, slash == std::string::npos ? std::string::npos
                                                                             : slash - at);
        at = slash == std::string::npos ? relative.size() : slash + 1;
        if (level.empty() || level == ".")
            continue;
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(folder, level.c_str(), flags);
        if (next < 0 && errno == ENOENT && make && mkdirat(folder, level.c_str(), 0755) == 0)
            next = openat(folder, level.c_str(), flags);
        if (next < 0 && gone)
            *gone = errno == ENOENT;
        close(folder);
        folder = next;
    }
    return folder;
}

// The input folder as it is now, when it is the job's: there, a folder, and
// on the device the log names. -1 otherwise.
int OpenInput(const UndoRun& run, const LoggedJob& job)
{
    int input = open(job.input.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (input >= 0 && job.haveInputDevice
        && (fstat(input, &status) != 0
            || (status.st_dev != job.inputDevice
                && !(run.input.sameSystem && status.st_dev == run.input.now)))) {
        close(input);
        input = -1;
    }
    return input;
}

// What the job's files' paths name now. The source is reached from the input
// folder as it is now, no level followed that is a link: what a link put in
// a folder's place since leads to is not the job's source, and the move back
// then finds the folder replaced.
FileNow LookAt(UndoRun& run, const LoggedJob& job, const LoggedFile& file)
{
    FileNow now;
    now.atDestination = ReadStamp(file.destination, now.placed);
    now.destinationTaken = now.atDestination || Exists(file.destination);
    int input = OpenInput(run, job);
    int folder = input >= 0 ? OpenFolderBelow(input, FolderOf(file.source).substr(job.input.size()), false)
                            : -1;
    if (input >= 0)
        close(input);
    struct stat status;
    now.sourceTaken = folder >= 0
        && fstatat(folder, NameOf(file.source), &status, AT_SYMLINK_NOFOLLOW) == 0;
    FileHandle source = now.sourceTaken && S_ISREG(status.st_mode)
        ? openat(folder, NameOf(file.source), O_PATH | O_NOFOLLOW | O_CLOEXEC) : kNoFile;
    now.atSource = source >= 0 && StampOfFile(source, now.source);
    if (source >= 0)
        CloseFile(source);
    if (folder >= 0)
        close(folder);
    // The files as the log recorded them, whatever numbers they have now,
    // when they are still the files it names. A copy is removed only while
    // it holds its source's bytes: a file rewritten in place may keep its
    // size and time (tag editors can), and where identity numbers are made
    // up they prove nothing.
    now.placedAsLogged = now.atDestination && StillLogged(run.output, now.placed, file.placed);
    now.sourceAsLogged = now.atSource && file.haveSourceStamp
        && StillLogged(run.input, now.source, file.sourceStamp);
    bool copy = !job.moveFiles || file.copyOfMove;
    // A moved file where identity numbers prove nothing: its size and time,
    // and the fingerprint the job took of its last bytes.
    if (!copy && now.placedAsLogged && !run.output.inodes && file.haveFingerprint
        && FingerprintOf(file.destination) != file.fingerprint)
        now.placedAsLogged = false;
    if (copy && now.placedAsLogged && now.sourceAsLogged
        && !SameBytes(file.destination.c_str(), file.source.c_str(), run.buffer.data(), run.buffer.size())) {
        now.placedAsLogged = false;
        now.sourceAsLogged = false;
    } else if (copy && !now.placedAsLogged && now.atDestination && now.sourceAsLogged
               && SameIdentityAsLogged(run.output, now.placed, file.placed)
               && CutShortCopyOf(file.destination, file.source, run.buffer)) {
        // The job's own copy, cut short by a power cut (versions before this
        // one named a copy before its bytes were on disk): it goes, and
        // nothing is lost, its source being as it was.
        now.placedAsLogged = true;
    }
    return now;
}

// The folder `relative` below the output folder, reached without following
// a link (an artist folder replaced by a link since the job leads elsewhere).
// -1 when it cannot be reached so.
int OpenBelowOutput(const std::string& output, const std::string& relative)
{
    int top = open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int folder = top >= 0 ? OpenFolderBelow(top, relative, false) : -1;
    if (top >= 0)
        close(top);
    return folder;
}

// The folder of the job's file in the output, reached without following a
// link, when the file placed there is in it; -1 otherwise.
int OpenPlacedFolder(const UndoRun& run, const LoggedJob& job, const LoggedFile& file)
{
    int folder = OpenBelowOutput(job.output, FolderOf(file.destination).substr(job.output.size()));
    struct stat status;
    FileStamp there;
    if (folder >= 0 && (fstatat(folder, NameOf(file.destination), &status, AT_SYMLINK_NOFOLLOW) != 0
                        || !S_ISREG(status.st_mode)
                        || (there = StampOfStatus(status),
                            !(run.output.inodes ? SameIdentityAsLogged(run.output, there, file.placed)
                                                : StillLogged(run.output, there, file.placed))))) {
        close(folder);
        folder = -1;
    }
    return folder;
}

// Removes the job's copy from its folder reached as above. The reason it
// stays, or null.
const char* RemoveCopy(const UndoRun& run, const LoggedJob& job, const LoggedFile& file)
{
    int folder = OpenPlacedFolder(run, job, file);
    if (folder < 0)
        return kChanged;
    bool removed = unlinkat(folder, NameOf(file.destination), 0) == 0;
    close(folder);
    return removed ? nullptr : kNotRemoved;
}

// The engine's own safe move: a rename where it can, across file systems a
// copy that takes the name only when whole, never replacing anything, and a
// removal of the output's file only once it is unchanged. The file goes back
// only into the folder reached from the input folder as it is now, made
// current, so no link planted since is ever followed.
const char* MoveBack(UndoRun& run, const LoggedJob& job, const LoggedFile& file)
{
    // The file goes back only from its own place in the output, not from
    // wherever a link put in that place since leads.
    int placed = OpenPlacedFolder(run, job, file);
    if (placed < 0)
        return kChanged;
    close(placed);
    int input = OpenInput(run, job);
    if (input < 0)
        return kFolderReplaced;
    std::string relative = FolderOf(file.source).substr(job.input.size());
    bool gone = false;
    int folder = OpenFolderBelow(input, relative, !run.hooks.dryRun, &gone);
    close(input);
    bool entered = folder >= 0 && fchdir(folder) == 0;
    if (folder >= 0)
        close(folder);
    if (run.hooks.dryRun)
        return entered || gone ? nullptr : kFolderReplaced;
    if (!entered)
        return kFolderReplaced;
    const char* name = NameOf(file.source);
    if (Exists(name))
        return kSourceTaken;
    TransferContext context;
    context.buffer = run.buffer.data();
    context.stopRequest = run.hooks.stopRequest;
    TransferReport moved;
    switch (MoveOneFile(file.destination.c_str(), name, context, moved)) {
    case CopyResult::kCopied: break;
    case CopyResult::kTaken: return kSourceTaken;
    case CopyResult::kStopped: return kStopped;
    case CopyResult::kSourceChanged: return kChanged;
    default: return kNotMovedBack;
    }
    // Copied back across file systems: the file takes again the time the
    // source had when the job took it in hand.
    if (file.haveSourceStamp && !SameIdentity(moved.placed, file.placed)) {
        struct timespec times[2] = { { 0, UTIME_OMIT },
                                     { static_cast<time_t>(file.sourceStamp.modifiedNs / 1000000000),
                                       static_cast<long>(file.sourceStamp.modifiedNs % 1000000000) } };
        utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW);
    }
    return nullptr;
}

// Where the job filed a file it had in hand: the destination the log says
// it was headed for, at any depth of the layout, and the numbered names
// --keep-both gives, up to the first that is free; in a log of an earlier
// version, which names none, the output folder itself and each folder
// directly below it.
std::vector<std::string> PlacesFor(const LoggedJob& job, const LoggedFile& file)
{
    if (!file.headingTo.empty()) {
        std::vector<std::string> places = { file.headingTo };
        char numbered[kPathTextSize];
        for (int number = 2; number <= kMaxNameNumber && Exists(places.back())
                             && NumberedName(file.headingTo.c_str(), number, numbered, sizeof numbered);
             ++number)
            places.push_back(numbered);
        return places;
    }
    const std::string& source = file.source;
    const char* name = NameOf(source);
    std::vector<std::string> places = { job.output + name };
    for (const std::string& folder : FolderNamesIn(job.output))
        places.push_back(job.output + folder + "/" + name);
    return places;
}

bool IsLoggedDestination(const LoggedJob& job, const std::string& path)
{
    for (const LoggedFile& file : job.files) {
        if (file.finished && file.destination == path)
            return true;
    }
    return false;
}

// A file the job had in hand when it was killed: where it went, if it went
// anywhere. False when there is nothing of it to take back.
bool FindUnfinished(UndoRun& run, const LoggedJob& job, const LoggedFile& file, LoggedFile& found)
{
    if (!file.haveSourceStamp)
        return false;
    FileStamp source;
    bool sourceThere = ReadStamp(file.source, source);
    // A move renames the file, which keeps its identity; a copy is only
    // known by its bytes, so the source must still be as it was. So is a
    // move across file systems cut short while both names held the file.
    bool sourceAsLogged = sourceThere && StillLogged(run.input, source, file.sourceStamp);
    bool both = job.moveFiles && sourceAsLogged;
    if (job.moveFiles == sourceThere && !both)
        return false;
    if (!job.moveFiles && !sourceAsLogged)
        return false;
    for (const std::string& place : PlacesFor(job, file)) {
        FileStamp there;
        if (!ReadStamp(place, there) || IsLoggedDestination(job, place))
            continue;
        bool movedAcross = MovedAcross(run.output, there, file.sourceStamp);
        bool match = both ? movedAcross && SameBytes(place.c_str(), file.source.c_str(), run.buffer.data(),
                                                     run.buffer.size())
            : job.moveFiles
            ? StillLogged(run.output, there, file.sourceStamp) || movedAcross
            : there.size == source.size && there.modifiedNs >= job.startedSeconds * 1000000000
              && SameBytes(place.c_str(), file.source.c_str(), run.buffer.data(), run.buffer.size());
        if (match) {
            found = file;
            found.destination = place;
            found.placed = there;
            found.placed.device = AsLoggedDevice(run.output, there.device);   // as a log line would have it
            found.haveStamp = true;
            found.finished = true;
            found.copyOfMove = both;
            return true;
        }
    }
    return false;
}

// A move to another file system that the log calls done while its source
// is still there, as it was, beside the copy: the source's removal did not
// reach the disk before a power cut. The copy goes, as a copy's undo would.
bool SourceStayedBesideCopy(UndoRun& run, const LoggedFile& file)
{
    FileStamp source, there;
    return file.finished && file.haveSourceStamp && file.haveStamp
        && ReadStamp(file.source, source) && StillLogged(run.input, source, file.sourceStamp)
        && ReadStamp(file.destination, there) && StillLogged(run.output, there, file.placed)
        && MovedAcross(run.output, there, file.sourceStamp)
        && SameBytes(file.destination.c_str(), file.source.c_str(), run.buffer.data(), run.buffer.size());
}

// Gives the playlist its old bytes back when it is as the job left it.
// The reason it stays, or null.
const char* RestorePlaylist(UndoRun& run, const LoggedJob& job, const LoggedPlaylist& playlist,
                            OutputFolders& folders)
{
    const SideTrust& trust = Below(playlist.path, job.output) ? run.output : run.input;
    std::string bytes;
    FileStamp now, written;
    unsigned mode = 0;
    int error = 0;
    if (ReadPlaylist(folders, playlist.path, bytes, now, mode, error))
        return kChanged;
    if (bytes == playlist.oldBytes) {
        run.restoredPlaylists[playlist.path] = now;
        return nullptr;
    }
    if (!StillLogged(trust, now, playlist.after))
        return kChanged;
    if (run.hooks.dryRun) {
        run.restoredPlaylists[playlist.path] = now;
        return nullptr;
    }
    const char* reason = ReplacePlaylist(folders, playlist.path, playlist.oldBytes, now, mode,
                                         playlist.before.modifiedNs, nullptr, nullptr, written, error);
    if (reason)
        return reason == kPlaylistChanged ? kChanged : kNotMovedBack;
    run.restoredPlaylists[playlist.path] = written;
    return nullptr;
}

void UndoPlaylist(UndoRun& run, const LoggedJob& job, const LoggedPlaylist& playlist)
{
    bool inOutput = Below(playlist.path, job.output);
    const char* reason = nullptr;
    OutputFolders folders;
    if (!inOutput && !Below(playlist.path, job.input)) {
        reason = kOutside;
    } else if (!Exists(playlist.path)) {
        // A playlist the job filed and an earlier undo moved back: its
        // file's undo counts it.
        if (IsLoggedDestination(job, playlist.path))
            return;
        reason = kPlaylistGone;
    } else if (!OpenOutputFolders((inOutput ? job.output : job.input).c_str(), folders)) {
        reason = kChanged;
    } else {
        reason = RestorePlaylist(run, job, playlist, folders);
        CloseOutputFolders(folders);
    }
    Report(run, playlist.path, playlist.path, UndoAction::kRestorePlaylist, reason);
}

void UndoFile(UndoRun& run, const LoggedJob& job, const LoggedFile& logged)
{
    LoggedFile file = logged;
    // A playlist whose old bytes are back stands for the file the job
    // filed; in a dry run it would, so its file is taken back as it would be.
    auto restored = run.restoredPlaylists.find(file.destination);
    if (restored != run.restoredPlaylists.end() && file.finished) {
        if (run.hooks.dryRun) {
            Report(run, file.destination, file.source,
                   job.moveFiles ? UndoAction::kRestore : UndoAction::kRemove, nullptr);
            return;
        }
        file.placed = restored->second;
        file.placed.device = AsLoggedDevice(run.output, restored->second.device);
    }
    if (job.moveFiles && SourceStayedBesideCopy(run, file))
        file.copyOfMove = true;
    if (!file.finished && !FindUnfinished(run, job, logged, file)) {
        if (job.moveFiles && !Exists(logged.source))
            Report(run, logged.source, logged.source, UndoAction::kRestore, kNotFound);
        return;
    }
    const bool moveBack = job.moveFiles && !file.copyOfMove;
    UndoAction action = moveBack ? UndoAction::kRestore : UndoAction::kRemove;
    const char* reason = nullptr;
    if (!Below(file.destination, job.output) || !Below(file.source, job.input)) {
        reason = kOutside;
    } else if (file.keptAside && ReplacedFileBack(job, file, run.output)) {
        reason = nullptr;   // the copy is gone and the file it replaced back already
    } else {
        FileNow now = LookAt(run, job, file);
        UndoDecision decision = moveBack ? DecideMoveBack(file, now) : DecideCopyRemoval(file, now);
        reason = decision.reason;
        if (decision.verdict == UndoVerdict::kTakeBack && moveBack)
            reason = MoveBack(run, job, file);
        else if (decision.verdict == UndoVerdict::kTakeBack && !run.hooks.dryRun)
            reason = RemoveCopy(run, job, file);
        else if (decision.verdict == UndoVerdict::kTakeBack && file.keptAside)
            run.copiesGoing.insert(file.destination);
    }
    Report(run, file.destination, file.source, action, reason);
}

// The files the job's copies replaced, newest first, back under their names
// once the copies are gone.
void RestoreReplaced(UndoRun& run, const LoggedJob& job)
{
    for (auto file = job.setAside.rbegin(); file != job.setAside.rend(); ++file) {
        if (StopRequested(run.hooks.stopRequest))
            return;
        KeptResult result = RestoreSetAside(job, *file, run.output, run.hooks.dryRun,
                                            run.copiesGoing.count(file->destination) != 0);
        if (result.outcome != KeptOutcome::kNothingToDo)
            Report(run, file->keptAt, file->destination, UndoAction::kRestore, result.reason);
    }
}

void UndoJob(UndoRun& run, const LoggedJob& job)
{
    run.input = TrustOfFolder(job.input, job.haveInputDevice, job.inputDevice, job.inputIdentity);
    run.output = TrustOfFolder(job.output, job.haveOutputDevice, job.outputDevice, job.outputIdentity);
    run.restoredPlaylists.clear();
    for (auto playlist = job.playlists.rbegin(); playlist != job.playlists.rend(); ++playlist) {
        if (StopRequested(run.hooks.stopRequest))
            return;
        UndoPlaylist(run, job, *playlist);
    }
    for (auto file = job.files.rbegin(); file != job.files.rend(); ++file) {
        if (StopRequested(run.hooks.stopRequest))
            return;
        if (!file->source.empty())
            UndoFile(run, job, *file);
    }
    RestoreReplaced(run, job);
    if (run.hooks.dryRun)
        return;
    RemoveEmptiedKeepFolders(job, run.hooks.onFolderRemoved, run.hooks.context);
    if (job.foldersMade.empty())
        return;
    // Alone on the output, so no job running there is about to file into an
    // empty folder taken away under it.
    struct Waiting { const UndoRun& run; const LoggedJob& job; } waiting = { run, job };
    UserLock alone;
    if (!HoldOutputFolder(job.output, true, run.hooks.stopRequest, [](void* context) {
            const Waiting& waiting = *static_cast<const Waiting*>(context);
            if (waiting.run.hooks.onWaiting)
                waiting.run.hooks.onWaiting(waiting.run.hooks.context, waiting.job.output);
        }, &waiting, alone))
        return;
    // Newest first, so a folder made inside another goes before it.
    for (auto folder = job.foldersMade.rbegin(); folder != job.foldersMade.rend(); ++folder) {
        if (Below(*folder, job.output) && WithSlash(*folder) != job.output
            && WithSlash(*folder) != job.input && RemoveEmptyFolder(job.output, *folder)
            && run.hooks.onFolderRemoved)
            run.hooks.onFolderRemoved(run.hooks.context, *folder);
    }
    LetGoOfOutputFolder(alone);
}

} // namespace

bool RemoveEmptyFolder(const std::string& output, const std::string& folder)
{
    std::string relative = folder.substr(output.size());
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    std::size_t slash = relative.rfind('/');
    std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
    std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    int above = OpenBelowOutput(output, parent);
    bool removed = above >= 0 && unlinkat(above, name.c_str(), AT_REMOVEDIR) == 0;
    if (above >= 0)
        close(above);
    return removed;
}

bool UndoJobs(const std::vector<LoggedJob>& jobs, const UndoHooks& hooks)
{
    UndoRun run = { hooks, std::vector<char>(kTransferBlockSize), SideTrust(), SideTrust(), {}, {} };
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
        UndoJob(run, *job);
    return !StopRequested(hooks.stopRequest);
}
