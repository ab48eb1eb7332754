#include "undo_log.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "job_log.h"
#include "json_text.h"

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

namespace {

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

bool ReadStampFieldsAs(const FlatObject& record, const std::string& side, FileStamp& stamp)
{
    return UnsignedField(record, side + "_device", stamp.device)
        && UnsignedField(record, side + "_inode", stamp.inode)
        && UnsignedField(record, side + "_size", stamp.size)
        && NumberField(record, side + "_mtime_ns", stamp.modifiedNs);
}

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
    void TakePlaylist(const FlatObject& record, bool part);
    void TakeReplacing(const FlatObject& record);
    void TakeHeadingTo(const FlatObject& record);

    std::vector<LoggedJob>& jobs_;
    bool seenHeader_ = false;
    LoggedJob* job_ = nullptr;                 // the sort job being read, if any
    std::map<std::string, std::size_t> inHand_;   // source -> index of its unfinished file
    std::map<std::string, std::string> playlistParts_;   // path -> the old bytes so far
};

// The old bytes come in parts before the record that closes them; a record
// whose bytes do not add up to the size it names is not taken.
void LogReader::TakePlaylist(const FlatObject& record, bool part)
{
    std::string path, text, bytes;
    if (!PathField(record, part ? "playlist_part" : "playlist", path) || !StringField(record, "old_base64", text)
        || !Base64Decode(text, bytes))
        return;
    std::string& old = playlistParts_[path];
    old += bytes;
    if (part)
        return;
    LoggedPlaylist playlist;
    playlist.path = path;
    playlist.oldBytes.swap(old);
    playlistParts_.erase(path);
    if (ReadStampFieldsAs(record, "old", playlist.before) && ReadStampFieldsAs(record, "new", playlist.after)
        && playlist.before.size == playlist.oldBytes.size())
        job_->playlists.push_back(playlist);
}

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
    playlistParts_.clear();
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
    StringField(record, "job_id", job.jobId);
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

// Whether the job logged where it kept the file a copy replaced at
// `destination`.
bool KeptAside(const LoggedJob& job, const std::string& destination)
{
    for (const SetAsideFile& file : job.setAside) {
        if (file.destination == destination)
            return true;
    }
    return false;
}

void LogReader::TakeReplacing(const FlatObject& record)
{
    SetAsideFile file;
    if (!PathField(record, "replacing", file.destination) || !PathField(record, "source", file.source)
        || !PathField(record, "replaced_to", file.keptAt))
        return;
    file.haveStamp = ReadStampFields(record, file.stamp);
    job_->setAside.push_back(file);
}

void LogReader::TakeHeadingTo(const FlatObject& record)
{
    std::string source;
    auto started = PathField(record, "source", source) ? inHand_.find(source) : inHand_.end();
    if (started != inHand_.end())
        PathField(record, "heading_to", job_->files[started->second].headingTo);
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
    file->keptAside = file->replaced && KeptAside(*job_, file->destination);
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
    else if (record.count("replacing"))
        TakeReplacing(record);
    else if (record.count("heading_to"))
        TakeHeadingTo(record);
    else if (PathField(record, "folder_made", folder))
        job_->foldersMade.push_back(folder);
    else if (PathField(record, "folder_removed", folder))   // the job took it back itself
        job_->foldersMade.erase(std::remove(job_->foldersMade.begin(), job_->foldersMade.end(), folder),
                                job_->foldersMade.end());
    else if (record.count("playlist_part"))
        TakePlaylist(record, true);
    else if (record.count("playlist"))
        TakePlaylist(record, false);
    else if (record.count("end"))
        job_->ended = true;
    return true;
}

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
