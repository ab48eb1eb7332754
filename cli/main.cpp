// vellorin-sort: the sort job from a terminal or a script.
//
//   vellorin-sort [OPTION]... INPUT OUTPUT
//   vellorin-sort --undo LOG [-n] [-v|-q|--json] [--log FILE]
//
// Exit status: 0 when every file was filed (or taken back), 1 when some file
// was left in place or left out, or the job was stopped, 2 for a usage error,
// unusable folders, or a log that cannot be read or written. Stopped by a
// signal, it ends by that signal.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>

#include "exit_status.h"
#include "folders.h"
#include "job_log.h"
#include "job_report.h"
#include "json_summary.h"
#include "logged_copies.h"
#include "options.h"
#include "sort_job.h"
#include "tag_reader.h"
#include "terminal_job.h"
#include "undo_command.h"

#ifndef VELLORIN_VERSION
#define VELLORIN_VERSION "unknown"
#endif

namespace {

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "vellorin-sort: %s\nTry 'vellorin-sort --help' for more information.\n",
                 TerminalText(message).c_str());
    return kExitUsage;
}

JobKind KindOf(const Options& options)
{
    return options.dryRun ? JobKind::kDryRun
         : options.moveFiles ? JobKind::kMove : JobKind::kCopy;
}

void PrintOutcome(const Options& options, const JobResult& result, bool allFiled, bool listAll)
{
    if (options.json)
        PrintJsonSummary(stdout, result, KindOf(options), options.moveFiles);
    else if (!(options.quiet && allFiled))
        PrintSummary(stdout, result.tally, KindOf(options), result.stopped, result.notReached,
                     result.seconds, listAll);
    std::fflush(stdout);
}

// One worker a processor, up to a point. A copy gains up to about 16 (20,000
// small files on 15 processors: 15 workers took a fifth less time than 8).
// Renames between folders of one file system take a lock of the kernel's in
// turn, and a copy that shares blocks (btrfs, XFS) is the same kind of work
// in the file system's own trees: there more than 4 workers only wait for
// each other (a move by 4 took a tenth less time than by 8; 400 clones on
// btrfs by 4 took 41 ms, by 8 48 and by 15 85).
int DefaultWorkers(bool move, const char* inputFolder, const char* outputFolder)
{
    unsigned most = move || CopiesShareBlocks(inputFolder, outputFolder) ? 4 : 16;
    unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : static_cast<int>(processors > most ? most : processors);
}

// Many copies written and flushed together cost far less than one flush
// each, and each is an open file until it is named: the soft limit on open
// files (1,024 on many systems) is raised toward the hard one. Nothing here
// waits on descriptors with select(), which a high number would break.
void RaiseOpenFileLimit()
{
    constexpr rlim_t kEnough = 65536;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kEnough)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
    setrlimit(RLIMIT_NOFILE, &limit);
}

int SortCommand(const Options& options)
{
    RaiseOpenFileLimit();
    // Zero-filled, as the engine expects its path texts.
    static JobSettings settings = {};
    settings.moveFiles = options.moveFiles;
    std::string error;
    if (!PrepareInputFolder(options.input, settings.inputFolder, error))
        return FatalError(error);
    // A copy job appending to a log knows the copies of the log's earlier
    // jobs, so it can write over one that a power cut left short. A log it
    // cannot trust proves nothing.
    static LoggedCopies loggedCopies;
    std::vector<LoggedJob> earlierJobs;
    std::string ignored;
    bool haveEarlierCopies = options.logFile && !options.moveFiles && !options.dryRun
        && ReadJobLog(options.logFile, earlierJobs, ignored);
    if (haveEarlierCopies)
        loggedCopies.Take(earlierJobs);
    JobLog log;
    if (options.logFile && (!CheckLogOutsideInput(options.logFile, settings.inputFolder, error)
                            || !log.Open(options.logFile, error)))
        return FatalError(error);
    bool outputCreated = false;
    if (!PrepareOutputFolder(options.output, !options.dryRun, settings.outputFolder, error,
                             &outputCreated))
        return FatalError(error);

    // A folder made for the job is on disk before a source moves into it.
    std::string outputName = settings.outputFolder;
    while (outputName.size() > 1 && outputName.back() == '/')
        outputName.pop_back();
    if (outputCreated && !SyncFolderOf(outputName.c_str()))
        return FatalError("cannot write the folder '" + outputName + "' to the disk: "
                          + std::strerror(errno));

    // The header on disk before anything else, so a power cut never leaves
    // a log that names no job.
    const std::string jobId = NewJobId();
    const std::string keepReplacedIn = ReplacedFolderOf(jobId);
    log.WriteLine(SortLogHeader(settings, options.dryRun, jobId));
    log.SyncAhead();
    JobRecorder recorder(log, options.dryRun);
    TerminalJobOptions jobOptions;
    jobOptions.printEntries = options.verbose || (options.dryRun && !options.json);
    jobOptions.progressLine = !options.json;
    jobOptions.recorder = log.IsOpen() ? &recorder : nullptr;
    jobOptions.loggedCopies = haveEarlierCopies ? &loggedCopies : nullptr;
    jobOptions.outputCreated = outputCreated;
    jobOptions.keepBoth = options.keepBoth;
    jobOptions.replace = options.replace;
    jobOptions.keepReplacedIn = options.replace ? keepReplacedIn.c_str() : nullptr;
    jobOptions.audioOnly = options.audioOnly;
    jobOptions.includeJunk = options.includeJunk;
    jobOptions.exclude = &options.exclude;
    jobOptions.workers = options.jobs > 0 ? options.jobs
                                          : DefaultWorkers(options.moveFiles, settings.inputFolder,
                                                           settings.outputFolder);
    // The ID3v1 bytes as the Windows program reads them, so both builds give
    // the same tree.
    bool id3v1 = options.tags == TagSource::kId3v1;
    jobOptions.readTagsOfFile = id3v1 ? ReadWindowsId3v1FieldsOfFile : ReadTagFieldsOfFile;
    jobOptions.readTagsOfBytes = id3v1 ? ReadWindowsId3v1FieldsFromMemory : ReadTagFieldsFromMemory;
    jobOptions.layout = options.layout;
    jobOptions.rename = options.rename;
    jobOptions.albumArtist = options.albumArtist;
    jobOptions.companions = options.companions;
    JobResult result;
    RunTerminalJob(settings, KindOf(options), jobOptions, result);
    if (!result.ran)
        return FatalError("not enough memory to run the job");
    log.WriteLine(SortLogEnd(result.tally, result.stopped, result.notReached, result.seconds));

    // A log that could not be written stopped the job (or misses its end):
    // the summary says so and the job counts as not all filed.
    bool logWhole = log.Close(error);
    if (!logWhole)
        result.tally.stoppedBecause = error;
    bool allFiled = !result.stopped && !LeftSomething(result.tally) && logWhole;
    PrintOutcome(options, result, allFiled, options.verbose);
    // Stopped by a signal: once the job has cleaned up, the program ends by
    // that signal, so the shell sees how it ended.
    if (result.stopSignal != 0) {
        std::signal(result.stopSignal, SIG_DFL);
        std::raise(result.stopSignal);
    }
    return allFiled ? kExitAllFiled : kExitSomeLeft;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return UsageError(error);
    if (options.showHelp) {
        std::fputs(UsageText(), stdout);
        return kExitAllFiled;
    }
    if (options.showVersion) {
        std::printf("vellorin-sort (Vellorin) %s\n", VELLORIN_VERSION);
        return kExitAllFiled;
    }
    if (options.undoFile)
        return UndoCommand(options);
    return SortCommand(options);
}
