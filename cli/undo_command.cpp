/*
 * Runs the undo from a parsed log to an exit status. UndoCommand reads the jobs, opens its own log
 * if one is asked for, and hands UndoJobs a set of callbacks whose shared context is one
 * UndoState. As UndoJobs reports each file, TakeFile counts it in the tally, logs it as a JSON
 * line and may print it; TakeFolder does the same for removed folders, without printing. Once
 * UndoJobs returns, the finished tally feeds the log's closing line, the text or JSON summary and
 * the exit status.
 */
#include "undo_command.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "exit_status.h"
#include "job_log.h"
#include "json_text.h"
#include "output_lock.h"
#include "stop_signals.h"
#include "terminal_text.h"
#include "undo.h"

namespace {

// Worded to follow a colon in the text summary, and used unchanged as the JSON value of
// log_ends_early.
const char kLogEndsEarly[] = "the log ends before the job's end: files filed after its last line "
                             "are not known";

struct LeftAlone {
    std::string path;
    std::string reason;
};

// In a dry run the same counters hold what would be done, so the printing code picks its labels by
// dryRun.
struct UndoTally {
    int restored = 0;
    int removed = 0;
    int playlistsRestored = 0;
    int foldersRemoved = 0;
    std::vector<LeftAlone> left;
};

// Reached through the hooks' untyped context pointer. It holds references to the options and the
// log, so both must outlive the UndoJobs call.
struct UndoState {
    const Options& options;
    JobLog& log;
    UndoTally tally;
    int entries = 0;
};

// Tests done before dryRun, so a dry run still says "left" for a file it could not take back. A
// restored playlist gives "restored" like a moved file; the action field in the log line tells
// them apart.
const char* OutcomeWord(const UndoReport& report, bool dryRun)
{
    if (!report.done)
        return "left";
    if (dryRun)
        return "planned";
    return report.action == UndoAction::kRemove ? "removed" : "restored";
}

// The reason is null for a file that was taken back, so only the first branch may read it.
std::string UndoLine(const UndoReport& report)
{
    if (!report.done)
        return report.path + " stays (" + report.reason + ")";
    if (report.action == UndoAction::kRestore)
        return report.path + " -> " + report.target;
    if (report.action == UndoAction::kRestorePlaylist)
        return report.path + ": playlist's old bytes back";
    return report.path + " removed";
}

void TakeFile(void* context, const UndoReport& report)
{
    UndoState& state = *static_cast<UndoState*>(context);
    bool dryRun = state.options.dryRun;
    // Every report raises exactly one count: a file not done goes to the left list whatever its
    // action, and only done ones are counted by action.
    if (!report.done)
        state.tally.left.push_back({ report.path, report.reason });
    else if (report.action == UndoAction::kRestore)
        ++state.tally.restored;
    else if (report.action == UndoAction::kRestorePlaylist)
        ++state.tally.playlistsRestored;
    else
        ++state.tally.removed;

    JsonObject line;
    // Here "source" is where the job placed the file, since that is where the undo starts from.
    line.Number("entry", ++state.entries).Path("source", report.path);
    if (report.action == UndoAction::kRestore)
        line.Path("destination", report.target);
    line.Text("action", report.action == UndoAction::kRestore ? "restore"
                      : report.action == UndoAction::kRestorePlaylist ? "restore_playlist" : "remove")
        .Text("outcome", OutcomeWord(report, dryRun));
    if (!report.done)
        line.Text("reason", report.reason);
    state.log.WriteLine(line.Close());

    // A dry run lists its files even without verbose, because the plan is its result; with JSON
    // output only verbose brings the list out. The flush shows each line as it happens when stdout
    // is a pipe.
    if (state.options.verbose || (dryRun && !state.options.json)) {
        std::printf("%s\n", TerminalText(UndoLine(report)).c_str());
        std::fflush(stdout);
    }
}

void TakeFolder(void* context, const std::string& folder)
{
    UndoState& state = *static_cast<UndoState*>(context);
    ++state.tally.foldersRemoved;
    state.log.WriteLine(JsonObject().Path("folder_removed", folder).Close());
}

std::string Files(int count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

void PrintCount(const char* label, int count)
{
    std::printf("  %-30s%6d\n", label, count);
}

void PrintUndoSummary(const UndoTally& tally, bool dryRun, bool stopped, bool endsEarly,
                      double seconds)
{
    // Playlists are left out of this total and get their own line: 3 files moved back, 2 copies
    // removed and 1 playlist restored print as "5 files".
    int done = tally.restored + tally.removed;
    if (stopped)
        std::printf("Stopped before the end of the undo.\n");
    if (endsEarly)
        std::printf("Taken back as far as the log goes: %s.\n", kLogEndsEarly);
    if (dryRun)
        std::printf("Dry run: %s would be taken back; nothing was moved or removed.\n",
                    Files(done).c_str());
    else
        std::printf("Took back %s in %.1f s.\n", Files(done).c_str(), seconds);
    PrintCount(dryRun ? "would be moved back:" : "moved back:", tally.restored);
    PrintCount(dryRun ? "would be removed:" : "copies removed:", tally.removed);
    if (tally.playlistsRestored > 0)
        PrintCount(dryRun ? "playlists to restore:" : "playlists restored:", tally.playlistsRestored);
    PrintCount("left as they are:", static_cast<int>(tally.left.size()));
    if (!dryRun)
        PrintCount("artist folders removed:", tally.foldersRemoved);
    if (!tally.left.empty()) {
        std::printf("Left as they are:\n");
        for (const LeftAlone& left : tally.left)
            std::printf("  %s: %s\n", TerminalText(left.path).c_str(), left.reason.c_str());
    }
}

std::string UndoCounts(const UndoTally& tally)
{
    return JsonObject().Number("restored", tally.restored)
                       .Number("removed", tally.removed)
                       .Number("playlists_restored", tally.playlistsRestored)
                       .Number("left", static_cast<std::int64_t>(tally.left.size()))
                       .Number("folders_removed", tally.foldersRemoved)
                       .Close();
}

void PrintUndoJson(const UndoTally& tally, bool dryRun, bool stopped, bool endsEarly,
                   double seconds)
{
    // Groups by reason text: two files changed and one with its source path taken give "changed
    // since the job" 2 and "source path taken" 1.
    std::map<std::string, int> reasons;
    std::string list = "[";
    for (const LeftAlone& left : tally.left) {
        ++reasons[left.reason];
        // The list starts as "[", so a size above 1 means an entry is already there and a comma is
        // due.
        if (list.size() > 1)
            list += ',';
        list += JsonObject().Path("source", left.path).Text("reason", left.reason).Close();
    }
    JsonObject byReason;
    for (const auto& reason : reasons)
        byReason.Number(reason.first.c_str(), reason.second);
    JsonObject summary;
    summary.Text("job", "undo")
           .Bool("dry_run", dryRun)
           .Bool("stopped", stopped)
           .Text("log_ends_early", endsEarly ? kLogEndsEarly : "")
           .Seconds("seconds", seconds)
           .Raw("counts", UndoCounts(tally))
           .Raw("left_by_reason", byReason.Close())
           .Raw("not_undone", list + "]");
    std::printf("%s\n", summary.Close().c_str());
}

std::string AbsolutePath(const char* path)
{
    // The error code overload does not report a failure by throwing; the path is then logged as
    // the user gave it.
    std::error_code failure;
    std::filesystem::path absolute = std::filesystem::absolute(path, failure);
    return failure ? std::string(path) : absolute.string();
}

} // namespace

int UndoCommand(const Options& options)
{
    const std::atomic<bool>* stopRequest = InstallStopSignals();
    std::string error;
    std::vector<LoggedJob> jobs;
    // The jobs are read in full before the undo's own log is opened, so an unreadable log ends the
    // command before anything is written.
    if (!ReadJobLog(options.undoFile, jobs, error))
        return FatalError(error);
    JobLog log;
    if (options.logFile && !log.Open(options.logFile, error))
        return FatalError(error);
    log.WriteLine(LogHeader("undo", options.dryRun).Path("undoing", AbsolutePath(options.undoFile))
                                                   .Close());

    // Times the undo alone, without reading the log, on a clock that changes to the system time
    // cannot disturb.
    auto start = std::chrono::steady_clock::now();
    UndoState state = { options, log, UndoTally(), 0 };
    UndoHooks hooks;
    hooks.onFile = TakeFile;
    hooks.onFolderRemoved = TakeFolder;
    hooks.context = &state;
    hooks.dryRun = options.dryRun;
    hooks.stopRequest = stopRequest;
    // A lambda that captures nothing converts to the plain function pointer the hook needs. The
    // notice goes to stderr to stay out of the summary on stdout.
    hooks.onWaiting = [](void*, const std::string& output) {
        std::fprintf(stderr, "%s\n", WaitingLine(output).c_str());
        std::fflush(stderr);
    };
    bool stopped = !UndoJobs(jobs, hooks);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const UndoTally& tally = state.tally;
    log.WriteLine(JsonObject().Text("end", UtcTimeNow())
                              .Bool("stopped", stopped)
                              .Number("restored", tally.restored)
                              .Number("removed", tally.removed)
                              .Number("left", static_cast<std::int64_t>(tally.left.size()))
                              .Number("folders_removed", tally.foldersRemoved)
                              .Seconds("seconds", seconds)
                              .Close());
    // What a job did after its log's last line is not known, so its undo
    // cannot be whole.
    bool endsEarly = false;
    // One job without its end is enough, wherever it stands in the log.
    for (const LoggedJob& job : jobs)
        endsEarly = endsEarly || !job.ended;
    // With 10 files restored and none left, a job that never ended still makes this false: the
    // status is then kExitSomeLeft, and quiet does not hide the summary.
    bool allDone = tally.left.empty() && !stopped && !endsEarly;
    if (options.json)
        PrintUndoJson(tally, options.dryRun, stopped, endsEarly, seconds);
    else if (!(options.quiet && allDone))
        PrintUndoSummary(tally, options.dryRun, stopped, endsEarly, seconds);
    std::fflush(stdout);
    // Closed after the summary is out, so the user still sees what was taken back when closing the
    // log fails and the command ends with an error.
    if (!log.Close(error))
        return FatalError(error);
    return allDone ? kExitAllFiled : kExitSomeLeft;
}
