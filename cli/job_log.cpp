#include "job_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_stamp.h"

#ifndef VELLORIN_VERSION
#define VELLORIN_VERSION "unknown"
#endif

namespace {

std::string HostName()
{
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

} // namespace

JobLog::~JobLog()
{
    std::string ignored;
    Close(ignored);
}

bool JobLog::Open(const char* path, std::string& error)
{
    fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = std::string("cannot open the log '") + path + "': " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

void JobLog::WriteLine(const std::string& json)
{
    if (fd_ < 0 || firstError_ != 0)
        return;
    // One write a line: with O_APPEND it lands whole at the end, so a kill
    // between lines never leaves half of one behind.
    std::string line = json + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t wrote = write(fd_, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            firstError_ = wrote < 0 ? errno : ENOSPC;
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

bool JobLog::Close(std::string& error)
{
    if (fd_ < 0)
        return true;
    if (fsync(fd_) != 0 && firstError_ == 0 && errno != EINVAL)
        firstError_ = errno;
    if (close(fd_) != 0 && firstError_ == 0)
        firstError_ = errno;
    fd_ = -1;
    if (firstError_ == 0)
        return true;
    error = "the log '" + path_ + "' could not be written whole: " + std::strerror(firstError_);
    return false;
}

std::string UtcTimeNow()
{
    std::time_t now = std::time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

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

std::string SortLogHeader(const JobSettings& settings, bool dryRun)
{
    JsonObject line = LogHeader("sort", dryRun);
    line.Text("mode", settings.moveFiles ? "move" : "copy")
        .Path("input", settings.inputFolder)
        .Path("output", settings.outputFolder);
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

JobRecorder::JobRecorder(JobLog& log, const std::string& outputFolder, bool dryRun, int levels)
    : log_(log), outputFolder_(outputFolder), dryRun_(dryRun)
{
    if (outputFolder_.empty() || outputFolder_.back() != '/')
        outputFolder_ += '/';
    // The folders of every level a layout can make, by their path below the
    // output folder.
    std::vector<std::string> parents = { "" };
    for (int level = 0; level < levels; ++level) {
        std::vector<std::string> next;
        for (const std::string& parent : parents) {
            for (const std::string& name : FolderNamesIn(outputFolder_ + parent)) {
                foldersBefore_.insert(parent + name);
                next.push_back(parent + name + "/");
            }
        }
        parents.swap(next);
    }
}

void JobRecorder::Start(const char* source)
{
    JsonObject line;
    line.Number("start", ++started_).Path("source", source);
    FileStamp stamp;
    if (ReadStamp(source, stamp))
        AddStamp(line, stamp);
    log_.WriteLine(line.Close());
}

// A destination folder, each of its levels, is recorded as made by this job
// when it was not below the output folder as the job began and is there
// now; the upper level first, so an undo removes the lower first.
void JobRecorder::NoteFolderMade(const std::string& destination)
{
    if (destination.compare(0, outputFolder_.size(), outputFolder_) != 0)
        return;
    std::string rest = destination.substr(outputFolder_.size());
    for (std::size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
        std::string name = rest.substr(0, slash);
        if (foldersBefore_.count(name) || foldersMade_.count(name))
            continue;
        struct stat status;
        if (lstat((outputFolder_ + name).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return;
        foldersMade_.insert(name);
        log_.WriteLine(JsonObject().Path("folder_made", outputFolder_ + name).Close());
    }
}

void JobRecorder::Entry(const EntryReport& report)
{
    std::string destination = report.destination ? report.destination : "";
    if (!dryRun_ && !destination.empty())
        NoteFolderMade(destination);

    JsonObject line;
    line.Number("entry", ++entries_).Path("source", report.source).Path("destination", destination);
    bool filed = IsFiled(report.outcome);
    line.Text("outcome", !filed ? "left" : dryRun_ ? "planned" : "filed");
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
        line.Bool("replaced", report.replacedEarlier);
    }
    log_.WriteLine(line.Close());
}
