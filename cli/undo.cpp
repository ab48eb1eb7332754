#include "undo.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "copy_file.h"
#include "file_stamp.h"
#include "job_log.h"
#include "json_text.h"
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
    else if (record.count("end"))
        job_->ended = true;
    return true;
}

// ---------------------------------------------------------------------------
// Taking files back.

struct UndoRun {
    const UndoHooks& hooks;
    std::vector<char> buffer;
};

void Report(const UndoRun& run, const std::string& path, const std::string& target,
            UndoAction action, const char* reason)
{
    if (!run.hooks.onFile)
        return;
    UndoReport report = { path, target, action, reason == nullptr, reason };
    run.hooks.onFile(run.hooks.context, report);
}

// Null when the file at the destination is still the one the job placed.
const char* CheckPlaced(const LoggedFile& file)
{
    if (!file.haveStamp)
        return kNotRecorded;
    FileStamp now;
    if (!ReadStamp(file.destination, now))
        return Exists(file.destination) ? kChanged : kGone;
    return SameStamp(now, file.placed) ? nullptr : kChanged;
}

// The engine's own safe move: a rename where it can, across file systems a
// copy that takes the name only when whole, never replacing anything, and a
// removal of the output's file only once it is unchanged.
const char* MoveBack(UndoRun& run, const LoggedFile& file)
{
    if (const char* reason = CheckPlaced(file))
        return reason;
    if (Exists(file.source))
        return kSourceTaken;
    if (run.hooks.dryRun)
        return nullptr;
    std::error_code failure;
    std::filesystem::create_directories(FolderOf(file.source), failure);
    TransferContext context;
    context.buffer = run.buffer.data();
    context.stopRequest = run.hooks.stopRequest;
    TransferReport moved;
    switch (MoveOneFile(file.destination.c_str(), file.source.c_str(), context, moved)) {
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
        utimensat(AT_FDCWD, file.source.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return nullptr;
}

const char* RemoveCopy(const UndoRun& run, const LoggedFile& file)
{
    if (file.replaced)
        return kReplaced;
    if (const char* reason = CheckPlaced(file))
        return reason;
    // Without its source the copy holds the only bytes left: it stays.
    FileStamp source;
    if (!ReadStamp(file.source, source))
        return kLastCopy;
    if (run.hooks.dryRun)
        return nullptr;
    return RemoveFile(file.destination.c_str()) ? nullptr : kNotRemoved;
}

// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    char one[65536], other[65536];
    while (first && second) {
        first.read(one, sizeof one);
        second.read(other, sizeof other);
        if (first.gcount() != second.gcount()
            || std::memcmp(one, other, static_cast<std::size_t>(first.gcount())) != 0)
            return false;
    }
    return first.eof() && second.eof();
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

// A file the job had in hand when it was killed: where it went, if it went
// anywhere. False when there is nothing of it to take back.
bool FindUnfinished(const LoggedJob& job, const LoggedFile& file, LoggedFile& found)
{
    if (!file.haveSourceStamp)
        return false;
    FileStamp source;
    bool sourceThere = ReadStamp(file.source, source);
    // A move renames the file, which keeps its identity; a copy is only
    // known by its bytes, so the source must still be as it was.
    if (job.moveFiles == sourceThere)
        return false;
    if (!job.moveFiles && !SameStamp(source, file.sourceStamp))
        return false;
    for (const std::string& place : PlacesFor(job, file.source)) {
        FileStamp there;
        if (!ReadStamp(place, there) || IsLoggedDestination(job, place))
            continue;
        bool match = job.moveFiles
            ? SameStamp(there, file.sourceStamp)
            : there.size == source.size && there.modifiedNs >= job.startedSeconds * 1000000000
              && SameBytes(place, file.source);
        if (match) {
            found = file;
            found.destination = place;
            found.placed = there;
            found.haveStamp = true;
            found.finished = true;
            return true;
        }
    }
    return false;
}

// A killed job may have made an artist folder for the file in hand before
// logging it: a folder directly below the output folder that was born
// after the job began and is empty now goes too. rmdir takes only an empty
// folder, so nothing in one is ever lost.
void RemoveEmptyFoldersBornInJob(const UndoRun& run, const LoggedJob& job)
{
    for (const std::string& name : FolderNamesIn(job.output)) {
        std::string folder = job.output + name;
        struct statx status;
        if (statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0
            || !(status.stx_mask & STATX_BTIME) || status.stx_btime.tv_sec < job.startedSeconds)
            continue;
        if (rmdir(folder.c_str()) == 0 && run.hooks.onFolderRemoved)
            run.hooks.onFolderRemoved(run.hooks.context, folder);
    }
}

// A moved file already back at its source (an earlier undo of the same log
// that was stopped): the very same file, by identity, size and time.
bool AlreadyBack(const LoggedFile& file)
{
    FileStamp source;
    return file.haveStamp && !Exists(file.destination) && ReadStamp(file.source, source)
        && SameStamp(source, file.placed);
}

void UndoFile(UndoRun& run, const LoggedJob& job, const LoggedFile& logged)
{
    LoggedFile file = logged;
    if (!file.finished && !FindUnfinished(job, logged, file)) {
        if (job.moveFiles && !Exists(logged.source))
            Report(run, logged.source, logged.source, UndoAction::kRestore, kNotFound);
        return;
    }
    if (job.moveFiles && AlreadyBack(file))
        return;
    UndoAction action = job.moveFiles ? UndoAction::kRestore : UndoAction::kRemove;
    const char* reason = nullptr;
    if (!Below(file.destination, job.output) || !Below(file.source, job.input))
        reason = kOutside;
    else
        reason = job.moveFiles ? MoveBack(run, file) : RemoveCopy(run, file);
    Report(run, file.destination, file.source, action, reason);
}

void UndoJob(UndoRun& run, const LoggedJob& job)
{
    for (auto file = job.files.rbegin(); file != job.files.rend(); ++file) {
        if (StopRequested(run.hooks.stopRequest))
            return;
        if (!file->source.empty())
            UndoFile(run, job, *file);
    }
    if (run.hooks.dryRun)
        return;
    for (auto folder = job.foldersMade.rbegin(); folder != job.foldersMade.rend(); ++folder) {
        // rmdir takes only an empty folder, so whatever else is in it stays.
        if (Below(*folder, job.output) && rmdir(folder->c_str()) == 0 && run.hooks.onFolderRemoved)
            run.hooks.onFolderRemoved(run.hooks.context, *folder);
    }
    if (!job.ended)
        RemoveEmptyFoldersBornInJob(run, job);
}

} // namespace

bool ReadJobLog(const char* path, std::vector<LoggedJob>& jobs, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot read the log '") + path + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();

    LogReader reader(jobs);
    std::size_t at = 0;
    for (int number = 1;; ++number) {
        std::size_t end = text.find('\n', at);
        // A last line without its line end was cut short by a kill.
        if (end == std::string::npos)
            break;
        FlatObject record;
        std::string why;
        if (!ParseFlatObject(text.substr(at, end - at), record))
            why = "not a log record";
        if (!why.empty() || !reader.Take(record, why)) {
            error = std::string("the log '") + path + "', line " + std::to_string(number) + ": " + why;
            return false;
        }
        at = end + 1;
    }
    if (jobs.empty()) {
        error = std::string("the log '") + path + "' holds no job to take back";
        return false;
    }
    return true;
}

bool UndoJobs(const std::vector<LoggedJob>& jobs, const UndoHooks& hooks)
{
    UndoRun run = { hooks, std::vector<char>(kTransferBlockSize) };
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
        UndoJob(run, *job);
    return !StopRequested(hooks.stopRequest);
}
