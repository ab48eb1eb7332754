// The sort job's own pieces, shared by its files: the job's state, planning
// an entry (sort_plan.cpp), filing it (sort_file.cpp) and several workers
// (sort_workers.cpp). Not for the front ends: they see sort_job.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "copy_file.h"
#include "folder_spelling.h"
#include "sort_job.h"

constexpr std::size_t kEntryPathSize = kPathTextSize;

using Identity = std::pair<std::uint64_t, std::uint64_t>;

inline Identity IdentityOf(const FileStamp& stamp)
{
    return { stamp.device, stamp.inode };
}

// The identities of files, 16 bytes each: a sorted run and a short tail in
// the order they came, merged into the run once it grows. Lookups are rare
// (only when a copy finds its name taken), additions one a file.
class IdentityList {
public:
    void Add(const Identity& identity) { items_.push_back(identity); }
    bool Contains(const Identity& identity)
    {
        if (items_.size() - sorted_ > kTail) {
            std::sort(items_.begin() + static_cast<std::ptrdiff_t>(sorted_), items_.end());
            std::inplace_merge(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(sorted_),
                               items_.end());
            sorted_ = items_.size();
        }
        auto run = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
        return std::binary_search(items_.begin(), run, identity)
            || std::find(run, items_.end(), identity) != items_.end();
    }

private:
    static constexpr std::size_t kTail = 256;
    std::vector<Identity> items_;
    std::size_t sorted_ = 0;
};

// Hashes, looked up and added one an entry: open addressing, at most half
// of the slots used, 0 marking a free slot.
class HashSet {
public:
    // Adds `hash`; false when it was there already.
    bool Insert(std::uint64_t hash)
    {
        if (hash == 0)
            hash = 1;
        if (2 * (used_ + 1) > slots_.size())
            Grow();
        std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            if (slots_[at] == hash)
                return false;
            if (slots_[at] == 0) {
                slots_[at] = hash;
                ++used_;
                return true;
            }
        }
    }

private:
    void Grow()
    {
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), 0);
        old.swap(slots_);
        used_ = 0;
        for (std::uint64_t hash : old)
            if (hash != 0)
                Insert(hash);
    }

    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
};

// The folder an entry is filed into, as the job readied it.
struct EntryFolder {
    FolderResult result = FolderResult::kFailed;
    // This job created it: whatever is in it came while the job ran.
    bool madeByJob = false;
    // A copy into a folder this job made whose name no earlier entry of the
    // job had (see NameNewHere): only a file another program put there during
    // the job can have that name.
    bool nameNewHere = false;
    int error = 0;   // the system's code when it could not be made
};

// What one job knows as it goes: the folders it has made, the files it has
// written, and (looked up only when a copy first finds a name taken) the
// files it was given to file.
// A disc folder of an album of several: its number ("CD2": 2) and how many
// disc folders with music the album has.
struct FolderDisc {
    int number = 0;
    int discs = 0;
};

// The disc folders with music among the folders of `sources` (paths of
// this platform, in any order), by the folder's path with its separator,
// where the folder above holds more than one of them: only these give
// their files a disc by their name.
std::map<std::string, FolderDisc> DiscFoldersOf(const std::vector<std::string>& sources);

// The names music files take from their tags (SortJobHooks::rename), by
// their source paths: NameEntry gives them from any worker, and PlaceEntry
// takes each once, in queue order. A file not named here keeps its own.
class NewFileNames {
public:
    void Give(const std::string& source, const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock_);
        names_[source] = name;
    }
    // The name given for `source`, let go of; empty when none was.
    std::string Take(const std::string& source)
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = names_.find(source);
        if (found == names_.end())
            return std::string();
        std::string name = std::move(found->second);
        names_.erase(found);
        return name;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::string> names_;
};

struct Job {
    Job(JobSettings& s, FileQueue& q, const SortJobHooks& h)
        : settings(s), queue(q), hooks(h), spellings(s.outputFolder)
    {
        spellings.WaitWith(h.stopRequest, h.onWaiting, h.context);
    }

    JobSettings& settings;
    FileQueue& queue;
    const SortJobHooks& hooks;
    // Planning state, used in queue order by one thread at a time (with
    // several workers, by the one whose turn it is to place an entry):
    // the folder spellings, the folders made, a dry run's destinations.
    FolderSpellings spellings;
    std::map<std::string, EntryFolder> folders;
    std::set<std::string> planned;
    HashSet placedNames;   // hashes of the collision keys of copies placed into folders it made
    // Held for what follows, which any worker may touch while filing: the
    // folders swept, the files written, the job's sources.
    std::mutex lock;
    // Held while the queue's text is read (on Windows one buffer for every
    // thread): apart from `lock`, so taking the next entry does not wait
    // for another worker's filing. Taken after `lock` where both are held.
    std::mutex queueLock;
    std::set<std::string> swept;
    std::set<std::string> givenUp;   // the folders of entries that were not filed
    IdentityList written;
    IdentityList sources;
    bool sourcesKnown = false;
    std::int64_t startedNs = 0;      // when the job began, on the output's clock
    bool windowsNamesOnly = false;   // the output is on a file system Windows reads
    // With {disc} in the layout: the disc folders of albums of more than
    // one (DiscFoldersOf), read by every worker that names, written before.
    std::map<std::string, FolderDisc> discFolders;
    // With SortJobHooks::rename: the new names of the entries named and not
    // yet placed (NameEntry has the job only to read, and gives them here).
    mutable NewFileNames newNames;
};

// A source opened once for both its tag read and its copy (when the job's
// reader takes open files); kNoFile otherwise.
struct OpenSource {
    FileHandle file = kNoFile;
    FileStamp stamp;
    SourceFolders* folders = nullptr;   // how the job reaches its sources; null: by path
    char* bytes = nullptr;   // room for a whole small file (kTransferBlockSize); null: none
    bool held = false;       // `bytes` hold the whole file, stamp.size of them
};

// Closes the source in hand and lets go of its bytes.
inline void ReleaseSource(OpenSource& opened)
{
    CloseFile(opened.file);
    opened.held = false;
}

// A worker's buffers: the transfer buffer, then the room for a small file's
// bytes (OpenSource::bytes).
constexpr std::size_t kWorkerBufferSize = 2 * kTransferBlockSize;

// One worker's own: its transfer buffer, the input and output folders held
// open, the source in hand, and why MayReplace last said no.
struct Worker {
    Worker(Job& j, char* b) : job(j), buffer(b)
    {
        if (OpenSourceFolders(j.settings.inputFolder, sources))
            opened.folders = &sources;
        // A move renames the file, so only a copy needs its bytes.
        if (j.hooks.readTagsOfFile && j.hooks.readTagsOfBytes && !j.settings.moveFiles)
            opened.bytes = b + kTransferBlockSize;
        if (OpenOutputFolders(j.settings.outputFolder, outputs))
            destinations = &outputs;
    }
    ~Worker()
    {
        ReleaseSource(opened);
        CloseSourceFolders(sources);
        CloseOutputFolders(outputs);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Job& job;
    char* buffer;
    SourceFolders sources;   // the input folder held open, each source reached from it
    OutputFolders outputs;   // the output folder held open, each destination reached from it
    OutputFolders* destinations = nullptr;   // null: destinations by their paths (Windows)
    OpenSource opened;
    std::set<std::string> swept;   // the folders it asked to be swept (Job::swept has them all)
    bool refusedAsOwn = false;
    bool rewritesCutShort = false;   // MayReplace's yes was for a copy a cut left short
};

// Planning: the entry's artist folder name, which depends on the file alone
// (several workers may name entries at once), then in queue order its
// folder's spelling and its destination. Each returns the filed outcome the
// entry is headed for, or why it stays.
// With `albumName`, NameEntry also gives there the folder with {disc} left
// empty: the album's folder, where its music goes whatever its disc.
// `fields`, when given, receives the tags the name came from.
EntryOutcome NameEntry(const Job& job, const char* source, OpenSource& opened, char* nativeName,
                       char* albumName = nullptr, TagFields* fields = nullptr);
EntryOutcome PlaceEntry(Job& job, const char* source, EntryOutcome named, char* nativeName,
                        char destination[kEntryPathSize]);
EntryOutcome PlanEntry(Job& job, const char* source, OpenSource& opened, char* nativeName,
                       char destination[kEntryPathSize]);
// An entry as NameEntry left it, for planning the whole queue first.
struct NamedEntry {
    std::string source;
    EntryOutcome named = EntryOutcome::kLeftStopped;
    std::string nativeName;
    std::string albumName;   // music: the folder with {disc} left empty
};
// The other files (not music, music_files.h) of an album take its music's
// folder. An album is a source folder's music and that of its disc folders
// (DiscFolderNumber); its other files are those of these folders, of the
// artwork folders in them (IsArtworkFolder), and of the folder above the
// disc folders when that has no music and no other folder. Where all of its
// music is headed for one album folder, a folder's other files go where
// all of its own music goes, or, where that is not one folder, into the
// album folder; an artwork folder's into a folder of its name there.
// Otherwise each folder's other files go where all of its own music goes,
// when that is one folder, and keep their own folder when it is not.
void FileCompanions(std::vector<NamedEntry>& entries);
// What the compilation rule looks at of one music file of a source folder.
// (The fields a layout may name besides, so a compilation's folder can be
// made again from them; a few short texts, not the tags' whole buffers.)
struct TrackTags {
    std::string artist;
    std::string album;
    bool hasAlbumArtist = false;
    std::string year;
    std::string genre;
    std::string title;
    int track = 0;
    int disc = 0;
    int discTotal = 0;
};
TrackTags TrackTagsOf(const TagFields& fields);
// Whether a source folder's music is one compilation: every file shares one
// album title and none names an album artist, and they have three or more
// different track artists.
bool IsCompilationFolder(const std::vector<TrackTags>& tracks);
// With --album-artist, the music of a source folder that IsCompilationFolder
// goes under "Various Artists", as if each file were flagged a compilation;
// `tags` are the entries' tags (TrackTagsOf), in the same order. Kept apart
// from FileCompanions, which then files the folder's other files with it.
void KeepCompilationsWhole(const Job& job, std::vector<NamedEntry>& entries,
                           const std::vector<TrackTags>& tags);
// Every entry of the queue named, in queue order, its compilations kept
// whole and its companions placed.
std::vector<NamedEntry> NameInOrder(const Job& job);
// Whether the queue is named whole before the first entry is placed.
bool NamesInOrder(const SortJobHooks& hooks);
// A dry run's decision, as the real run would make it.
EntryOutcome PredictEntry(Worker& worker, const char* source, char destination[kEntryPathSize],
                          EntryOutcome filed, EntryReport& report);
// Output folder, artist folder and file name; false when that would not fit.
bool ComposeDestination(char destination[kEntryPathSize], const char* outputFolder,
                        const char* folderName, const char* fileName);

// The entry's folder spelling settled and, in a real run, the folder made in
// the same step (see FolderSpellings::Settle); false when it would not fit.
bool SettleFolder(Job& job, char* nativeName);

// What a copy does with a name taken by `existing`, a file of neither this
// job's plan nor the source itself: the same bytes leave it as it is
// (`filed`, with report.alreadyThere); other bytes leave the source
// (kLeftDifferentFile, or kLeftTakenByThisJob for one of this job's files),
// unless replacing was asked for and may be done (`filed`, to be replaced).
EntryOutcome DecideTakenName(Worker& worker, const char* source, const char* destination,
                             const FileStamp& existing, EntryOutcome filed, EntryReport& report);

// Filing: the artist folder made once a job (the output folder made current
// first), then the transfer, the only step that writes a file.
EntryFolder PrepareFolder(Job& job, const char* nativeName);

// A copy whole and still without its name, for a worker that forces a batch
// of copies to disk by one flush before it names them.
struct PendingCopy {
    TemporaryFile temporary;
    TransferReport copy;
    EntryOutcome filed = EntryOutcome::kLeftStopped;
    bool haveSource = false;   // `source`: the source's stamp as the worker opened it
    FileStamp source;
    bool waiting = false;      // FileEntry left the copy here, to be named
    int flushError = 0;        // why its flush failed, taken as it failed
};

// Given `pending`, a copy that is made whole is left there unnamed (waiting
// set, `filed` returned) for NamePendingCopy, once the caller has forced it
// to disk (`flushed`; false: it could not, and the copy is given up).
EntryOutcome FileEntry(Worker& worker, const char* source, const EntryFolder& folder,
                       char destination[kEntryPathSize], EntryOutcome filed, EntryReport& report,
                       PendingCopy* pending = nullptr);
EntryOutcome NamePendingCopy(Worker& worker, PendingCopy& pending, bool flushed, const char* source,
                             char destination[kEntryPathSize], EntryReport& report);
// Whether a copy may replace the file it found under its name.
bool MayReplace(void* context, const char* destination, const FileStamp& existing);
// Moves such a file, `existing` at `destination`, to where the job keeps
// replaced files (ReplacedKeptAt), once the front end has recorded it
// (SortJobHooks::onSettingAside); false when it stays under its name.
bool SetAside(void* context, const char* source, const char* destination, const FileStamp& existing);
// Hands the entry's report to the front end and counts it done.
void Report(Job& job, EntryReport& report);

// What decides whether two destinations may collide: the folder and the file
// name, case folded, without its extension and the numbers that kept-both
// copies add (so "a.mp3", "A (2).mp3" and "a (2).flac" fall together).
// Entries with one key are filed in queue order.
std::u32string CollisionKey(const char* destination);

// EntryFolder::nameNewHere for the entry headed for `destination` (`keyHash`
// the hash of its CollisionKey, when known), asked in queue order as each entry is placed:
// a name is new when no entry placed before had its key (see placedNames),
// this one then counting as placed. A hash two keys share says no, so such
// a name is looked up. Only a copy into a folder this job made asks, since
// only there a copy leaves out its look at a taken name.
bool NameNewHere(Job& job, const EntryFolder& folder, const char* destination,
                 const std::size_t* keyHash = nullptr);

// Several workers, each taking the next entry in queue order and filing it
// whole; entries that may collide are filed in queue order. False when not
// one worker could have its buffer.
bool SortInParallel(Job& job, int workers);
// How many copies each of `workers` holds unnamed for one flush (0: none,
// each copy flushed and named at once).
std::size_t CopiesAWorkerHoldsForOneFlush(std::size_t workers);
