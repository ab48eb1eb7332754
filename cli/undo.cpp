#include "undo.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "copy_file.h"
#include "file_stamp.h"
#include "job_log.h"
#include "json_text.h"
#include "output_lock.h"
#include "path_text.h"
#include "platform.h"
#include "stop_request.h"

namespace {

constexpr std::size_t kLongestPath = 4096;

// The reasons a file is left as it is, in the words of the summary.
const char kGone[] = "no longer at its destination";
const char kChanged[] = "changed since the job";
const char kSourceTaken[] = "source path taken";
const char kReplaced[] = "replaced: not restorable";
const char kNotRecorded[] = "not recorded whole in the log";
const char kOutside[] = "outside the job's folders";
const char kNotMovedBack[] = "could not be moved back";
const char kFolderReplaced[] = "could not be moved back: folder missing or replaced";
const char kSourceChanged[] = "source changed since the job";
const char kNotRemoved[] = "could not be removed";
const char kNotFound[] = "in hand when the job ended; not found";
const char kStopped[] = "stopped";
const char kLastCopy[] = "source gone: the copy is the last one";

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool Below(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
        && path.find("/../") == std::string::npos;
}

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

// An absolute path to a folder other than the root, with no "." or ".."
// level, as the program writes them: "/.", "//./" or "/tmp/.." name the
// root too.
bool FullFolderPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    bool named = false;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string level = path.substr(at, end - at);
        if (level == "." || level == "..")
            return false;
        named = named || !level.empty();
        at = end + 1;
    }
    return named;
}

std::int64_t SecondsOfUtcTime(const std::string& text)
{
    struct tm parts = {};
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts))
        return 0;
    return static_cast<std::int64_t>(timegm(&parts));
}

bool ReadStampFields(const FlatObject& record, FileStamp& stamp)
{
    return UnsignedField(record, "device", stamp.device)
        && UnsignedField(record, "inode", stamp.inode)
        && UnsignedField(record, "size", stamp.size)
        && NumberField(record, "mtime_ns", stamp.modifiedNs);
}

// ---------------------------------------------------------------------------
// Reading the log.

class LogReader {
public:
    explicit LogReader(std::vector<LoggedJob>& jobs) : jobs_(jobs) {}
    // False with `error` for a record that does not fit where it stands.
    bool Take(const FlatObject& record, std::string& error);
    // A line cut short: what is known of the job being read ends there.
    void CutShort() { job_ = nullptr; }

private:
    bool TakeHeader(const FlatObject& record, std::string& error);
    void TakeStart(const FlatObject& record);
    void TakeEntry(const FlatObject& record);

    std::vector<LoggedJob>& jobs_;
    bool seenHeader_ = false;
    LoggedJob* job_ = nullptr;                 // the sort job being read, if any
    std::map<std::string, std::size_t> inHand_;   // source -> index of its unfinished file
};

bool LogReader::TakeHeader(const FlatObject& record, std::string& error)
{
    std::int64_t format = 0;
    std::string kind, mode, started;
    bool dryRun = false;
    if (!NumberField(record, "vellorin_log", format) || format != kLogFormat) {
        error = "a job of a log format this program does not know";
        return false;
    }
    seenHeader_ = true;
    job_ = nullptr;
    inHand_.clear();
    if (!StringField(record, "job", kind) || kind != "sort" || !BoolField(record, "dry_run", dryRun)
        || dryRun)
        return true;   // an undo or a dry run: nothing to take back
    LoggedJob job;
    if (!StringField(record, "mode", mode) || !PathField(record, "input", job.input)
        || !PathField(record, "output", job.output) || !StringField(record, "started", started)) {
        error = "a job's header without its folders";
        return false;
    }
    job.moveFiles = mode == "move";
    job.haveInputDevice = UnsignedField(record, "input_device", job.inputDevice);
    job.haveOutputDevice = UnsignedField(record, "output_device", job.outputDevice);
    StringField(record, "input_fs", job.inputIdentity);
    StringField(record, "output_fs", job.outputIdentity);
    for (const std::string* folder : { &job.input, &job.output }) {
        struct stat status;
        // Resolved too, where it is there: a link in its place may lead to
        // the root itself.
        char resolved[PATH_MAX];
        bool root = realpath(folder->c_str(), resolved) && std::strcmp(resolved, "/") == 0;
        if (!FullFolderPath(*folder) || root) {
            error = "a job whose input or output is the root folder or not a full path: '" + *folder + "'";
            return false;
        }
        if (stat(folder->c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            error = "a job whose input or output is not a folder: '" + *folder + "'";
            return false;
        }
    }
    job.input = WithSlash(job.input);
    job.output = WithSlash(job.output);
    job.startedSeconds = SecondsOfUtcTime(started);
    jobs_.push_back(job);
    job_ = &jobs_.back();
    return true;
}

void LogReader::TakeStart(const FlatObject& record)
{
    LoggedFile file;
    if (!PathField(record, "source", file.source))
        return;
    file.finished = false;
    file.haveSourceStamp = ReadStampFields(record, file.sourceStamp);
    inHand_[file.source] = job_->files.size();
    job_->files.push_back(file);
}

void LogReader::TakeEntry(const FlatObject& record)
{
    std::string source, outcome;
    if (!PathField(record, "source", source) || !StringField(record, "outcome", outcome))
        return;
    auto started = inHand_.find(source);
    LoggedFile* file = nullptr;
    if (started != inHand_.end()) {
        file = &job_->files[started->second];
        inHand_.erase(started);
    }
    if (outcome != "filed") {
        // Left where it was: nothing to take back.
        if (file)
            file->source.clear();
        return;
    }
    if (!file) {
        job_->files.emplace_back();
        file = &job_->files.back();
        file->source = source;
    }
    file->finished = true;
    PathField(record, "destination", file->destination);
    file->haveStamp = ReadStampFields(record, file->placed);
    BoolField(record, "replaced", file->replaced);
    std::string fingerprint;
    char* end = nullptr;
    if (StringField(record, "fingerprint", fingerprint) && fingerprint.size() == 16) {
        file->fingerprint = std::strtoull(fingerprint.c_str(), &end, 16);
        file->haveFingerprint = end == fingerprint.c_str() + 16;
    }
}

bool LogReader::Take(const FlatObject& record, std::string& error)
{
    if (record.count("vellorin_log"))
        return TakeHeader(record, error);
    if (!seenHeader_) {
        error = "a record before the first job's header";
        return false;
    }
    if (!job_)
        return true;
    std::string folder;
    if (record.count("start"))
        TakeStart(record);
    else if (record.count("entry"))
        TakeEntry(record);
    else if (PathField(record, "folder_made", folder))
        job_->foldersMade.push_back(folder);
    else if (PathField(record, "folder_removed", folder))   // the job took it back itself
        job_->foldersMade.erase(std::remove(job_->foldersMade.begin(), job_->foldersMade.end(), folder),
                                job_->foldersMade.end());
    else if (record.count("end"))
        job_->ended = true;
    return true;
}

// ---------------------------------------------------------------------------
// Taking files back.

FileStamp StampOfStatus(const struct stat& status)
{
    FileStamp stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return stamp;
}

// What the identity numbers the log recorded on one side of a job (its
// input's or its output's file system) still prove.
struct SideTrust {
    bool sameSystem = true;   // the file system the log names, by device or by name
    bool inodes = true;       // inode numbers still tell its files apart
    std::uint64_t logged = 0; // its device number in the log
    std::uint64_t now = 0;    // and now
};

// A file system is the log's when it has the device number the log names,
// or the same name that outlasts a remount. Its inode numbers prove a file
// only if it keeps them for good, or keeps them while mounted and has not
// been mounted again since; elsewhere a file is known by its size and time,
// and a copy by its bytes.
SideTrust TrustOf(const std::string& folder, bool haveDevice, std::uint64_t logged,
                  const std::string& identity)
{
    SideTrust trust;
    FileSystemFacts facts;
    if (!FileSystemFactsOf(folder.c_str(), facts))
        return trust;   // gone: nothing found below it either
    trust.now = facts.device;
    trust.logged = haveDevice ? logged : facts.device;
    bool sameMount = trust.logged == trust.now;
    trust.sameSystem = sameMount || (!identity.empty() && identity == facts.identity);
    trust.inodes = facts.inodes != InodeLife::kMadeUp && trust.sameSystem
        && (sameMount || facts.inodes == InodeLife::kKept);
    return trust;
}

// A device number seen now as the log recorded it: the side's own device
// as it was at the job, after a remount gave it another number.
std::uint64_t AsLoggedDevice(const SideTrust& trust, std::uint64_t device)
{
    return device == trust.now ? trust.logged : device;
}

// Whether `now` has the identity the log recorded for `logged`, on a side
// whose inode numbers prove one.
bool SameIdentityAsLogged(const SideTrust& trust, const FileStamp& now, const FileStamp& logged)
{
    return trust.inodes && now.inode == logged.inode && AsLoggedDevice(trust, now.device) == logged.device;
}

// Whether `now` is the file the log recorded as `logged` on that side: the
// same size and time, and where inode numbers prove a file, the same one.
// Where they do not (FUSE drivers, FAT), the time is taken as the file
// system keeps it: FAT to two seconds, and a driver may have told the job a
// finer one than it wrote; the bytes decide then (a copy's against its
// source, a moved file's fingerprint).
bool StillLogged(const SideTrust& trust, const FileStamp& now, const FileStamp& logged)
{
    constexpr std::int64_t kCoarsestTimeNs = 2000000000;
    if (now.size != logged.size)
        return false;
    if (!trust.inodes) {
        std::int64_t apart = now.modifiedNs - logged.modifiedNs;
        return apart < kCoarsestTimeNs && apart > -kCoarsestTimeNs;
    }
    return now.modifiedNs == logged.modifiedNs && SameIdentityAsLogged(trust, now, logged);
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

// Where the job files a file of this name: the output folder itself and
// each folder directly below it.
std::vector<std::string> PlacesFor(const LoggedJob& job, const std::string& source)
{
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

// Whether `there`, in the output, may be the copy that a move to another
// file system made of the source stamped `source`: a file of its own
// identity on another device (or of no identity the output's numbers can
// prove), which keeps the source's size and modification time.
bool MovedAcross(const SideTrust& output, const FileStamp& there, const FileStamp& source)
{
    if (!output.inodes)
        return StillLogged(output, there, source);
    return AsLoggedDevice(output, there.device) != source.device && there.size == source.size
        && there.modifiedNs == source.modifiedNs;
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
    for (const std::string& place : PlacesFor(job, file.source)) {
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

void UndoFile(UndoRun& run, const LoggedJob& job, const LoggedFile& logged)
{
    LoggedFile file = logged;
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
    } else {
        FileNow now = LookAt(run, job, file);
        UndoDecision decision = moveBack ? DecideMoveBack(file, now) : DecideCopyRemoval(file, now);
        reason = decision.reason;
        if (decision.verdict == UndoVerdict::kTakeBack && moveBack)
            reason = MoveBack(run, job, file);
        else if (decision.verdict == UndoVerdict::kTakeBack && !run.hooks.dryRun)
            reason = RemoveCopy(run, job, file);
    }
    Report(run, file.destination, file.source, action, reason);
}

void UndoJob(UndoRun& run, const LoggedJob& job)
{
    run.input = TrustOf(job.input, job.haveInputDevice, job.inputDevice, job.inputIdentity);
    run.output = TrustOf(job.output, job.haveOutputDevice, job.outputDevice, job.outputIdentity);
    for (auto file = job.files.rbegin(); file != job.files.rend(); ++file) {
        if (StopRequested(run.hooks.stopRequest))
            return;
        if (!file->source.empty())
            UndoFile(run, job, *file);
    }
    if (run.hooks.dryRun || job.foldersMade.empty())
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

bool CutShortCopyOf(const std::string& copy, const std::string& source, std::vector<char>& buffer)
{
    FileHandle cut = kNoFile, whole = kNoFile;
    FileStamp cutStamp, wholeStamp;
    bool partial = OpenToRead(copy.c_str(), cut) == OpenResult::kOpened
               && OpenToRead(source.c_str(), whole) == OpenResult::kOpened
               && StampOfFile(cut, cutStamp) && StampOfFile(whole, wholeStamp)
               && cutStamp.size <= wholeStamp.size;
    bool differs = partial && cutStamp.size < wholeStamp.size;
    std::size_t half = buffer.size() / 2;
    char* left = buffer.data();
    char* right = buffer.data() + half;
    while (partial) {
        long got = ReadFromFile(cut, left, half);
        long also = got > 0 ? ReadFromFile(whole, right, static_cast<std::size_t>(got)) : 0;
        if (got < 0 || also != got) {
            partial = false;
            break;
        }
        if (got == 0)
            break;
        for (long at = 0; at < got && partial; ++at) {
            if (left[at] != right[at]) {
                partial = left[at] == '\0';
                differs = true;
            }
        }
    }
    CloseFile(cut);
    CloseFile(whole);
    return partial && differs;
}

void LoggedCopies::Take(const std::vector<LoggedJob>& jobs)
{
    for (const LoggedJob& job : jobs) {
        if (job.moveFiles)
            continue;
        for (const LoggedFile& file : job.files) {
            if (file.finished && file.haveStamp && file.haveSourceStamp && !file.replaced)
                byDestination_[file.destination] = file;   // the newest job's, last
        }
    }
}

bool LoggedCopies::CutShort(const char* destination, const FileStamp& existing) const
{
    auto found = byDestination_.find(destination);
    if (found == byDestination_.end())
        return false;
    const LoggedFile& file = found->second;
    FileStamp source;
    std::vector<char> buffer(kTransferBlockSize);
    return SameIdentity(existing, file.placed) && existing.size <= file.placed.size
        && ReadStamp(file.source, source) && Unchanged(source, file.sourceStamp)
        && CutShortCopyOf(destination, file.source, buffer);
}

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

UndoDecision DecideCopyRemoval(const LoggedFile& file, const FileNow& now)
{
    if (file.replaced)
        return { UndoVerdict::kLeave, kReplaced };
    if (!file.haveStamp || !file.haveSourceStamp)
        return { UndoVerdict::kLeave, kNotRecorded };
    if (!now.atDestination) {
        // Gone while its source is as it was: an earlier undo removed it.
        if (!now.destinationTaken && now.sourceAsLogged)
            return { UndoVerdict::kAlreadyBack, nullptr };
        return { UndoVerdict::kLeave, now.destinationTaken ? kChanged : kGone };
    }
    if (!now.placedAsLogged)
        return { UndoVerdict::kLeave, kChanged };
    // Without its source as it was, the copy may hold the only bytes left.
    if (!now.atSource)
        return { UndoVerdict::kLeave, now.sourceTaken ? kSourceChanged : kLastCopy };
    if (!now.sourceAsLogged)
        return { UndoVerdict::kLeave, kSourceChanged };
    return { UndoVerdict::kTakeBack, nullptr };
}

UndoDecision DecideMoveBack(const LoggedFile& file, const FileNow& now)
{
    if (!file.haveStamp)
        return { UndoVerdict::kLeave, kNotRecorded };
    if (!now.atDestination || !now.placedAsLogged) {
        // Back at its source already (an earlier undo): the size and time it
        // had there, whatever its identity after a copy across file systems.
        const FileStamp& before = file.haveSourceStamp ? file.sourceStamp : file.placed;
        if (!now.atDestination && now.atSource && now.source.size == before.size
            && now.source.modifiedNs == before.modifiedNs)
            return { UndoVerdict::kAlreadyBack, nullptr };
        return { UndoVerdict::kLeave, now.destinationTaken ? kChanged : kGone };
    }
    if (now.sourceTaken)
        return { UndoVerdict::kLeave, kSourceTaken };
    return { UndoVerdict::kTakeBack, nullptr };
}

namespace {

// The log's lines one at a time, read a block at a time, so what the undo
// holds does not grow with a line or with the log: a line longer than any
// record is passed over, only noting whether it held a zero.
class LogLines {
public:
    explicit LogLines(int fd) : fd_(fd) {}
    enum class Got { kLine, kEnd, kTooLong, kFailed };
    // The next line, without its line end; kEnd where a last line has none
    // (cut short by a kill).
    Got Next(std::string& line, bool& zeros);

private:
    static constexpr std::size_t kLongestLine = 1 << 20;
    bool Fill();

    int fd_;
    std::string pending_;
    std::size_t at_ = 0;
    bool end_ = false;
    bool failed_ = false;
};

bool LogLines::Fill()
{
    pending_.erase(0, at_);
    at_ = 0;
    char block[65536];
    for (;;) {
        ssize_t got = read(fd_, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        failed_ = got < 0;
        end_ = got <= 0;
        if (got > 0)
            pending_.append(block, static_cast<std::size_t>(got));
        return got > 0;
    }
}

LogLines::Got LogLines::Next(std::string& line, bool& zeros)
{
    zeros = false;
    bool tooLong = false;
    for (;;) {
        std::size_t newline = pending_.find('\n', at_);
        std::size_t end = newline == std::string::npos ? pending_.size() : newline;
        if (tooLong || end - at_ > kLongestLine) {
            // Passed over up to its end, a block at a time.
            tooLong = true;
            zeros = zeros || std::memchr(pending_.data() + at_, '\0', end - at_) != nullptr;
            at_ = end;
        }
        if (newline != std::string::npos) {
            if (!tooLong)
                line.assign(pending_, at_, newline - at_);
            at_ = newline + 1;
            return tooLong ? Got::kTooLong : Got::kLine;
        }
        if (end_ || !Fill())
            return failed_ ? Got::kFailed : Got::kEnd;   // a last line, cut short
    }
}

} // namespace

bool ReadJobLog(const char* path, std::vector<LoggedJob>& jobs, std::string& error)
{
    // Not held up by a FIFO given as the log: it is refused below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("cannot read the log '") + path + "': " + std::strerror(errno);
        return false;
    }
    // A log that someone else wrote, or could have, may name any file with
    // a stamp copied from it: it is not taken back.
    struct stat status;
    std::string refused;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        refused = "is not a regular file";
    else if (status.st_uid != geteuid())
        refused = "belongs to another user";
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refused = "may be written by other users";
    if (!refused.empty()) {
        close(fd);
        error = std::string("the log '") + path + "' " + refused + "; nothing was taken back";
        return false;
    }

    LogReader reader(jobs);
    LogLines lines(fd);
    std::string line;
    int cutAt = 0;   // a line cut short, which only a new job's header may follow
    bool lost = false;   // after a stretch a power cut lost, up to the next header
    for (int number = 1;; ++number) {
        bool zeros = false;
        LogLines::Got got = lines.Next(line, zeros);
        if (got == LogLines::Got::kEnd)
            break;
        if (got == LogLines::Got::kFailed) {
            close(fd);
            error = std::string("the log '") + path + "' could not be read: " + std::strerror(errno)
                  + "; nothing was taken back";
            return false;
        }
        FlatObject record;
        std::string why;
        bool parsed = got == LogLines::Got::kLine && ParseFlatObject(line, record);
        bool header = parsed && record.count("vellorin_log");
        // Zeros in a line are blocks that never reached the disk: the lines
        // after the last flush of the log, which the job only ever needs
        // back as far as the disk shows what they say. What is known of
        // the job ends there; what follows, up to a new job, is passed over.
        if (zeros || (got == LogLines::Got::kLine && std::memchr(line.data(), '\0', line.size()) != nullptr)) {
            lost = true;
            reader.CutShort();
            continue;
        }
        if (lost && !header)
            continue;
        lost = false;
        if (got == LogLines::Got::kTooLong) {
            why = "not a log record";
        } else if (cutAt != 0 && !header) {
            number = cutAt;
            why = "not a log record";
        } else if (!parsed) {
            cutAt = number;
            reader.CutShort();
            continue;
        }
        cutAt = 0;
        if (!why.empty() || !reader.Take(record, why)) {
            close(fd);
            error = std::string("the log '") + path + "', line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    close(fd);
    if (jobs.empty()) {
        error = std::string("the log '") + path + "' holds no job to take back";
        return false;
    }
    return true;
}

bool UndoJobs(const std::vector<LoggedJob>& jobs, const UndoHooks& hooks)
{
    UndoRun run = { hooks, std::vector<char>(kTransferBlockSize), SideTrust(), SideTrust() };
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
        UndoJob(run, *job);
    return !StopRequested(hooks.stopRequest);
}
