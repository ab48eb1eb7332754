/*
 * Appends a job's progress to a log file as JSON records, one a line, and controls when they reach
 * the disk. JobLog owns the descriptor: Open must succeed first, WriteLine appends, SyncAhead
 * forces the lines so far to disk, and Close reports how it all went. The first error sticks in
 * firstError_, refuses further lines and asks the job to stop. JobRecorder turns job events into
 * records and passes them to WriteLine. SortLogHeader and SortLogEnd only return their text, which
 * the caller has to write.
 */
#include "job_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_stamp.h"
#include "stop_signals.h"

#ifndef VELLORIN_VERSION
#define VELLORIN_VERSION "unknown"
#endif

namespace {

std::string HostName()
{
    // Zeroed and filled to one byte less than its size, so the text is terminated even when a long
    // name is cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

void AddStamp(JsonObject& line, const FileStamp& stamp)
{
    line.Unsigned("device", stamp.device)
        .Unsigned("inode", stamp.inode)
        .Unsigned("size", stamp.size)
        .Number("mtime_ns", stamp.modifiedNs);
}

void AddStampAs(JsonObject& line, const char* side, const FileStamp& stamp)
{
    // The side is a key prefix: "old" gives old_device, old_inode, old_size and old_mtime_ns, so
    // one record can carry two stamps.
    std::string key = side;
    line.Unsigned((key + "_device").c_str(), stamp.device)
        .Unsigned((key + "_inode").c_str(), stamp.inode)
        .Unsigned((key + "_size").c_str(), stamp.size)
        .Number((key + "_mtime_ns").c_str(), stamp.modifiedNs);
}

// A record's bytes in parts: the undo reads no line longer than 1 MiB.
constexpr std::size_t kPlaylistPart = 512 * 1024;

} // namespace

// An error met here is dropped; a caller that needs to know must call Close itself, after which
// this call does nothing.
JobLog::~JobLog()
{
    std::string ignored;
    Close(ignored);
}

bool JobLog::Open(const char* path, std::string& error)
{
    // Never through a link (one planted in a shared folder such as /tmp
    // would send the lines into any file the user may write), never a FIFO
    // or a device (which would hold the job up), never another user's file
    // (whose lines its owner could have written).
    fd_ = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd_ < 0) {
        error = std::string("cannot open the log '") + path + "': "
              + (errno == ELOOP ? "it is a link" : std::strerror(errno));
        return false;
    }
    // Checked on the open descriptor, not the path, so the file judged is the very one the lines
    // go to, even if the name is changed meanwhile.
    struct stat opened;
    const char* refused = fstat(fd_, &opened) != 0 ? std::strerror(errno)
                        : !S_ISREG(opened.st_mode) ? "not a regular file"
                        : opened.st_uid != geteuid() ? "it belongs to another user" : nullptr;
    if (refused) {
        error = std::string("cannot open the log '") + path + "': " + refused;
        close(fd_);
        fd_ = -1;
        return false;
    }
    // O_NONBLOCK was wanted only so that opening a FIFO could not hang; writes go on in the
    // ordinary blocking way.
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0)
        fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    // Set before the first sync, since Failure() quotes it.
    path_ = path;
    // A log just created is still found after a power cut.
    if ((fdatasync(fd_) != 0 && errno != EINVAL) || !SyncFolderOf(path)) {
        firstError_ = errno;
        error = Failure();
        return false;
    }
    // A log whose last byte is not a newline ends in a record cut short. Ending that line first
    // keeps the next record from being joined to it; an empty log needs nothing.
    struct stat status;
    char last = '\n';
    if (fstat(fd_, &status) == 0 && status.st_size > 0
        && pread(fd_, &last, 1, status.st_size - 1) != 1)
        last = '\n';   // opened for writing only: a log it cannot read back is appended to as it is
    if (last != '\n')
        WriteLine("");
    if (firstError_ != 0) {
        error = Failure();
        return false;
    }
    return true;
}

std::string JobLog::Failure() const
{
    if (firstError_ == 0)
        return "";
    return "the log '" + path_ + "' could not be written: " + std::strerror(firstError_);
}

// False once any earlier write or sync has failed, so no record follows a gap in the log.
bool JobLog::WriteLine(const std::string& json)
{
    if (fd_ < 0 || firstError_ != 0)
        return false;
    // One write a line: with O_APPEND it lands whole at the end, so a kill
    // between lines never leaves half of one behind. An empty `json` ends a
    // line cut short.
    std::string line = json + "\n";
    // A write may take only part of the line; the loop goes on from there. A write of 0 bytes sets
    // no errno, so it is reported as a full disk.
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t wrote = write(fd_, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            Fail(wrote < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Counted only after the whole line is written, so a flush that reads linesWritten_ never
    // claims a line still on its way.
    std::lock_guard<std::mutex> hold(syncLock_);
    ++linesWritten_;
    return true;
}

void JobLog::Fail(int error)
{
    // Exchanged only while firstError_ is still 0, so with several workers failing the first cause
    // is the one reported.
    int none = 0;
    firstError_.compare_exchange_strong(none, error);
    RequestStopWithoutSignal();
}

bool JobLog::SyncAhead()
{
    std::unique_lock<std::mutex> hold(syncLock_);
    const std::uint64_t wanted = linesWritten_;
    while (linesSynced_ < wanted && firstError_ == 0) {
        if (syncing_) {
            syncDone_.wait(hold);
            continue;
        }
        // This worker flushes for every worker waiting, up to the lines
        // written by now.
        syncing_ = true;
        // Read before the lock is let go: lines added during the flush may miss it and must wait
        // for the next.
        const std::uint64_t upTo = linesWritten_;
        hold.unlock();
        bool synced = fdatasync(fd_) == 0 || errno == EINVAL;
        // Kept at once, as taking the lock again may change errno.
        int error = errno;
        hold.lock();
        syncing_ = false;
        if (synced)
            linesSynced_ = upTo;
        else
            Fail(error);
        // Wakes the waiters after a failure too; they see firstError_ and leave instead of waiting
        // for ever.
        syncDone_.notify_all();
    }
    return firstError_ == 0;
}

bool JobLog::Close(std::string& error)
{
    if (fd_ < 0)
        return true;
    // EINVAL means the file cannot be synced at all, which is no lost line. An earlier error is
    // kept over one met here.
    if (fsync(fd_) != 0 && firstError_ == 0 && errno != EINVAL)
        firstError_ = errno;
    if (close(fd_) != 0 && firstError_ == 0)
        firstError_ = errno;
    fd_ = -1;
    if (firstError_ == 0)
        return true;
    error = Failure();
    return false;
}

namespace {

// The time now in UTC, as `format` (strftime's) writes it.
std::string UtcTimeAs(const char* format)
{
    std::time_t now = std::time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

} // namespace

std::string UtcTimeNow()
{
    return UtcTimeAs("%Y-%m-%dT%H:%M:%SZ");
}

// Returned still open, so the caller can add its own fields before Close().
JsonObject LogHeader(const char* job, bool dryRun)
{
    JsonObject line;
    line.Number("vellorin_log", kLogFormat)
        .Text("program", "vellorin-sort")
        .Text("version", VELLORIN_VERSION)
        .Text("job", job)
        .Bool("dry_run", dryRun)
        .Text("started", UtcTimeNow())
        .Text("host", HostName());
    return line;
}

std::string NewJobId()
{
    // The time has whole seconds only; the random part tells apart jobs started within the same
    // second.
    std::random_device random;
    char part[16];
    std::snprintf(part, sizeof part, "-%08x", static_cast<unsigned>(random()));
    return UtcTimeAs("%Y%m%dT%H%M%SZ") + part;
}

std::string ReplacedFolderOf(const std::string& jobId)
{
    return ".vellorin-replaced/" + jobId;
}

std::string SortLogHeader(const JobSettings& settings, bool dryRun, const std::string& jobId)
{
    JsonObject line = LogHeader("sort", dryRun);
    if (!jobId.empty())
        line.Text("job_id", jobId);
    line.Text("mode", settings.moveFiles ? "move" : "copy")
        .Path("input", settings.inputFolder)
        .Path("output", settings.outputFolder);
    // An undo puts files back only on this device, never into a folder left
    // where the input's disk was mounted.
    struct stat input;
    // A folder that cannot be read leaves its fields out of the header rather than giving false
    // values.
    if (stat(settings.inputFolder, &input) == 0)
        line.Unsigned("input_device", input.st_dev);
    // And by what outlasts a remount or a replug, which give the same disk
    // another device number.
    FileSystemFacts facts;
    if (FileSystemFactsOf(settings.inputFolder, facts) && facts.identity[0] != '\0')
        line.Text("input_fs", facts.identity);
    if (FileSystemFactsOf(settings.outputFolder, facts)) {
        line.Unsigned("output_device", facts.device);
        if (facts.identity[0] != '\0')
            line.Text("output_fs", facts.identity);
    }
    return line.Close();
}

std::string SortLogEnd(const JobTally& tally, bool stopped, int notReached, double seconds)
{
    JsonObject line;
    line.Text("end", UtcTimeNow())
        .Bool("stopped", stopped)
        .Number("filed", tally.filedInArtistFolders + tally.filedInOutputFolder)
        .Number("filed_in_artist_folders", tally.filedInArtistFolders)
        .Number("filed_in_output_folder", tally.filedInOutputFolder)
        .Number("left", static_cast<std::int64_t>(tally.leftInPlace.size()))
        .Number("not_taken", static_cast<std::int64_t>(tally.notTaken.size()))
        .Number("not_reached", notReached)
        .Unsigned("bytes_copied", tally.bytesCopied)
        .Seconds("seconds", seconds);
    return line.Close();
}

void JobRecorder::Start(const char* source)
{
    JsonObject line;
    // Numbered from 1. A source that is missing or not a regular file still gets its line, without
    // a stamp.
    line.Number("start", ++started_).Path("source", source);
    FileStamp stamp;
    if (ReadStamp(source, stamp))
        AddStamp(line, stamp);
    log_.WriteLine(line.Close());
}

bool JobRecorder::FolderMade(const char* folder)
{
    return log_.WriteLine(JsonObject().Path("folder_made", folder).Close());
}

void JobRecorder::FolderRemoved(const char* folder)
{
    log_.WriteLine(JsonObject().Path("folder_removed", folder).Close());
}

void JobRecorder::Entry(const EntryReport& report)
{
    std::string destination = report.destination ? report.destination : "";

    JsonObject line;
    line.Number("entry", ++entries_).Path("source", report.source).Path("destination", destination);
    // The order of the tests matters: a dry run says "planned" even for a file already there, and
    // neither a left nor a planned entry gets the placed stamp, fingerprint or "replaced" below.
    bool filed = IsFiled(report.outcome);
    // A file already there is not the job's: its undo leaves it.
    line.Text("outcome", !filed ? "left" : dryRun_ ? "planned"
                       : report.alreadyThere ? "already_there" : "filed");
    if (filed)
        line.Text("into", report.outcome == EntryOutcome::kFiledInArtistFolder ? "artist_folder"
                                                                                : "output_folder");
    else
        line.Text("reason", DescribeOutcome(report.outcome));
    if (!filed && report.error != 0)
        line.Text("system_reason", SystemReason(report));
    line.Unsigned("bytes", report.bytes);
    if (filed && !dryRun_) {
        if (report.havePlaced)
            AddStamp(line, report.placed);
        if (report.haveFingerprint) {
            char text[32];
            // Sixteen digits with leading zeros, so 255 is 00000000000000ff. It is text because
            // many JSON readers hold numbers as doubles, exact only up to 2^53.
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(report.fingerprint));
            line.Text("fingerprint", text);
        }
        line.Bool("replaced", report.replacedEarlier);
    }
    log_.WriteLine(line.Close());
}

bool JobRecorder::Playlist(const PlaylistRecord& record)
{
    const std::string& old = record.oldBytes;
    // Old bytes of 1280 KiB give two playlist_part lines of 512 KiB and a closing playlist line
    // with the last 256 KiB. Exactly 512 KiB, or none, gives the closing line alone. In base64 a
    // full part grows by a third to about 683 KiB, still within the line limit.
    std::size_t at = 0;
    for (; old.size() - at > kPlaylistPart; at += kPlaylistPart) {
        if (!log_.WriteLine(JsonObject().Path("playlist_part", record.path)
                                        .Text("old_base64", Base64Encode(old.substr(at, kPlaylistPart)))
                                        .Close()))
            return false;
    }
    JsonObject line;
    line.Path("playlist", record.path).Text("old_base64", Base64Encode(old.substr(at)));
    AddStampAs(line, "old", record.before);
    AddStampAs(line, "new", record.after);
    // The stamps are only in the closing line, and true is returned only when SyncAhead succeeds
    // as well.
    return log_.WriteLine(line.Close()) && SyncAhead();
}

bool JobRecorder::Replacing(const char* source, const char* destination, const FileStamp& existing,
                            const char* keptAt)
{
    JsonObject line;
    line.Path("replacing", destination).Path("source", source).Path("replaced_to", keptAt);
    AddStamp(line, existing);
    // Tells only that the line was written, not that it is on disk; unlike Playlist, this does not
    // sync.
    return log_.WriteLine(line.Close());
}

void JobRecorder::HeadingTo(const char* source, const char* destination)
{
    log_.WriteLine(JsonObject().Path("heading_to", destination).Path("source", source).Close());
}
