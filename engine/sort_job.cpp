#include "sort_job.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "artist_folder.h"
#include "copy_file.h"
#include "folder_spelling.h"
#include "id3v1.h"
#include "stop_request.h"

namespace {

constexpr std::size_t kEntryPathSize = kMaxPathLength + 1;
constexpr std::size_t kPageSize = 4096;

using Identity = std::pair<std::uint64_t, std::uint64_t>;

Identity IdentityOf(const FileStamp& stamp)
{
    return { stamp.device, stamp.inode };
}

// What one job knows as it goes: the folders it has made, the files it has
// written, and (looked up only when a copy first finds a name taken) the
// files it was given to file.
struct Job {
    Job(JobSettings& s, FileQueue& q, const SortJobHooks& h)
        : settings(s), queue(q), hooks(h), spellings(s.outputFolder) {}

    JobSettings& settings;
    FileQueue& queue;
    const SortJobHooks& hooks;
    FolderSpellings spellings;   // planning only: one thread
    std::mutex lock;   // the sets below, when several workers file at once
    std::map<std::string, FolderResult> folders;
    std::set<std::string> swept;
    std::set<Identity> written;
    std::set<Identity> sources;
    bool sourcesKnown = false;
    std::set<std::string> planned;   // a dry run's destinations so far
    std::int64_t startedNs = 0;      // when the job began, on the output's clock
};

// One worker's own: its transfer buffer, and why MayReplace last said no.
struct Worker {
    Worker(Job& j, char* b) : job(j), buffer(b) {}

    Job& job;
    char* buffer;
    bool refusedAsOwn = false;
};

// When the job began, by the clock of the output folder's file system: the
// change time of a new file there. A file whose name or contents changed at
// that time or later did not come from before the job. Without such a file
// (a dry run, an output folder that takes none), the system clock less a
// margin.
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
    const std::int64_t kMarginNs = 2000000000;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count() - kMarginNs;
}

// A copy may replace a file that was there before the job, never one of the
// job's own sources or copies: those would be lost, or one file of the job
// would silently stand for another. Nor one that arrived while the job ran:
// another job may just have moved it there.
bool MayReplace(void* context, const FileStamp& existing)
{
    Worker& worker = *static_cast<Worker*>(context);
    Job& job = worker.job;
    Identity identity = IdentityOf(existing);
    std::lock_guard<std::mutex> hold(job.lock);
    worker.refusedAsOwn = true;
    if (job.written.count(identity) != 0)
        return false;
    if (!job.sourcesKnown) {
        for (int index = 0; index < job.queue.Count(); ++index) {
            std::string source = job.queue.At(index);
            FileStamp stamp;
            if (StampOfPath(source.c_str(), stamp))
                job.sources.insert(IdentityOf(stamp));
        }
        job.sourcesKnown = true;
    }
    if (job.sources.count(identity) != 0)
        return false;
    worker.refusedAsOwn = false;
    return existing.changedNs < job.startedNs;
}

bool IsMusicFile(const char* name)
{
    static const char* const kExtensions[] = {
        "mp3", "mp2", "flac", "ogg", "oga", "opus", "m4a", "m4b", "mp4", "aac", "wma", "wav",
        "aif", "aiff", "ape", "wv", "mpc",
    };
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    std::string extension;
    for (const char* c = dot + 1; *c; ++c)
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const char* known : kExtensions) {
        if (extension == known)
            return true;
    }
    return false;
}

// Output folder, artist folder and file name; false when that would not fit.
bool ComposeDestination(char destination[kEntryPathSize], const char* outputFolder,
                        const char* folderName, const char* source)
{
    std::memset(destination, 0, kEntryPathSize);
    if (!AppendText(destination, kEntryPathSize, outputFolder))
        return false;
    if (folderName[0] != '\0'
        && !(AppendText(destination, kEntryPathSize, folderName)
             && AppendSeparator(destination, kEntryPathSize)))
        return false;
    return AppendText(destination, kEntryPathSize, FileNameOf(source));
}

// A copy may need a hidden name beside its destination, so that must fit too.
bool TemporaryNameFits(const char* destination)
{
    return static_cast<std::size_t>(FileNameOf(destination) - destination) + kTemporaryNameLength
        <= static_cast<std::size_t>(kMaxPathLength);
}

// The entry's artist and its folder name as this file system takes it: the
// part of planning that depends on the file alone, so several workers may do
// it at once. Returns the filed outcome the entry is headed for, or why it
// stays.
EntryOutcome NameEntry(const Job& job, const char* source, char* nativeName)
{
    if (job.hooks.audioOnly && !IsMusicFile(FileNameOf(source)))
        return EntryOutcome::kLeftNotMusic;
    char artist[kArtistNameSize];
    char folderName[kArtistNameSize + 1];
    if (job.hooks.readArtist)
        job.hooks.readArtist(source, artist, sizeof artist);
    else
        ReadArtist(source, artist);
    ArtistFolderName(artist, folderName, sizeof folderName);
    if (!NativeFolderName(folderName, nativeName, kEntryPathSize))
        return EntryOutcome::kLeftPathTooLong;
    return nativeName[0] != '\0' ? EntryOutcome::kFiledInArtistFolder
                                 : EntryOutcome::kFiledInOutputFolder;
}

// The rest of planning, in queue order: the folder's spelling (the first
// spelling wins) and the destination.
EntryOutcome PlaceEntry(Job& job, const char* source, EntryOutcome named, char* nativeName,
                        char destination[kEntryPathSize])
{
    destination[0] = '\0';
    if (!IsFiled(named))
        return named;
    if (!job.spellings.Spell(nativeName, kEntryPathSize)
        || !ComposeDestination(destination, job.settings.outputFolder, nativeName, source)
        || (!job.settings.moveFiles && !TemporaryNameFits(destination))) {
        destination[0] = '\0';
        return EntryOutcome::kLeftPathTooLong;
    }
    return named;
}

EntryOutcome PlanEntry(Job& job, const char* source, char* nativeName,
                       char destination[kEntryPathSize])
{
    return PlaceEntry(job, source, NameEntry(job, source, nativeName), nativeName, destination);
}

// A dry run decides as the real run would, against what is on disk and what
// it has planned so far, and changes nothing.
EntryOutcome PredictEntry(Worker& worker, const char* source, char destination[kEntryPathSize],
                          EntryOutcome filed, EntryReport& report)
{
    Job& job = worker.job;
    FileStamp existing;
    auto taken = [&](const char* path) {
        return job.planned.count(path) != 0 || StampOfPath(path, existing);
    };
    if (IsSameFile(destination, source))
        return EntryOutcome::kLeftSameFile;
    if (taken(destination)) {
        if (job.hooks.keepBoth) {
            char numbered[kEntryPathSize];
            int number = 2;
            while (number <= kMaxNameNumber
                   && NumberedName(destination, number, numbered, sizeof numbered) && taken(numbered))
                ++number;
            if (number > kMaxNameNumber || !NumberedName(destination, number, numbered, sizeof numbered))
                return EntryOutcome::kLeftDestinationExists;
            std::strcpy(destination, numbered);
        } else if (job.settings.moveFiles) {
            return EntryOutcome::kLeftDestinationExists;
        } else if (job.planned.count(destination) != 0) {
            return EntryOutcome::kLeftTakenByThisJob;
        } else if (!MayReplace(&worker, existing)) {
            return worker.refusedAsOwn ? EntryOutcome::kLeftTakenByThisJob
                                       : EntryOutcome::kLeftDestinationExists;
        } else {
            report.replacedEarlier = true;
        }
    }
    job.planned.insert(destination);
    return filed;
}

// The artist folder, made by its bare name inside the current output folder
// so the name can never reach anywhere else; once a job.
FolderResult ArtistFolder(Job& job, const char* name)
{
    auto known = job.folders.find(name);
    if (known != job.folders.end() && known->second == FolderResult::kReady)
        return known->second;
    FolderResult result = MakeFolder(name);
    job.folders[name] = result;
    return result;
}

// Hidden copies of killed jobs are cleared from a folder the first time this
// job files into it.
void SweepOnce(Job& job, const char* destination)
{
    std::string folder(destination, FileNameOf(destination));
    bool first;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        first = job.swept.insert(folder).second;
    }
    if (first)
        SweepLeftovers(folder.c_str());
}

EntryOutcome OutcomeOfTransfer(CopyResult result, const Worker& worker, EntryOutcome filed)
{
    const Job& job = worker.job;
    bool move = job.settings.moveFiles;
    switch (result) {
    case CopyResult::kCopied: return filed;
    case CopyResult::kSourceUnreadable: return EntryOutcome::kLeftUnreadable;
    case CopyResult::kWriteFailed: return EntryOutcome::kLeftWriteFailed;
    case CopyResult::kStopped: return EntryOutcome::kLeftStopped;
    case CopyResult::kSameFile: return EntryOutcome::kLeftSameFile;
    case CopyResult::kSourceChanged:
        return move ? EntryOutcome::kLeftChangedWhileMoving : EntryOutcome::kLeftChangedWhileCopying;
    case CopyResult::kTaken:
        return move || job.hooks.keepBoth || !worker.refusedAsOwn
            ? EntryOutcome::kLeftDestinationExists : EntryOutcome::kLeftTakenByThisJob;
    }
    return EntryOutcome::kLeftWriteFailed;
}

// Every entry makes the output folder current, so the artist folder is made
// by its bare name inside it. kReady for a file without an artist.
FolderResult PrepareFolder(Job& job, const char* nativeName)
{
    bool outputCurrent = ChangeFolder(job.settings.outputFolder);
    if (nativeName[0] == '\0')
        return FolderResult::kReady;
    return outputCurrent ? ArtistFolder(job, nativeName) : FolderResult::kFailed;
}

// Carries out one planned entry, its folder prepared: the only step that
// writes a file.
EntryOutcome FileEntry(Worker& worker, const char* source, FolderResult folder,
                       char destination[kEntryPathSize], EntryOutcome filed, EntryReport& report)
{
    Job& job = worker.job;
    if (folder == FolderResult::kIsLink)
        return EntryOutcome::kLeftArtistFolderIsLink;
    if (folder != FolderResult::kReady)
        return filed == EntryOutcome::kFiledInArtistFolder ? EntryOutcome::kLeftFolderNotCreated
                                                           : EntryOutcome::kLeftWriteFailed;
    SweepOnce(job, destination);

    TransferContext context;
    context.buffer = worker.buffer;
    context.stopRequest = job.hooks.stopRequest;
    context.bytesDone = job.hooks.progress ? &job.hooks.progress->bytesDone : nullptr;
    context.mayReplace = MayReplace;
    context.context = &worker;
    context.keepBoth = job.hooks.keepBoth;
    TransferReport copy;
    CopyResult result = job.settings.moveFiles ? MoveOneFile(source, destination, context, copy)
                                               : CopyByChunks(source, destination, context, copy);
    report.bytes = copy.copied;
    if (result != CopyResult::kCopied)
        return OutcomeOfTransfer(result, worker, filed);
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.written.insert(IdentityOf(copy.placed));
    }
    report.havePlaced = true;
    report.placed = copy.placed;
    report.replacedEarlier = copy.replaced;
    char numbered[kEntryPathSize];
    if (copy.number > 1 && NumberedName(destination, copy.number, numbered, sizeof numbered))
        std::strcpy(destination, numbered);
    return filed;
}

void Report(const Job& job, EntryReport& report)
{
    if (job.hooks.onEntry)
        job.hooks.onEntry(job.hooks.context, report);
    if (job.hooks.progress)
        ++job.hooks.progress->filesDone;
}

// One entry after the other, in queue order, each planned and then filed.
void SortEntry(Worker& worker, const char* source)
{
    Job& job = worker.job;
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize] = {};
    EntryReport report = {};
    report.source = source;
    report.destination = destination;

    if (job.hooks.onEntryStart)
        job.hooks.onEntryStart(job.hooks.context, source);
    EntryOutcome planned = PlanEntry(job, source, nativeName, destination);
    if (!IsFiled(planned))
        report.outcome = planned;
    else if (job.hooks.dryRun)
        report.outcome = PredictEntry(worker, source, destination, planned, report);
    else
        report.outcome = FileEntry(worker, source, PrepareFolder(job, nativeName), destination,
                                   planned, report);
    Report(job, report);
}

// Several workers: every entry is planned first, in queue order, and its
// artist folder made; then each destination folder's entries go to one
// worker, which files them in queue order. Collisions only ever happen within
// one folder, so the tree and every outcome are those of one worker.
struct PlannedEntry {
    std::string source;
    EntryOutcome planned;
};
struct FolderWork {
    FolderResult folder;
    std::string nativeName;
    std::vector<PlannedEntry> entries;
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
            report.outcome = FileEntry(worker, entry.source.c_str(), work[at].folder, destination,
                                       entry.planned, report);
            Report(job, report);
        }
    }
}

// Names every entry with several workers: the tag reads, which cost most of
// planning, need no order.
struct NamedEntry {
    std::string source;
    EntryOutcome named = EntryOutcome::kLeftStopped;
    std::string nativeName;
};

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

    std::map<std::string, std::size_t> byFolder;
    std::vector<FolderWork> work;
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize];
    for (NamedEntry& entry : named) {
        if (StopRequested(job.hooks.stopRequest))
            break;
        std::strcpy(nativeName, entry.nativeName.c_str());
        EntryOutcome planned = PlaceEntry(job, entry.source.c_str(), entry.named, nativeName,
                                          destination);
        if (!IsFiled(planned)) {
            EntryReport report = {};
            report.source = entry.source.c_str();
            report.destination = destination;
            report.outcome = planned;
            Report(job, report);
            continue;
        }
        auto found = byFolder.emplace(nativeName, work.size());
        if (found.second)
            work.push_back({ PrepareFolder(job, nativeName), nativeName, {} });
        work[found.first->second].entries.push_back({ std::move(entry.source), planned });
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

} // namespace

bool IsFiled(EntryOutcome outcome)
{
    return outcome == EntryOutcome::kFiledInArtistFolder
        || outcome == EntryOutcome::kFiledInOutputFolder;
}

const char* DescribeOutcome(EntryOutcome outcome)
{
    switch (outcome) {
    case EntryOutcome::kFiledInArtistFolder: return "filed into its artist's folder";
    case EntryOutcome::kFiledInOutputFolder: return "filed into the output folder";
    case EntryOutcome::kLeftPathTooLong: return "path too long";
    case EntryOutcome::kLeftFolderNotCreated: return "artist folder could not be created";
    case EntryOutcome::kLeftDestinationExists: return "destination already exists";
    case EntryOutcome::kLeftSameFile: return "destination is the file itself";
    case EntryOutcome::kLeftUnreadable: return "unreadable";
    case EntryOutcome::kLeftWriteFailed: return "could not be written";
    case EntryOutcome::kLeftStopped: return "stopped";
    case EntryOutcome::kLeftTakenByThisJob: return "another file of this job has that name";
    case EntryOutcome::kLeftChangedWhileMoving: return "changed while being moved";
    case EntryOutcome::kLeftChangedWhileCopying: return "changed while being copied";
    case EntryOutcome::kLeftArtistFolderIsLink: return "artist folder is a link";
    case EntryOutcome::kLeftNotMusic: return "not music";
    }
    return "unknown";
}

bool SortFiles(JobSettings& settings, FileQueue& queue, const SortJobHooks& hooks)
{
    // One transfer buffer for the whole job, reused by every copy. It starts
    // on a page boundary: on some processors, copies between the file cache
    // and a buffer that is not page-aligned run at half speed.
    char* block = static_cast<char*>(std::calloc(kTransferBlockSize + kPageSize, 1));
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
    ScanFolder(settings.inputFolder, queue, scan);
    if (hooks.progress) {
        hooks.progress->filesQueued = queue.Count();
        hooks.progress->scanDone = true;
    }

    Job job(settings, queue, hooks);
    job.startedNs = StartOfJob(settings.outputFolder, hooks.dryRun);
    bool ran = true;
    if (hooks.workers > 1 && !hooks.dryRun) {
        ran = SortInParallel(job, hooks.workers);
    } else {
        Worker worker(job, buffer);
        char source[kEntryPathSize];
        for (int index = 0; index < queue.Count() && !StopRequested(hooks.stopRequest); ++index) {
            std::memset(source, 0, sizeof source);
            std::strncpy(source, queue.At(index), kMaxPathLength);
            SortEntry(worker, source);
        }
    }
    // The output folder is not held current after the job, so it (or the
    // drive it is on) is free again.
    if (haveStartFolder)
        ChangeFolder(startFolder);
    std::free(block);
    return ran;
}
