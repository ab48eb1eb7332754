// The job's log (--log FILE): JSON Lines, one object a line, appended and
// handed to the system line by line as the job goes, so the log of a job
// that was killed is whole up to its last complete line. The log is part of
// the job: the first line that cannot be written stops it, as a stop signal
// would, so no file is filed that the log does not name.
//
// A sort job writes, in this order:
//   a header   {"vellorin_log":1,"program":"vellorin-sort","version":...,"job":"sort",
//               "dry_run":...,"started":"YYYY-MM-DDTHH:MM:SSZ","host":...,
//               "mode":"copy"|"move","input":...,"output":...,"input_device":...,
//               "input_fs":...,"output_device":...,"output_fs":...}
//              (the _fs fields name a file system by what outlasts a remount,
//              where it has such a name)
//   per file   {"start":N,"source":..., and the source's stamp} as it is taken in hand,
//              {"heading_to":...,"source":...} once its destination is planned,
//              {"folder_made":...} as the job makes a folder, before any file goes in,
//              {"folder_removed":...} at its end, for one it made and filed nothing into,
//              {"replacing":..., "source":..., "replaced_to":..., and the replaced
//               file's stamp} before --replace moves a file from before the job
//               to where it is kept, and on disk before it moves,
//              {"entry":N,"source":...,"destination":...,
//               "outcome":"filed"|"already_there"|"planned"|"left",
//               "into":..., "reason":..., "bytes":..., and for a file placed at its
//               destination "device","inode","size","mtime_ns","replaced", and
//               for a moved one "fingerprint" (TailFingerprint, 16 hex digits)}
//   per playlist rewritten, before it takes its new bytes:
//              {"playlist_part":...,"old_base64":...} for each 512 KiB of the
//              old bytes but the last, then {"playlist":...,"old_base64":...,
//              "old_device","old_inode","old_size","old_mtime_ns" and the same
//              "new_" fields}: the playlist where it is now, its whole old bytes
//              and its stamps before and after
//   a last line {"end":..., the counts, "stopped":...}
// Paths are written as json_text.h says, so they come back byte for byte.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "job_report.h"
#include "json_text.h"
#include "playlist_files.h"
#include "sort_job.h"

constexpr int kLogFormat = 1;

// The log file; every line goes to the system in one write.
class JobLog {
public:
    JobLog() = default;
    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Opens `path` for appending, creating it when missing. A log whose last
    // line was cut short (a killed job, a full disk) gets its line end first,
    // so the new job's lines stand on their own.
    bool Open(const char* path, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    // The first line that fails raises the stop request; later lines are not
    // written. True when this line was.
    bool WriteLine(const std::string& json);
    // Makes every line written so far durable (fdatasync), before the job
    // acts on what they say. Workers that ask at once share one flush.
    // False, raising the stop request as a failed line does, when it fails.
    bool SyncAhead();
    // Why a line could not be written; empty while every line was.
    std::string Failure() const;
    // Closes the file; false with `error` when some line could not be
    // written or the file not closed.
    bool Close(std::string& error);

private:
    void Fail(int error);

    int fd_ = -1;
    std::string path_;
    std::atomic<int> firstError_{0};
    std::mutex syncLock_;
    std::condition_variable syncDone_;
    std::uint64_t linesWritten_ = 0;   // under syncLock_
    std::uint64_t linesSynced_ = 0;
    bool syncing_ = false;
};

// "2026-12-22T04:50:00Z" for now.
std::string UtcTimeNow();

// The first line's fields common to every job, the start time and host
// name among them; `job` is "sort" or "undo".
JsonObject LogHeader(const char* job, bool dryRun);

// A name for one job, unlike any other job's: its start time (UTC, to the
// second) and a random part, "20261222T045000Z-9f3a0c1e". Taken by every
// file system as a folder name.
std::string NewJobId();

// The folder below the output folder where a copy job with --replace keeps
// the files it replaces: ".vellorin-replaced/<job id>". The scan never
// enters it, as it enters no dot-named folder.
std::string ReplacedFolderOf(const std::string& jobId);

// The header of a sort job; `jobId` as NewJobId gives it ("job_id").
std::string SortLogHeader(const JobSettings& settings, bool dryRun, const std::string& jobId = "");

// The last line of a sort job.
std::string SortLogEnd(const JobTally& tally, bool stopped, int notReached, double seconds);

// Writes the per-file lines of a sort job. Called on the job's worker.
class JobRecorder {
public:
    JobRecorder(JobLog& log, bool dryRun) : log_(log), dryRun_(dryRun) {}

    void Start(const char* source);
    // Where the file in hand is headed, before anything of it moves:
    // {"heading_to":destination,"source":...}, so the undo of a killed job
    // looks for it there, at any depth of the layout.
    void HeadingTo(const char* source, const char* destination);
    // The lines so far on disk before the job acts on them (JobLog::SyncAhead).
    bool SyncAhead() { return dryRun_ || log_.SyncAhead(); }
    // False when the line could not be written: the undo will not know the
    // folder, so the caller takes it back.
    bool FolderMade(const char* folder);
    void FolderRemoved(const char* folder);
    void Entry(const EntryReport& report);
    // The playlist's record, on disk before the playlist is rewritten; false
    // when it could not be written or flushed.
    bool Playlist(const PlaylistRecord& record);

    // A file from before the job that the copy of `source` replaces, about
    // to be moved from `destination` to `keptAt`: {"replacing":destination,
    // "source":..., "replaced_to":keptAt, and the file's stamp}. False when
    // the line could not be written; the file then stays.
    bool Replacing(const char* source, const char* destination, const FileStamp& existing,
                   const char* keptAt);

private:
    JobLog& log_;
    bool dryRun_;
    int started_ = 0;
    int entries_ = 0;
};
