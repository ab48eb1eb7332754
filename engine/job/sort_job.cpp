#include "sort_job.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "copy_file.h"
#include "sort_job_state.h"
#include "stop_request.h"

namespace {

constexpr std::size_t kPageSize = 4096;

// When the job began, by the clock of the output folder's file system: the
// change time of a new file there. A file whose name or contents changed at
// that time or later did not come from before the job. Without such a file
// (a dry run, an output folder that takes none), the system clock; less a
// margin for a real job, which must never take a file of its own time for an
// earlier one, while a dry run, which replaces nothing, predicts best by
// the clock itself.
std::int64_t StartOfJob(const char* outputFolder, bool dryRun)
{
    TemporaryFile probe;
    FileStamp stamp;
    char name[kPathTextSize] = {};
    bool probed = !dryRun && AppendText(name, sizeof name, outputFolder)
               && AppendText(name, sizeof name, "probe") && CreateTemporary(name, probe)
               && StampOfFile(probe.file, stamp);
    DiscardTemporary(probe);
    if (probed)
        return stamp.changedNs;
    const std::int64_t kMarginNs = dryRun ? 0 : 2000000000;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count() - kMarginNs;
}

// One entry after the other, in queue order, each planned and then filed;
// `named` when the queue was named first.
void SortEntry(Worker& worker, const char* source, int index, const NamedEntry* named)
{
    Job& job = worker.job;
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize] = {};
    EntryReport report = {};
    report.source = source;
    report.destination = destination;
    report.index = index;

    if (job.hooks.onEntryStart)
        job.hooks.onEntryStart(job.hooks.context, source);
    EntryOutcome planned;
    if (named) {
        std::strcpy(nativeName, named->nativeName.c_str());
        planned = PlaceEntry(job, source, named->named, nativeName, destination);
    } else {
        planned = PlanEntry(job, source, worker.opened, nativeName, destination);
    }
    if (!IsFiled(planned))
        report.outcome = planned;
    else if (job.hooks.dryRun)
        report.outcome = PredictEntry(worker, source, destination, planned, report);
    else {
        if (job.hooks.onEntryPlanned)
            job.hooks.onEntryPlanned(job.hooks.context, source, destination);
        EntryFolder folder = PrepareFolder(job, nativeName);
        folder.nameNewHere = NameNewHere(job, folder, destination);
        report.outcome = FileEntry(worker, source, folder, destination, planned, report);
    }
    ReleaseSource(worker.opened);
    Report(job, report);
}


} // namespace

// The folders this job made for files it then did not file (it was
// stopped, or they could not be written), removed while still empty,
// deepest first; a folder any file went into stays.
void RemoveFoldersGivenUp(Job& job)
{
    std::set<std::string> levels;
    for (const std::string& folder : job.givenUp) {
        for (std::size_t end = folder.find(kPathSeparator);; end = folder.find(kPathSeparator, end + 1)) {
            std::string level = folder.substr(0, end);
            auto known = job.folders.find(level);
            if (known != job.folders.end() && known->second.madeByJob)
                levels.insert(level);
            if (end == std::string::npos)
                break;
        }
    }
    std::vector<std::string> deepestFirst(levels.begin(), levels.end());
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& level : deepestFirst) {
        if (RemoveEmptyFolderInside(job.settings.outputFolder, level.c_str()) && job.hooks.onFolderRemoved)
            job.hooks.onFolderRemoved(job.hooks.context, (job.settings.outputFolder + level).c_str());
    }
}

bool SortFiles(JobSettings& settings, FileQueue& queue, const SortJobHooks& hooks)
{
    // One buffer for the whole job, reused by every copy (the transfer
    // buffer, then the room for a small file read whole). It starts
    // on a page boundary: on some processors, copies between the file cache
    // and a buffer that is not page-aligned run at half speed.
    char* block = static_cast<char*>(std::calloc(kWorkerBufferSize + kPageSize, 1));
    if (!block)
        return false;
    std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(block) % kPageSize;
    char* buffer = offset == 0 ? block : block + (kPageSize - offset);
    char startFolder[kPathTextSize] = {};
    bool haveStartFolder = CurrentFolder(startFolder, sizeof startFolder);

    AppendSeparator(settings.outputFolder, sizeof settings.outputFolder);
    queue.Clear();
    ScanHooks scan;
    scan.stopRequest = hooks.stopRequest;
    scan.onOmission = hooks.onOmission;
    scan.context = hooks.context;
    scan.inNameOrder = hooks.scanInNameOrder;
    scan.leaveOutJunk = hooks.scanLeavesOutJunk;
    scan.leaveOut = hooks.scanLeavesOut;
    ScanFolder(settings.inputFolder, queue, scan);
    if (hooks.progress) {
        hooks.progress->filesQueued = queue.Count();
        hooks.progress->scanDone = true;
    }

    Job job(settings, queue, hooks);
    if (LayoutNames(hooks.layout, LayoutField::kDisc)) {
        std::vector<std::string> sources(static_cast<std::size_t>(queue.Count()));
        for (std::size_t index = 0; index < sources.size(); ++index)
            sources[index] = queue.At(static_cast<int>(index));
        job.discFolders = DiscFoldersOf(sources);
    }
    job.startedNs = StartOfJob(settings.outputFolder, hooks.dryRun);
    job.windowsNamesOnly = HoldsOnlyWindowsNames(settings.outputFolder);
    bool ran = true;
    // One worker asked to flush in batches runs as the workers do, where it
    // can hold copies for a batch's flush; otherwise each file is filed
    // whole, its copy flushed, before the next is begun.
    bool batches = hooks.flushInBatches && CopiesAWorkerHoldsForOneFlush(1) > 0;
    if ((hooks.workers > 1 || batches) && !hooks.dryRun) {
        ran = SortInParallel(job, std::max(hooks.workers, 1));
    } else {
        Worker worker(job, buffer);
        // Companions need to know where all of their folder's music goes
        // before the first of them is placed: the queue is named first.
        std::vector<NamedEntry> named;
        if (NamesInOrder(hooks))
            named = NameInOrder(job);
        // The scan has filled the queue and nothing adds to it now, so it is
        // counted once, as the workers count it: on Windows each count is a
        // message to the user-interface thread.
        const int count = queue.Count();
        char source[kEntryPathSize];
        for (int index = 0; index < count && !StopRequested(hooks.stopRequest); ++index) {
            std::memset(source, 0, sizeof source);
            std::strncpy(source, queue.At(index), kEntryPathSize - 1);
            SortEntry(worker, source, index,
                      named.empty() ? nullptr : &named[static_cast<std::size_t>(index)]);
        }
    }
    if (!hooks.dryRun)
        RemoveFoldersGivenUp(job);
    // The output folder is not held current after the job, so it (or the
    // drive it is on) is free again.
    if (haveStartFolder)
        EnterFolder(startFolder);
    std::free(block);
    return ran;
}
