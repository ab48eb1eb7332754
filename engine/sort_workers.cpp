#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "copy_file.h"
#include "sort_job_state.h"
#include "stop_request.h"

namespace {

// Several workers: every entry is planned first, in queue order, and its
// artist folder made; then each destination folder's entries go to one
// worker, which files them in queue order. Collisions only ever happen within
// one folder, so the tree and every outcome are those of one worker.
struct PlannedEntry {
    std::string source;
    EntryOutcome planned;
    int index;   // in the queue
};
struct FolderWork {
    FolderResult folder;
    std::string nativeName;
    std::vector<PlannedEntry> entries;
    int error = 0;   // why the folder could not be made
};

void FileFolders(Job& job, std::vector<FolderWork>& work, std::atomic<std::size_t>& next,
                 char* buffer)
{
    Worker worker(job, buffer);
    char destination[kEntryPathSize];
    for (std::size_t at = next++; at < work.size(); at = next++) {
        for (PlannedEntry& entry : work[at].entries) {
            if (StopRequested(job.hooks.stopRequest))
                return;
            if (job.hooks.onEntryStart)
                job.hooks.onEntryStart(job.hooks.context, entry.source.c_str());
            ComposeDestination(destination, job.settings.outputFolder,
                               work[at].nativeName.c_str(), entry.source.c_str());
            EntryReport report = {};
            report.source = entry.source.c_str();
            report.destination = destination;
            report.error = work[at].error;
            report.index = entry.index;
            report.outcome = FileEntry(worker, entry.source.c_str(), work[at].folder, destination,
                                       entry.planned, report);
            Report(job, report);
        }
    }
}

// Names every entry with several workers: the tag reads, which cost most of
// planning, need no order.
void NameEntries(const Job& job, std::vector<NamedEntry>& entries, std::atomic<std::size_t>& next)
{
    char nativeName[kEntryPathSize];
    for (std::size_t at = next++; at < entries.size(); at = next++) {
        if (StopRequested(job.hooks.stopRequest))
            return;
        entries[at].named = NameEntry(job, entries[at].source.c_str(), nativeName);
        entries[at].nativeName = nativeName;
    }
}

} // namespace

bool SortInParallel(Job& job, int workers)
{
    std::vector<NamedEntry> named(static_cast<std::size_t>(job.queue.Count()));
    for (std::size_t index = 0; index < named.size(); ++index)
        named[index].source = job.queue.At(static_cast<int>(index));
    std::atomic<std::size_t> nextName{0};
    std::vector<std::thread> naming;
    for (int i = 0; i < workers; ++i)
        naming.emplace_back(NameEntries, std::cref(job), std::ref(named), std::ref(nextName));
    for (std::thread& thread : naming)
        thread.join();
    if (job.hooks.companions)
        FileCompanions(named);

    std::map<std::string, std::size_t> byFolder;
    std::vector<FolderWork> work;
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize];
    for (NamedEntry& entry : named) {
        int index = static_cast<int>(&entry - named.data());
        if (StopRequested(job.hooks.stopRequest))
            break;
        std::strcpy(nativeName, entry.nativeName.c_str());
        EntryOutcome planned = PlaceEntry(job, entry.source.c_str(), entry.named, nativeName,
                                          destination);
        if (!IsFiled(planned)) {
            EntryReport report = {};
            report.source = entry.source.c_str();
            report.destination = destination;
            report.index = index;
            report.outcome = planned;
            Report(job, report);
            continue;
        }
        auto found = byFolder.emplace(nativeName, work.size());
        if (found.second) {
            work.push_back({ FolderResult::kFailed, nativeName, {} });
            work.back().folder = PrepareFolder(job, nativeName, work.back().error);
        }
        work[found.first->second].entries.push_back({ std::move(entry.source), planned, index });
    }
    std::vector<NamedEntry>().swap(named);

    std::vector<char*> buffers;
    for (int i = 0; i < workers; ++i) {
        char* buffer = static_cast<char*>(std::calloc(kTransferBlockSize, 1));
        if (!buffer)
            break;
        buffers.push_back(buffer);
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (char* buffer : buffers)
        threads.emplace_back(FileFolders, std::ref(job), std::ref(work), std::ref(next), buffer);
    for (std::thread& thread : threads)
        thread.join();
    for (char* buffer : buffers)
        std::free(buffer);
    return !buffers.empty();
}

