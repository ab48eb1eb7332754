#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "artist_folder.h"
#include "case_fold.h"
#include "copy_file.h"
#include "sort_job_state.h"
#include "stop_request.h"

namespace {

struct NameTurn {
    unsigned placed = 0;   // entries of that name placed so far
    unsigned filed = 0;    // and filed, in the same order
    unsigned waiting = 0;  // workers waiting for their entry's turn to be filed
};

// The filing turns of the names in hand, spread over sets by the name's hash
// so workers filing different names seldom wait for each other's lock; all
// entries of one name are in one set.
struct NameTurns {
    std::mutex lock;
    std::condition_variable turn;
    std::map<std::u32string, NameTurn> names;   // only names with an entry in hand
};

constexpr std::size_t kNameTurnSets = 64;

// A worker whose entry is not placed yet gives way a while before it sleeps:
// the entries before it are mostly named within microseconds, and a thread
// put to sleep and woken again costs more than that (sleeping at once, 8
// workers spent about a fifth of a job of small files asleep).
constexpr int kYieldsBeforeSleep = 200;

// One worker's entry from its naming to its filing.
struct EntryInHand {
    int index = 0;
    bool stopped = false;
    std::atomic<bool> placed{false};   // set under the turns' lock, read also without it
    EntryOutcome planned = EntryOutcome::kLeftStopped;
    EntryFolder folder;
    std::u32string key;      // its collision key, once placed
    std::size_t keyHash = 0; // and that key's hash
    unsigned ticket = 0;     // its place among the entries of that key
    // Its destination, folder and key readied by its worker before its
    // turn (KnownFolders), so the turn only counts it; else the folder's
    // name as it was named (`namedAs`), for the worker to know it next time.
    bool readied = false;
    std::string namedAs;
    char source[kEntryPathSize];
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize];
};

// A worker's copies made whole and not yet named, in the order it filed
// them; forced to disk by one flush a file system before the first of them
// takes its name (a copy's name never comes before its bytes are on disk,
// and one flush for many costs far less than one each).
struct PendingEntry {
    std::string source;
    std::string destination;   // as text: hundreds wait at once
    std::u32string key;       // its name turn, passed once it is named
    std::size_t keyHash = 0;
    EntryReport report = {};
    PendingCopy copy;
};
struct PendingCopies {
    std::vector<std::unique_ptr<PendingEntry>> entries;
    std::size_t most = 0;   // 0: every copy is named as soon as it is made
};

// Flushes of whole file systems shared by the workers (a group commit): a
// worker whose copies are written asks for a flush that begins after it
// asks; one worker runs it for all who asked meanwhile, and the others
// wait for it. One flush at a time a file system, and a flush covers
// every worker's copies written before it began.
class SharedFlushes {
public:
    // Forces everything written to the file system `device` before the
    // call to disk through `file` (on it), or waits for a flush begun
    // after the call that does. False when no such flush succeeded.
    bool Flush(std::uint64_t device, FileHandle file)
    {
        std::unique_lock<std::mutex> hold(lock_);
        FileSystem& system = Of(device);
        const std::uint64_t wanted = system.begun + 1;
        while (system.finished < wanted) {
            if (system.running) {
                done_.wait(hold);
                continue;
            }
            system.running = true;
            std::uint64_t mine = ++system.begun;
            hold.unlock();
            bool flushed = SyncFileSystemOf(file);
            hold.lock();
            system.running = false;
            system.finished = mine;
            if (flushed)
                system.succeeded = mine;
            done_.notify_all();
        }
        return system.succeeded >= wanted;
    }

private:
    struct FileSystem {
        std::uint64_t device;
        std::uint64_t begun = 0;       // flushes begun
        std::uint64_t finished = 0;    // the last finished (they run one at a time)
        std::uint64_t succeeded = 0;   // the last that succeeded
        bool running = false;
    };
    FileSystem& Of(std::uint64_t device)
    {
        for (FileSystem& system : systems_)
            if (system.device == device)
                return system;
        systems_.push_back(FileSystem{ device });
        return systems_.back();
    }

    std::mutex lock_;
    std::condition_variable done_;
    std::deque<FileSystem> systems_;   // stays where it is as it grows
};

// Several workers: each takes the next entry of the queue and does all of it
// (open, tag read, filing) while the others do theirs, so every worker stays
// busy whatever the folders are. Two steps keep queue order:
// - placing an entry (its folder's spelling, its destination, its folder
//   made) happens for one entry after the other, in queue order: a worker
//   that has named its entry hands it over, and whichever worker finds no
//   one placing places every entry handed over, as long as the next one in
//   queue order is there, and then goes on with its own. So the placing
//   runs without a thread waking another for every entry;
// - entries that may collide, the same destination folder and a file name
//   that folds to the same name once any " (n)" a kept-both copy adds is
//   set aside, are filed in queue order: a later one waits for the earlier.
// Collisions only ever happen between such entries, so the tree and every
// outcome are those of one worker.
//
// The entries taken and not yet placed are at most one a worker, so entry
// i is the only one that can be in slot i % workers (handed over, not yet
// placed) and the only one waited for on placed[i % workers].
struct Turns {
    explicit Turns(std::size_t workers)
        : handedOver(std::max<std::size_t>(workers, 1), nullptr),
          placed(std::max<std::size_t>(workers, 1)) {}

    std::mutex lock;         // for the placing turns
    int nextToTake = 0;      // the next queue entry a worker takes (under the job's lock)
    int nextToPlace = 0;     // the entry whose turn it is to be placed
    bool placing = false;    // a worker is placing entries
    std::vector<EntryInHand*> handedOver;
    std::vector<std::condition_variable> placed;
    NameTurns nameTurns[kNameTurnSets];
    SharedFlushes flushes;

    EntryInHand*& SlotOf(int index) { return handedOver[Ring(index)]; }
    NameTurns& NameTurnsOf(const EntryInHand& entry) { return NameTurnsOf(entry.keyHash); }
    NameTurns& NameTurnsOf(std::size_t keyHash) { return nameTurns[keyHash % kNameTurnSets]; }
    std::condition_variable& PlacedOf(int index) { return placed[Ring(index)]; }

private:
    std::size_t Ring(int index) const
    {
        return static_cast<std::size_t>(index) % handedOver.size();
    }
};

// The folders a worker's entries were placed into, by the folder name each
// was named with: its spelling and the folder as their turn left them. The
// same artist again, as most of a job's files come, then needs neither its
// spelling nor its folder in the turn: a spelling settled never changes, nor
// a folder once ready, so the worker readies such an entry itself first.
struct KnownFolder {
    std::string spelled;
    EntryFolder folder;
};
using KnownFolders = std::map<std::string, KnownFolder, std::less<>>;

} // namespace

bool NameNewHere(Job& job, const EntryFolder& folder, const char* destination,
                 const std::size_t* keyHash)
{
    if (!folder.madeByJob || job.settings.moveFiles || job.hooks.keepBoth)
        return false;
    if (keyHash)
        return job.placedNames.Insert(*keyHash);
    std::u32string key = CollisionKey(destination + std::strlen(job.settings.outputFolder));
    return job.placedNames.Insert(std::hash<std::u32string>()(key));
}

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

// Every destination starts with the output folder: the key of the rest
// tells the same names apart, and is quicker to make and compare.
void KeyOf(const Job& job, EntryInHand& entry)
{
    entry.key = CollisionKey(entry.destination + std::strlen(job.settings.outputFolder));
    entry.keyHash = std::hash<std::u32string>()(entry.key);
}

// Before its turn, by its own worker: an entry headed for a folder the
// worker knows gets its destination, its folder and its key there, out of
// the turn. Any other entry is placed whole in its turn.
void Ready(const Job& job, EntryInHand& entry, const KnownFolders& known)
{
    entry.readied = false;
    if (entry.stopped || !IsFiled(entry.planned))
        return;
    auto found = known.find(entry.nativeName);
    if (found == known.end()) {
        entry.namedAs = entry.nativeName;
        return;
    }
    // A file renamed from its tags takes its new name in its turn. Where
    // the name is refused or too long, the turn says so as always.
    const char* fileName = FileNameOf(entry.source);
    if (job.hooks.rename.text[0] != '\0' || (job.windowsNamesOnly && !WindowsHoldsName(fileName))
        || !ComposeDestination(entry.destination, job.settings.outputFolder, found->second.spelled.c_str(),
                               fileName))
        return;
    std::strcpy(entry.nativeName, found->second.spelled.c_str());
    entry.folder = found->second.folder;
    KeyOf(job, entry);
    entry.readied = true;
}

// What a placed entry teaches its worker: its folder, once ready.
void Learn(const EntryInHand& entry, KnownFolders& known)
{
    if (entry.readied || entry.stopped || !IsFiled(entry.planned)
        || entry.folder.result != FolderResult::kReady)
        return;
    KnownFolder folder{ entry.nativeName, entry.folder };
    folder.folder.nameNewHere = false;
    known.emplace(entry.namedAs, folder);
}

// Entry `entry`'s placing, in its turn: nobody else places meanwhile.
void Place(Job& job, EntryInHand& entry)
{
    if (entry.stopped || StopRequested(job.hooks.stopRequest)) {
        entry.stopped = true;
        return;
    }
    if (!entry.readied) {
        entry.planned = PlaceEntry(job, entry.source, entry.planned, entry.nativeName,
                                   entry.destination);
        if (!IsFiled(entry.planned))
            return;
        entry.folder = PrepareFolder(job, entry.nativeName);
        KeyOf(job, entry);
    }
    entry.folder.nameNewHere = NameNewHere(job, entry.folder, entry.destination, &entry.keyHash);
}

// An entry under `key` is filed: the next one's turn.
void PassNameTurn(NameTurns& turns, const std::u32string& key)
{
    std::lock_guard<std::mutex> hold(turns.lock);
    NameTurn& turn = turns.names[key];
    if (turn.waiting > 0) {
        ++turn.filed;
        turns.turn.notify_all();
    } else if (++turn.filed == turn.placed) {
        turns.names.erase(key);
    }
}

// Forces the worker's pending copies to disk, one flush for each file
// system they are on (each file on its own where that flush fails), the
// log's lines about them too, then names them in turn and reports them.
void NamePending(Worker& worker, Turns& turns, PendingCopies& pending)
{
    if (pending.entries.empty())
        return;
    Job& job = worker.job;
    std::vector<std::uint64_t> synced;
    for (const auto& waiting : pending.entries) {
        std::uint64_t device = waiting->copy.copy.placed.device;
        if (!job.hooks.leaveOutFlushes && std::find(synced.begin(), synced.end(), device) == synced.end()
            && turns.flushes.Flush(device, waiting->copy.temporary.file))
            synced.push_back(device);
    }
    // Where no flush covered its file system, each copy is flushed on its
    // own: all of them before the first takes its name, so the disk's
    // journal commits the batch's bytes once or a few times, not once for
    // each rename in between.
    std::vector<bool> flushed;
    for (const auto& waiting : pending.entries) {
        bool done = job.hooks.leaveOutFlushes
                 || std::find(synced.begin(), synced.end(), waiting->copy.copy.placed.device) != synced.end()
                 || SyncFile(waiting->copy.temporary.file);
        waiting->copy.flushError = done ? 0 : LastSystemError();
        flushed.push_back(done);
    }
    bool logged = !job.hooks.logAhead || job.hooks.logAhead(job.hooks.context);
    for (std::size_t i = 0; i < pending.entries.size(); ++i) {
        const auto& waiting = pending.entries[i];
        EntryReport& report = waiting->report;
        char destination[kEntryPathSize] = {};
        std::strncpy(destination, waiting->destination.c_str(), kEntryPathSize - 1);
        report.destination = destination;
        if (!logged) {
            // The log could not say what was about to be named: the job
            // stops, and the copy is not named.
            TransferContext uncounted;
            uncounted.bytesDone = job.hooks.progress ? &job.hooks.progress->bytesDone : nullptr;
            GiveUpCopy(waiting->copy.temporary, waiting->copy.copy, uncounted);
            report.outcome = EntryOutcome::kLeftStopped;
        } else {
            report.outcome = NamePendingCopy(worker, waiting->copy, flushed[i], waiting->source.c_str(),
                                             destination, report);
        }
        PassNameTurn(turns.NameTurnsOf(waiting->keyHash), waiting->key);
        Report(job, report);
    }
    pending.entries.clear();
}

// Hands `entry` over to be placed, places it and every entry handed over
// after it in queue order when nobody else is placing, and returns once it
// is placed and the entries placed before it under its name are filed.
void PlaceInTurn(Job& job, Turns& turns, EntryInHand& entry, Worker& worker, PendingCopies& pending)
{
    std::unique_lock<std::mutex> hold(turns.lock);
    entry.placed = false;
    turns.SlotOf(entry.index) = &entry;
    if (!turns.placing) {
        turns.placing = true;
        // Each owner is woken with the lock let go, so it does not wake
        // only to wait for the lock.
        std::condition_variable* wake = nullptr;
        for (EntryInHand* next; (next = turns.SlotOf(turns.nextToPlace)) != nullptr
                                && next->index == turns.nextToPlace;) {
            hold.unlock();
            if (wake)
                wake->notify_one();
            Place(job, *next);
            if (!next->stopped && IsFiled(next->planned)) {
                NameTurns& set = turns.NameTurnsOf(*next);
                std::lock_guard<std::mutex> names(set.lock);
                next->ticket = set.names[next->key].placed++;
            }
            hold.lock();
            next->placed = true;
            turns.SlotOf(next->index) = nullptr;
            ++turns.nextToPlace;
            wake = next != &entry ? &turns.PlacedOf(next->index) : nullptr;
        }
        turns.placing = false;
        if (wake) {
            hold.unlock();
            wake->notify_one();
            hold.lock();
        }
    }
    if (!entry.placed) {
        hold.unlock();
        for (int yields = 0; yields < kYieldsBeforeSleep && !entry.placed; ++yields)
            std::this_thread::yield();
        hold.lock();
    }
    turns.PlacedOf(entry.index).wait(hold, [&]() { return entry.placed.load(); });
    if (entry.stopped || !IsFiled(entry.planned))
        return;
    hold.unlock();
    NameTurns& set = turns.NameTurnsOf(entry);
    std::unique_lock<std::mutex> names(set.lock);
    if (set.names[entry.key].filed == entry.ticket)
        return;
    // An earlier entry of this name may be one of this worker's own copies
    // waiting for their flush: they are named first, or it would wait for
    // itself. (The key's turn stays in the map: this entry is placed and
    // not filed.)
    if (!pending.entries.empty()) {
        names.unlock();
        NamePending(worker, turns, pending);
        names.lock();
    }
    NameTurn& turn = set.names[entry.key];
    if (turn.filed == entry.ticket)
        return;
    ++turn.waiting;
    set.turn.wait(names, [&]() { return set.names[entry.key].filed == entry.ticket; });
    --set.names[entry.key].waiting;
}

void FileEntries(Job& job, Turns& turns, const std::vector<NamedEntry>& named, char* buffer,
                 std::size_t pendingMost)
{
    Worker worker(job, buffer);
    PendingCopies pending;
    pending.most = job.settings.moveFiles ? 0 : pendingMost;
    std::unique_ptr<EntryInHand> inHand(new EntryInHand);
    EntryInHand& entry = *inHand;
    KnownFolders known;
    const int count = job.queue.Count();
    for (;;) {
        std::memset(entry.source, 0, sizeof entry.source);
        {
            // The queue's text is one buffer for every thread on Windows, and
            // MayReplace reads the queue too.
            std::lock_guard<std::mutex> hold(job.queueLock);
            entry.index = turns.nextToTake++;
            if (entry.index < count)
                std::strncpy(entry.source, job.queue.At(entry.index), kEntryPathSize - 1);
        }
        if (entry.index >= count) {
            NamePending(worker, turns, pending);
            return;
        }
        // A stopped job passes its turns on unused, so no worker waits for
        // an entry nobody will place; an entry already in hand is reported
        // as stopped.
        entry.stopped = StopRequested(job.hooks.stopRequest);
        const bool taken = !entry.stopped;
        entry.planned = EntryOutcome::kLeftStopped;
        entry.folder = EntryFolder();
        if (taken) {
            if (job.hooks.onEntryStart)
                job.hooks.onEntryStart(job.hooks.context, entry.source);
            if (named.empty()) {
                entry.planned = NameEntry(job, entry.source, worker.opened, entry.nativeName);
            } else {
                const NamedEntry& known = named[static_cast<std::size_t>(entry.index)];
                entry.planned = known.named;
                std::strcpy(entry.nativeName, known.nativeName.c_str());
            }
        }
        Ready(job, entry, known);
        PlaceInTurn(job, turns, entry, worker, pending);
        Learn(entry, known);
        EntryReport report = {};
        report.source = entry.source;
        report.destination = entry.destination;
        report.index = entry.index;
        report.outcome = entry.stopped ? EntryOutcome::kLeftStopped : entry.planned;
        if (entry.stopped) {
            entry.destination[0] = '\0';
        } else if (IsFiled(entry.planned)) {
            if (job.hooks.onEntryPlanned)
                job.hooks.onEntryPlanned(job.hooks.context, entry.source, entry.destination);
            std::unique_ptr<PendingEntry> waiting;
            if (pending.most > 0)
                waiting.reset(new PendingEntry);
            report.outcome = FileEntry(worker, entry.source, entry.folder, entry.destination,
                                       entry.planned, report, waiting ? &waiting->copy : nullptr);
            if (waiting && waiting->copy.waiting) {
                // Named later with the rest of the batch, and reported then.
                ReleaseSource(worker.opened);
                waiting->source = entry.source;
                waiting->destination = entry.destination;
                waiting->key = entry.key;
                waiting->keyHash = entry.keyHash;
                waiting->report = report;
                waiting->report.source = waiting->source.c_str();
                pending.entries.push_back(std::move(waiting));
                if (pending.entries.size() >= pending.most)
                    NamePending(worker, turns, pending);
                continue;
            }
            PassNameTurn(turns.NameTurnsOf(entry), entry.key);
        }
        ReleaseSource(worker.opened);
        if (taken)
            Report(job, report);
    }
}

} // namespace

std::size_t CopiesAWorkerHoldsForOneFlush(std::size_t workers)
{
    // Past a hundred or so copies a flush, fewer flushes gain little, and
    // each waiting copy holds some 9 KiB.
    constexpr std::size_t kMostInABatch = 128;
    std::size_t each = static_cast<std::size_t>(std::max(FilesToHoldForOneFlush(), 0))
                     / std::max<std::size_t>(workers, 1);
    each = std::min(each, kMostInABatch);
    return each >= 2 ? each : 0;
}

bool SortInParallel(Job& job, int workers)
{
    std::vector<char*> buffers;
    for (int i = 0; i < workers; ++i) {
        char* buffer = static_cast<char*>(std::calloc(kWorkerBufferSize, 1));
        if (!buffer)
            break;
        buffers.push_back(buffer);
    }
    // Companions need to know where all of their folder's music goes before
    // the first of them is placed: the queue is named first, and each file
    // is opened again for its copy.
    std::vector<NamedEntry> named;
    if (NamesInOrder(job.hooks))
        named = NameInOrder(job);
    Turns turns(buffers.size());
    std::size_t pendingMost = CopiesAWorkerHoldsForOneFlush(buffers.size());
    std::vector<std::thread> threads;
    for (char* buffer : buffers)
        threads.emplace_back(FileEntries, std::ref(job), std::ref(turns), std::cref(named), buffer,
                             pendingMost);
    for (std::thread& thread : threads)
        thread.join();
    for (char* buffer : buffers)
        std::free(buffer);
    return !buffers.empty();
}
