#include "terminal_job.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file_queue.h"
#include "stop_signals.h"
#include "job_log.h"
#include "output_lock.h"
#include "playlist_files.h"
#include "terminal_text.h"
#include "undo.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

constexpr auto kPatience = std::chrono::seconds(2);

// What the worker hands to this thread, under `lock`.
struct SharedState {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool ran = false;          // false: the job could not run at all
    bool stopped = false;      // the stop flag as the job ended
    JobKind kind = JobKind::kCopy;
    bool moveFiles = false;
    bool printEntries = false;
    JobRecorder* recorder = nullptr;
    const LoggedCopies* loggedCopies = nullptr;
    const std::vector<const char*>* exclude = nullptr;
    std::string inputFolder;    // ends in '/'
    std::string outputFolder;   // ends in '/'
    const char* keepReplacedIn = nullptr;
    JobTally tally;
    std::vector<std::string> planLines;   // dry-run lines not yet printed
    std::string fileInHand;
    bool waiting = false;      // for another job on the output folder
    std::vector<FiledFile> filed;   // for the playlists' rewrite, in report order
};

// Called by the engine, or before the job, once it has waited a second for
// another job on the output folder.
void TakeWaiting(void* context)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->waiting = true;
    shared->changed.notify_one();
}

// The summary names where a replaced file's old bytes are kept.
void NoteWhereKept(SharedState& shared, const EntryReport& report)
{
    char keptAt[kPathTextSize];
    if (shared.keepReplacedIn && !shared.tally.replaced.empty()
        && ReplacedKeptAt(shared.outputFolder.c_str(), shared.keepReplacedIn, report.destination, keptAt,
                          sizeof keptAt))
        shared.tally.replaced.back().keptAt = keptAt;
}

// Called by the engine on a worker before a replaced file is moved to
// where it is kept: the log names it, on disk, before it moves. The flush
// is made outside the lock, so other workers' reports go on meanwhile.
bool TakeSettingAside(void* context, const char* source, const char* destination,
                      const FileStamp& existing, const char* keptAt)
{
    SharedState* shared = static_cast<SharedState*>(context);
    JobRecorder* recorder;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        recorder = shared->recorder;
        if (recorder && !recorder->Replacing(source, destination, existing, keptAt))
            return false;
    }
    return !recorder || recorder->SyncAhead();
}

// Called by the engine on the worker thread after each file.
void TakeReport(void* context, const EntryReport& report)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    CountEntry(shared->tally, report);
    if (IsFiled(report.outcome))
        shared->filed.push_back({ report.source, report.destination, report.index, report.alreadyThere,
                                  report.havePlaced, report.placed });
    if (report.replacedEarlier)
        NoteWhereKept(*shared, report);
    if (shared->recorder)
        shared->recorder->Entry(report);
    if (shared->printEntries)
        shared->planLines.push_back(DryRunLine(report));
}

// Called by the engine as the job makes a folder, before any file goes in.
// A folder the log could not name would outlive the job's undo; it is still
// empty and the job's own, so it goes at once (the failed line has stopped
// the job, so nothing is filed into it).
void TakeFolderMade(void* context, const char* folder)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->recorder && !shared->recorder->FolderMade(folder))
        RemoveEmptyFolder(shared->outputFolder, folder);
}

// Called by the engine at the job's end for a folder it made and took back.
void TakeFolderRemoved(void* context, const char* folder)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->recorder)
        shared->recorder->FolderRemoved(folder);
}

// Called by the engine on the worker thread for what the scan leaves out.
// --exclude: a pattern matches the path below the input folder (a '*'
// within one level) or the name itself.
bool Excluded(void* context, const char* path, bool)
{
    const SharedState& shared = *static_cast<SharedState*>(context);
    const char* relative = std::strncmp(path, shared.inputFolder.c_str(), shared.inputFolder.size()) == 0
                         ? path + shared.inputFolder.size() : path;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (const char* pattern : *shared.exclude)
        if (fnmatch(pattern, relative, FNM_PATHNAME) == 0 || fnmatch(pattern, name, 0) == 0)
            return true;
    return false;
}

void TakeOmission(void* context, const char* path, Omission kind)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    CountOmission(shared->tally, path, kind);
}

// Called by the engine on a worker once the file in hand has its destination.
void TakeEntryPlanned(void* context, const char* source, const char* destination)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    if (shared->recorder)
        shared->recorder->HeadingTo(source, destination);
}

// Called by the engine on the worker thread as it takes a file in hand.
void TakeFileInHand(void* context, const char* source)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->fileInHand = source;
    if (shared->recorder)
        shared->recorder->Start(source);
}

// The playlists' hooks, on the worker once the files are filed.
bool LogPlaylist(void* context, const PlaylistRecord& record)
{
    SharedState* shared = static_cast<SharedState*>(context);
    return !shared->recorder || shared->recorder->Playlist(record);
}

void TakePlaylistRewritten(void* context, const std::string& path, int entries)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->tally.playlistsRewritten.push_back({ path, entries });
    if (shared->printEntries)
        shared->planLines.push_back(PlaylistLine(shared->tally.playlistsRewritten.back(),
                                                 shared->kind == JobKind::kDryRun));
}

void TakePlaylistLeft(void* context, const std::string& path, const char* reason,
                      const std::string& systemReason)
{
    SharedState* shared = static_cast<SharedState*>(context);
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->tally.playlistsLeft.push_back({ path, reason, -1, systemReason });
    if (shared->printEntries)
        shared->planLines.push_back(TerminalText(path) + ": playlist not rewritten (" + reason
                                    + (systemReason.empty() ? "" : ": " + systemReason) + ")");
}

// Once every file is filed, the playlists among them and, in a move, those
// left below the input folder follow their files (playlist_files.h).
void RewriteJobPlaylists(SharedState& shared, const SortJobHooks& hooks)
{
    PlaylistStep step;
    step.inputFolder = shared.inputFolder;
    step.outputFolder = shared.outputFolder;
    step.move = shared.kind == JobKind::kMove
             || (shared.kind == JobKind::kDryRun && shared.moveFiles);
    step.dryRun = hooks.dryRun;
    step.filed = &shared.filed;
    step.stopRequest = hooks.stopRequest;
    step.logAhead = LogPlaylist;
    step.onRewritten = TakePlaylistRewritten;
    step.onLeft = TakePlaylistLeft;
    step.context = &shared;
    RewritePlaylists(step);
}

int TerminalWidth()
{
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The one progress line, rewritten in place on standard error.
class ProgressLineOnTerminal {
public:
    explicit ProgressLineOnTerminal(bool enabled) : enabled_(enabled) {}

    void Draw(const std::string& line)
    {
        if (!enabled_)
            return;
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    // Before anything else is printed, so no text lands on the line.
    void Clear()
    {
        if (!shown_)
            return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }

    bool enabled() const { return enabled_; }

private:
    bool enabled_;
    bool shown_ = false;
};

} // namespace

void RunTerminalJob(JobSettings& settings, JobKind kind, const TerminalJobOptions& options,
                    JobResult& result)
{
    FileQueue queue;
    JobProgress progress;
    SharedState shared;
    shared.kind = kind;
    shared.moveFiles = settings.moveFiles;
    shared.printEntries = options.printEntries;
    shared.recorder = options.recorder;
    shared.loggedCopies = options.loggedCopies;
    shared.exclude = options.exclude;
    shared.inputFolder = settings.inputFolder;
    if (shared.inputFolder.empty() || shared.inputFolder.back() != '/')
        shared.inputFolder += '/';
    shared.outputFolder = settings.outputFolder;
    if (shared.outputFolder.empty() || shared.outputFolder.back() != '/')
        shared.outputFolder += '/';

    SortJobHooks hooks;
    const std::atomic<bool>* stopRequest = InstallStopSignals();
    hooks.stopRequest = stopRequest;
    hooks.onEntryStart = TakeFileInHand;
    hooks.onEntry = TakeReport;
    hooks.onEntryPlanned = TakeEntryPlanned;
    hooks.onOmission = TakeOmission;
    hooks.onFolderMade = TakeFolderMade;
    hooks.onFolderRemoved = TakeFolderRemoved;
    hooks.onWaiting = TakeWaiting;
    // A copy run again finds the playlists it rewrote for its copies there.
    if (kind == JobKind::kCopy || kind == JobKind::kDryRun)
        hooks.filedAsRewritten = [](void*, const char* source, const char* destination) {
            return IsFiledPlaylist(source, destination);
        };
    hooks.logAhead = [](void* context) {
        JobRecorder* recorder = static_cast<SharedState*>(context)->recorder;
        return !recorder || recorder->SyncAhead();
    };
    if (options.loggedCopies)
        hooks.ownCutShortCopy = [](void* context, const char* destination, const FileStamp& existing) {
            return static_cast<SharedState*>(context)->loggedCopies->CutShort(destination, existing);
        };
    hooks.context = &shared;
    hooks.progress = &progress;
    hooks.dryRun = kind == JobKind::kDryRun;
    hooks.outputMadeForJob = options.outputCreated;
    hooks.keepBoth = options.keepBoth;
    hooks.replaceEarlier = options.replace;
    hooks.keepReplacedIn = options.keepReplacedIn;
    hooks.onSettingAside = TakeSettingAside;
    shared.keepReplacedIn = options.keepReplacedIn;
    hooks.audioOnly = options.audioOnly;
    hooks.scanLeavesOutJunk = !options.includeJunk;
    if (options.exclude && !options.exclude->empty())
        hooks.scanLeavesOut = Excluded;
    hooks.workers = options.workers;
    hooks.readTags = options.readTags;
    hooks.readTagsOfFile = options.readTagsOfFile;
    hooks.readTagsOfBytes = options.readTagsOfBytes;
    hooks.layout = options.layout;
    hooks.rename = options.rename;
    hooks.albumArtist = options.albumArtist;
    hooks.companions = options.companions;
    hooks.scanInNameOrder = true;
    hooks.flushInBatches = true;

    auto start = std::chrono::steady_clock::now();

    // The worker starts with the stop signals blocked, so they are always
    // handled on this thread and never cut short a system call of the job
    // (which would turn a stop into a failed file).
    sigset_t previous;
    BlockStopSignals(previous);
    std::thread worker([&]() {
        // A stop while it waits for another job ends the job before it began.
        UserLock outputLock;
        bool ran = true;
        if (hooks.dryRun
            || HoldOutputFolder(settings.outputFolder, false, stopRequest, TakeWaiting, &shared, outputLock))
            ran = SortFiles(settings, queue, hooks);
        // Still holding the output folder: no undo of another job's takes
        // a playlist's folder away under its rewrite.
        if (ran)
            RewriteJobPlaylists(shared, hooks);
        LetGoOfOutputFolder(outputLock);
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.ran = ran;
        shared.finished = true;
        shared.stopped = stopRequest->load();
        shared.changed.notify_one();
    });
    RestoreSignals(previous);

    ProgressLineOnTerminal line(options.progressLine && isatty(STDERR_FILENO) == 1);
    bool stopAnnounced = false;
    bool waitAnnounced = false;
    bool waitingAnnounced = false;
    auto stopSeen = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
        shared.changed.wait_for(hold, kRedrawInterval, [&]() { return shared.finished; });
        bool finished = shared.finished;
        std::vector<std::string> planLines;
        planLines.swap(shared.planLines);
        ProgressState state;
        state.fileInHand = shared.fileInHand;
        bool waiting = shared.waiting;
        hold.unlock();

        if (waiting && !waitingAnnounced) {
            line.Clear();
            std::fprintf(stderr, "%s\n", WaitingLine(settings.outputFolder).c_str());
            std::fflush(stderr);
            waitingAnnounced = true;
        }

        // Printed from here, not from the worker or the handler, so the
        // plan, the notice and the progress line never interleave.
        if (!planLines.empty()) {
            line.Clear();
            for (const std::string& planLine : planLines)
                std::fprintf(stdout, "%s\n", planLine.c_str());
            std::fflush(stdout);
        }
        if (stopRequest->load() && !stopAnnounced) {
            line.Clear();
            std::fprintf(stderr, "vellorin-sort: stopping; the file in hand and those after it "
                                 "stay where they are\n");
            std::fflush(stderr);
            stopAnnounced = true;
            stopSeen = std::chrono::steady_clock::now();
        }
        if (stopAnnounced && !waitAnnounced && !finished
            && std::chrono::steady_clock::now() - stopSeen >= kPatience) {
            line.Clear();
            // Most likely a system call that has not returned (a slow
            // network disk), but the program does not know it is one.
            std::fprintf(stderr, "vellorin-sort: still finishing with %s; "
                                 "a second signal ends the program at once\n",
                         state.fileInHand.empty() ? "the input folder"
                                                     : TerminalText(state.fileInHand).c_str());
            std::fflush(stderr);
            waitAnnounced = true;
        }
        if (finished)
            break;
        if (line.enabled()) {
            state.scanDone = progress.scanDone.load();
            state.filesDone = progress.filesDone.load();
            state.filesQueued = progress.filesQueued.load();
            state.bytesDone = progress.bytesDone.load();
            state.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            line.Draw(ProgressLine(state, kind, TerminalWidth()));
        }
        hold.lock();
    }
    worker.join();
    line.Clear();

    result.tally = shared.tally;
    PutInQueueOrder(result.tally);
    result.ran = shared.ran;
    result.stopped = shared.stopped;
    result.stopSignal = StopSignal();
    result.notReached = progress.filesQueued.load() - EntriesCounted(result.tally);
    if (result.notReached < 0)
        result.notReached = 0;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
