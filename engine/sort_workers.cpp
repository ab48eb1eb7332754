#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "case_fold.h"
#include "copy_file.h"
#include "sort_job_state.h"
#include "stop_request.h"

namespace {

// Several workers: each takes the next entry of the queue and does all of it
// (open, tag read, filing) while the others do theirs, so every worker stays
// busy whatever the folders are. Two steps keep queue order:
// - placing an entry (its folder's spelling, its destination, its folder
//   made) happens for one entry after the other, in queue order, on the
//   worker holding it;
// - entries that may collide, the same destination folder and a file name
//   that folds to the same name once any " (n)" a kept-both copy adds is
//   set aside, are filed in queue order: a later one waits for the earlier.
// Collisions only ever happen between such entries, so the tree and every
// outcome are those of one worker.
struct Turns {
    std::mutex lock;
    std::condition_variable changed;
    int nextToTake = 0;      // the next queue entry a worker takes (under the job's lock)
    int nextToPlace = 0;     // the entry whose turn it is to be placed
    struct NameTurn {
        unsigned placed = 0;   // entries of that name placed so far
        unsigned filed = 0;    // and filed, in the same order
    };
    std::map<std::u32string, NameTurn> names;   // only names with an entry in hand
};

} // namespace

std::u32string CollisionKey(const char* destination)
{
    const char* name = FileNameOf(destination);
    const char* dot = std::strrchr(name, '.');
    std::size_t end = static_cast<std::size_t>((dot && dot != name ? dot : name + std::strlen(name))
                                               - destination);
    for (;;) {
        // Strip a trailing " (digits)".
        std::size_t at = end;
        if (at < 4 || destination[at - 1] != ')')
            break;
        --at;
        std::size_t digitsEnd = at;
        while (at > 0 && destination[at - 1] >= '0' && destination[at - 1] <= '9')
            --at;
        if (at == digitsEnd || at < 2 || destination[at - 1] != '(' || destination[at - 2] != ' ')
            break;
        end = at - 2;
    }
    return FoldedKey(destination, end);
}

namespace {

// Waits for entry `index`'s turn to be placed; `place` runs in it.
template <typename Place>
void InPlacingTurn(Turns& turns, int index, Place place)
{
    std::unique_lock<std::mutex> hold(turns.lock);
    turns.changed.wait(hold, [&]() { return turns.nextToPlace == index; });
    place();
    ++turns.nextToPlace;
    turns.changed.notify_all();
}

void FileEntries(Job& job, Turns& turns, const std::vector<NamedEntry>& named, char* buffer)
{
    Worker worker(job, buffer);
    char source[kEntryPathSize];
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize];
    const int count = job.queue.Count();
    for (;;) {
        int index;
        std::memset(source, 0, sizeof source);
        {
            // The queue's text is one buffer for every thread on Windows, and
            // MayReplace reads the queue under the job's lock too.
            std::lock_guard<std::mutex> hold(job.lock);
            index = turns.nextToTake++;
            if (index < count)
                std::strncpy(source, job.queue.At(index), kMaxPathLength);
        }
        if (index >= count)
            return;
        // A stopped job passes its turns on unused, so no worker waits for
        // an entry nobody will place; an entry already in hand is reported
        // as stopped.
        bool stopped = StopRequested(job.hooks.stopRequest);
        bool inHand = !stopped;
        EntryOutcome planned = EntryOutcome::kLeftStopped;
        if (inHand) {
            if (job.hooks.onEntryStart)
                job.hooks.onEntryStart(job.hooks.context, source);
            if (named.empty()) {
                planned = NameEntry(job, source, worker.opened, nativeName);
            } else {
                const NamedEntry& entry = named[static_cast<std::size_t>(index)];
                planned = entry.named;
                std::strcpy(nativeName, entry.nativeName.c_str());
            }
        }
        FolderResult folder = FolderResult::kFailed;
        int folderError = 0;
        std::u32string key;
        unsigned ticket = 0;
        InPlacingTurn(turns, index, [&]() {
            if (stopped || StopRequested(job.hooks.stopRequest)) {
                stopped = true;
                return;
            }
            planned = PlaceEntry(job, source, planned, nativeName, destination);
            if (!IsFiled(planned))
                return;
            folder = PrepareFolder(job, nativeName, folderError);
            key = CollisionKey(destination);
            ticket = turns.names[key].placed++;
        });
        EntryReport report = {};
        report.source = source;
        report.destination = destination;
        report.index = index;
        report.error = folderError;
        report.outcome = stopped ? EntryOutcome::kLeftStopped : planned;
        if (stopped) {
            destination[0] = '\0';
        } else if (IsFiled(planned)) {
            {
                std::unique_lock<std::mutex> hold(turns.lock);
                turns.changed.wait(hold, [&]() { return turns.names[key].filed == ticket; });
            }
            report.outcome = FileEntry(worker, source, folder, destination, planned, report);
            std::lock_guard<std::mutex> hold(turns.lock);
            Turns::NameTurn& turn = turns.names[key];
            if (++turn.filed == turn.placed)
                turns.names.erase(key);
            turns.changed.notify_all();
        }
        CloseFile(worker.opened.file);
        if (inHand)
            Report(job, report);
    }
}

} // namespace

bool SortInParallel(Job& job, int workers)
{
    std::vector<char*> buffers;
    for (int i = 0; i < workers; ++i) {
        char* buffer = static_cast<char*>(std::calloc(kTransferBlockSize, 1));
        if (!buffer)
            break;
        buffers.push_back(buffer);
    }
    // Companions need to know where all of their folder's music goes before
    // the first of them is placed: the queue is named first, and each file
    // is opened again for its copy.
    std::vector<NamedEntry> named;
    if (job.hooks.companions)
        named = NameInOrder(job);
    Turns turns;
    std::vector<std::thread> threads;
    for (char* buffer : buffers)
        threads.emplace_back(FileEntries, std::ref(job), std::ref(turns), std::cref(named), buffer);
    for (std::thread& thread : threads)
        thread.join();
    for (char* buffer : buffers)
        std::free(buffer);
    return !buffers.empty();
}
