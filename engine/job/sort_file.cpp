#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "copy_file.h"
#include "sort_job_state.h"
#include "stop_request.h"

bool SameBytes(const char* a, const char* b, char* buffer, std::size_t size)
{
    FileHandle first = kNoFile, second = kNoFile;
    FileStamp one, other;
    bool same = OpenToRead(a, first) == OpenResult::kOpened
             && OpenToRead(b, second) == OpenResult::kOpened && StampOfFile(first, one)
             && StampOfFile(second, other) && one.size == other.size;
    std::size_t half = size / 2;
    while (same) {
        long got = ReadFromFile(first, buffer, half);
        long also = got > 0 ? ReadFromFile(second, buffer + half, static_cast<std::size_t>(got)) : 0;
        if (got < 0 || also != got
            || std::memcmp(buffer, buffer + half, static_cast<std::size_t>(got)) != 0) {
            same = false;
            break;
        }
        if (got == 0) {
            char extra;
            same = ReadFromFile(second, &extra, 1) == 0;
            break;
        }
    }
    CloseFile(first);
    CloseFile(second);
    return same;
}

bool TailFingerprint(FileHandle file, std::uint64_t size, std::uint64_t& fingerprint)
{
    char tail[4096];
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof tail));
    if (ReadFromFileAt(file, size - length, tail, length) != static_cast<long>(length))
        return false;
    // FNV-1a over the size and those bytes.
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (int shift = 0; shift < 64; shift += 8)
        mix(static_cast<unsigned char>(size >> shift));
    for (std::size_t at = 0; at < length; ++at)
        mix(static_cast<unsigned char>(tail[at]));
    fingerprint = hash;
    return true;
}

// A copy may replace a file only when asked to, and then only one that was
// there before the job, never one of the job's own sources or copies: those
// would be lost, or one file of the job would silently stand for another.
// Nor one that arrived while the job ran: another job may just have moved
// it there. `refusedAsOwn` tells the job's own files from the others. A
// copy an earlier job made that a power cut left short, as the front end's
// record proves, is written over (`rewritesCutShort`).
bool MayReplace(void* context, const char* destination, const FileStamp& existing)
{
    Worker& worker = *static_cast<Worker*>(context);
    Job& job = worker.job;
    Identity identity = IdentityOf(existing);
    std::lock_guard<std::mutex> hold(job.lock);
    worker.refusedAsOwn = true;
    if (job.written.Contains(identity))
        return false;
    if (!job.sourcesKnown) {
        std::lock_guard<std::mutex> queue(job.queueLock);
        for (int index = 0; index < job.queue.Count(); ++index) {
            std::string source = job.queue.At(index);
            FileStamp stamp;
            if (StampOfPath(source.c_str(), stamp))
                job.sources.Add(IdentityOf(stamp));
        }
        job.sourcesKnown = true;
    }
    if (job.sources.Contains(identity))
        return false;
    worker.refusedAsOwn = false;
    worker.rewritesCutShort = job.hooks.ownCutShortCopy
        && job.hooks.ownCutShortCopy(job.hooks.context, destination, existing);
    return worker.rewritesCutShort || (job.hooks.replaceEarlier && existing.changedNs < job.startedNs);
}

namespace {

// An entry about to stay for `left` whose source no longer has its name:
// another job moved it away, perhaps to this very destination
// (`atDestination`, the file there, null when none), or it was removed. That,
// not the name or the write, is why it stays. Looked at only once an entry
// is to stay, so a file filed costs nothing more.
EntryOutcome UnlessSourceGone(const FileStamp* held, const char* source,
                              const FileStamp* atDestination, EntryOutcome left)
{
    FileStamp now;
    bool movedHere = atDestination && held && SameIdentity(*atDestination, *held);
    return movedHere || !StampOfPath(source, now) ? EntryOutcome::kLeftSourceGone : left;
}

// Whether the file at `destination` is the source as filed: its bytes, or
// the front end's rewrite of them.
bool SameAsFiled(Worker& worker, const char* source, const char* destination)
{
    const SortJobHooks& hooks = worker.job.hooks;
    return SameBytes(source, destination, worker.buffer, kTransferBlockSize)
        || (hooks.filedAsRewritten && hooks.filedAsRewritten(hooks.context, source, destination));
}

// The stamp of the source the worker holds open, if it does.
const FileStamp* HeldSource(const Worker& worker)
{
    return worker.opened.file != kNoFile ? &worker.opened.stamp : nullptr;
}

} // namespace

EntryOutcome DecideTakenName(Worker& worker, const char* source, const char* destination,
                             const FileStamp& existing, EntryOutcome filed, EntryReport& report)
{
    // The job's own files are told apart first: a copy of this job with the
    // same bytes is still "another file of this job", as on the first run.
    bool replace = MayReplace(&worker, destination, existing);
    if (worker.refusedAsOwn)
        return UnlessSourceGone(HeldSource(worker), source, &existing, EntryOutcome::kLeftTakenByThisJob);
    if (SameAsFiled(worker, source, destination)) {
        report.alreadyThere = true;
        return filed;
    }
    if (!replace)
        return UnlessSourceGone(HeldSource(worker), source, &existing, EntryOutcome::kLeftDifferentFile);
    // What a cut left of the job's own copy held nothing of the user's.
    report.replacedEarlier = !worker.rewritesCutShort;
    return filed;
}

namespace {

// The destination folder, made level by level by its path relative to the
// output folder, so the name can never reach anywhere else, and a
// level that is a link is never used; each level once a job.
EntryFolder ArtistFolder(Job& job, const char* name)
{
    std::string path = name;
    for (std::size_t end = path.find(kPathSeparator);; end = path.find(kPathSeparator, end + 1)) {
        std::string level = path.substr(0, end);
        EntryFolder& known = job.folders[level];
        if (known.result != FolderResult::kReady) {
            // Made by this job stays so when a later entry tries again (its
            // flush failed): the folder is then there, and its name must
            // still reach the disk before a file is moved into it.
            bool madeNow = false;
            known.result = MakeFolderInside(job.settings.outputFolder, level.c_str(), &madeNow);
            known.madeByJob = known.madeByJob || madeNow;
            if (known.result == FolderResult::kFailed)
                known.error = LastSystemError();
            if (known.result != FolderResult::kReady)
                return known;
            std::string made = std::string(job.settings.outputFolder) + level;
            // A move's source goes once its copy's name is on disk: so must
            // be the folder holding that name, in the folder above it.
            if (known.madeByJob && job.settings.moveFiles && !SyncFolderOf(made.c_str())) {
                known.result = FolderResult::kFailed;
                known.error = LastSystemError();
                return known;
            }
            if (known.madeByJob && job.hooks.onFolderMade)
                job.hooks.onFolderMade(job.hooks.context, made.c_str());
        }
        if (end == std::string::npos)
            return known;
    }
}

// Hidden copies of killed jobs are cleared from a folder the first time this
// job files into it.
void SweepOnce(Worker& worker, const char* destination, OutputFolders* below)
{
    Job& job = worker.job;
    std::string folder(destination, FileNameOf(destination));
    // A folder this worker asked for before was swept or is being swept:
    // the job's lock, which every worker takes, is not taken again for it.
    if (!worker.swept.insert(folder).second)
        return;
    bool first;
    {
        std::lock_guard<std::mutex> hold(job.lock);
        first = job.swept.insert(folder).second;
    }
    if (first)
        SweepLeftovers(folder.c_str(), below, [](void* context, const char* path) {
            const Job& job = *static_cast<const Job*>(context);
            if (job.hooks.onOmission)
                job.hooks.onOmission(job.hooks.context, path, Omission::kHiddenCopyKept);
        }, &job);
}

// A file already at the destination with the source's bytes: filed, not
// written, and from now on one of this job's files, so a later source of
// the same name is told "another file of this job has that name".
EntryOutcome AlreadyThere(Worker& worker, const FileStamp& existing, EntryReport& report,
                          EntryOutcome filed)
{
    {
        std::lock_guard<std::mutex> hold(worker.job.lock);
        worker.job.written.Add(IdentityOf(existing));
    }
    report.bytes = 0;
    report.havePlaced = true;
    report.placed = existing;
    return filed;
}

EntryOutcome OutcomeOfTransfer(CopyResult result, const Worker& worker, EntryOutcome filed)
{
    const Job& job = worker.job;
    bool move = job.settings.moveFiles;
    switch (result) {
    case CopyResult::kCopied: return filed;
    case CopyResult::kSourceUnreadable: return EntryOutcome::kLeftUnreadable;
    case CopyResult::kWriteFailed: return EntryOutcome::kLeftWriteFailed;
    case CopyResult::kSourceNotRemoved: return EntryOutcome::kLeftSourceNotRemoved;
    case CopyResult::kStopped: return EntryOutcome::kLeftStopped;
    case CopyResult::kSameFile: return EntryOutcome::kLeftSameFile;
    case CopyResult::kSourceChanged:
        return move ? EntryOutcome::kLeftChangedWhileMoving : EntryOutcome::kLeftChangedWhileCopying;
    case CopyResult::kTaken:
        return move || job.hooks.keepBoth ? EntryOutcome::kLeftDestinationExists
             : worker.refusedAsOwn ? EntryOutcome::kLeftTakenByThisJob
                                   : EntryOutcome::kLeftDifferentFile;
    }
    return EntryOutcome::kLeftWriteFailed;
}

// Why a transfer left the entry. A name taken, a failed rename (ENOENT from
// a source moved away) or a source that would not open may all come of a
// source that another job took meanwhile; such an entry says so, without
// the system's code of the symptom.
EntryOutcome LeftAfterTransfer(CopyResult result, const Worker& worker, const FileStamp* held,
                               const char* source, const char* destination, EntryOutcome filed,
                               EntryReport& report)
{
    EntryOutcome left = OutcomeOfTransfer(result, worker, filed);
    if (result != CopyResult::kTaken && result != CopyResult::kWriteFailed
        && result != CopyResult::kSourceUnreadable)
        return left;
    FileStamp there;
    bool taken = StampOfPath(destination, there, worker.destinations);
    left = UnlessSourceGone(held, source, taken ? &there : nullptr, left);
    if (left == EntryOutcome::kLeftSourceGone)
        report.error = 0;
    return left;
}

// What a transfer of `source` came to: a name found taken decided by the
// bytes there, a file filed counted as one of the job's own. `held`: the
// source's stamp when it was opened.
EntryOutcome AfterTransfer(Worker& worker, CopyResult result, const TransferReport& copy,
                           const FileStamp* held, const char* source, char destination[kEntryPathSize],
                           EntryOutcome filed, EntryReport& report)
{
    Job& job = worker.job;
    OutputFolders* below = worker.destinations;
    report.bytes = copy.copied;
    report.error = copy.error;
    report.replacedEarlier = false;
    // The name was taken after the look before the copy, or without one
    // (another job placed a file there meanwhile): that file's bytes decide
    // as they would have then.
    FileStamp existing;
    if (result == CopyResult::kTaken && !job.settings.moveFiles && !job.hooks.keepBoth
        && !worker.refusedAsOwn && StampOfPath(destination, existing, below)
        && SameAsFiled(worker, source, destination)) {
        report.alreadyThere = true;
        return AlreadyThere(worker, existing, report, filed);
    }
    if (result != CopyResult::kCopied)
        return LeftAfterTransfer(result, worker, held, source, destination, filed, report);
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.written.Add(IdentityOf(copy.placed));
    }
    report.havePlaced = true;
    report.placed = copy.placed;
    // The last yes of MayReplace was for this file: a copy a cut left short
    // held nothing of the user's.
    report.replacedEarlier = copy.replaced && !worker.rewritesCutShort;
    char numbered[kEntryPathSize];
    if (copy.number > 1 && NumberedName(destination, copy.number, numbered, sizeof numbered))
        std::strcpy(destination, numbered);
    return filed;
}

// With keep-both, a copy that an earlier job filed under the name or one of
// its numbered names (the same bytes there) is already there, so a run
// again adds nothing. The look ends at the first free name; the job's own
// copies are passed over, so two alike files of one job are both kept.
bool KeptBefore(Worker& worker, const TransferContext& context, const char* source,
                char destination[kEntryPathSize], FileStamp& existing)
{
    char candidate[kEntryPathSize];
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        if (number == 1)
            std::strcpy(candidate, destination);
        else if (!NumberedName(destination, number, candidate, sizeof candidate))
            return false;
        if (!StampOfPath(candidate, existing, worker.destinations))
            return false;
        bool own;
        {
            std::lock_guard<std::mutex> hold(worker.job.lock);
            own = worker.job.written.Contains(IdentityOf(existing));
        }
        if (!own && !IsTheSource(context, existing, candidate, source)
            && SameAsFiled(worker, source, candidate)) {
            std::strcpy(destination, candidate);
            return true;
        }
    }
    return false;
}

// What every transfer of the worker works with.
TransferContext ContextOf(Worker& worker)
{
    const Job& job = worker.job;
    TransferContext context;
    context.buffer = worker.buffer;
    context.stopRequest = job.hooks.stopRequest;
    context.bytesDone = job.hooks.progress ? &job.hooks.progress->bytesDone : nullptr;
    context.mayReplace = MayReplace;
    if (job.hooks.keepReplacedIn)
        context.setAside = SetAside;
    context.context = &worker;
    context.logAhead = [](void* context) {
        const SortJobHooks& hooks = static_cast<Worker*>(context)->job.hooks;
        return !hooks.logAhead || hooks.logAhead(hooks.context);
    };
    context.keepBoth = job.hooks.keepBoth;
    context.destinations = worker.destinations;
    return context;
}

} // namespace

bool SettleFolder(Job& job, char* nativeName)
{
    if (job.hooks.dryRun)
        return job.spellings.Spell(nativeName, kEntryPathSize);
    return job.spellings.Settle(nativeName, kEntryPathSize, [](void* context, const char* name) {
        PrepareFolder(*static_cast<Job*>(context), name);   // a failure is reported with the entry that files into it
    }, &job);
}

// Every entry readies the output folder (on Windows: makes it current), so
// the destination folder is made by its relative path inside it. kReady for
// a file without one.
EntryFolder PrepareFolder(Job& job, const char* nativeName)
{
    EntryFolder folder;
    bool outputCurrent = EnterFolder(job.settings.outputFolder);
    if (!outputCurrent)
        folder.error = LastSystemError();
    if (nativeName[0] == '\0') {
        folder.result = FolderResult::kReady;
        folder.madeByJob = job.hooks.outputMadeForJob;
    }
    return outputCurrent && nativeName[0] != '\0' ? ArtistFolder(job, nativeName) : folder;
}

// Carries out one planned entry, its folder prepared: the only step that
// writes a file.
EntryOutcome FileEntry(Worker& worker, const char* source, const EntryFolder& folder,
                       char destination[kEntryPathSize], EntryOutcome filed, EntryReport& report,
                       PendingCopy* pending)
{
    Job& job = worker.job;
    OutputFolders* below = worker.destinations;
    // A stop that came as the file was taken in hand or its folder made (the
    // log could not record it, and the front end took such a folder back)
    // leaves it before anything moves.
    if (StopRequested(job.hooks.stopRequest))
        return EntryOutcome::kLeftStopped;
    if (folder.result == FolderResult::kIsLink)
        return EntryOutcome::kLeftArtistFolderIsLink;
    if (folder.result != FolderResult::kReady) {
        report.error = folder.error;
        return filed == EntryOutcome::kFiledInArtistFolder ? EntryOutcome::kLeftFolderNotCreated
                                                           : EntryOutcome::kLeftWriteFailed;
    }
    // The folder was made or checked once for the job; each entry reaches it
    // again, so a level made a link since is refused, and every call below
    // goes through the folder reached now.
    FolderResult reached = below ? ReachDestinationFolder(*below, destination) : FolderResult::kReady;
    if (reached == FolderResult::kIsLink)
        return EntryOutcome::kLeftArtistFolderIsLink;
    if (reached == FolderResult::kFailed) {
        report.error = LastSystemError();
        return EntryOutcome::kLeftWriteFailed;
    }
    SweepOnce(worker, destination, below);
    TransferContext context = ContextOf(worker);
    context.source = worker.opened.file;
    context.sourceStamp = worker.opened.stamp;
    context.sourceBytes = worker.opened.held ? worker.opened.bytes : nullptr;
    context.sources = worker.opened.folders;
    // A copy looks at a taken name before copying: a file already there with
    // the same bytes is not written again, one with other bytes stays. Not
    // the first of its name in a folder this job made: only a file another
    // program put there meanwhile can have the name, and the copy's name,
    // refused as taken, decides the same way below.
    FileStamp existing;
    if (!job.settings.moveFiles && job.hooks.keepBoth && !folder.nameNewHere
        && KeptBefore(worker, context, source, destination, existing)) {
        report.alreadyThere = true;
        return AlreadyThere(worker, existing, report, filed);
    }
    if (!job.settings.moveFiles && !job.hooks.keepBoth && !folder.nameNewHere
        && StampOfPath(destination, existing, below)
        && !IsTheSource(context, existing, destination, source)) {
        EntryOutcome decided = DecideTakenName(worker, source, destination, existing, filed, report);
        if (!IsFiled(decided))
            return decided;
        if (report.alreadyThere)
            return AlreadyThere(worker, existing, report, filed);
    }

    if (pending && !job.settings.moveFiles) {
        CopyResult made = CopyUnnamed(source, destination, context, pending->temporary, pending->copy);
        if (made == CopyResult::kCopied) {
            pending->waiting = true;
            pending->filed = filed;
            pending->haveSource = HeldSource(worker) != nullptr;
            pending->source = worker.opened.stamp;
            return filed;
        }
        return AfterTransfer(worker, made, pending->copy, HeldSource(worker), source, destination,
                             filed, report);
    }
    TransferReport copy;
    if (job.settings.moveFiles && worker.opened.file != kNoFile)
        report.haveFingerprint = TailFingerprint(worker.opened.file, worker.opened.stamp.size,
                                                 report.fingerprint);
    CopyResult result = job.settings.moveFiles ? MoveOneFile(source, destination, context, copy)
                                               : CopyByChunks(source, destination, context, copy);
    return AfterTransfer(worker, result, copy, HeldSource(worker), source, destination, filed, report);
}

EntryOutcome NamePendingCopy(Worker& worker, PendingCopy& pending, bool flushed, const char* source,
                             char destination[kEntryPathSize], EntryReport& report)
{
    TransferContext context = ContextOf(worker);
    const FileStamp* held = pending.haveSource ? &pending.source : nullptr;
    pending.waiting = false;
    if (!flushed) {
        pending.copy.error = pending.flushError;
        GiveUpCopy(pending.temporary, pending.copy, context);
        return AfterTransfer(worker, CopyResult::kWriteFailed, pending.copy, held, source, destination,
                             pending.filed, report);
    }
    // The folder is reached again, as for every call of an entry: a level
    // made a link since the copy was made is refused.
    OutputFolders* below = worker.destinations;
    FolderResult reached = below ? ReachDestinationFolder(*below, destination) : FolderResult::kReady;
    if (reached != FolderResult::kReady) {
        pending.copy.error = reached == FolderResult::kFailed ? LastSystemError() : 0;
        GiveUpCopy(pending.temporary, pending.copy, context);
        report.error = pending.copy.error;
        return reached == FolderResult::kIsLink ? EntryOutcome::kLeftArtistFolderIsLink
                                                : EntryOutcome::kLeftWriteFailed;
    }
    // The batch's log lines went to the disk with its flush.
    context.logAhead = nullptr;
    CopyResult result = NameCopy(source, destination, context, pending.temporary, pending.copy);
    return AfterTransfer(worker, result, pending.copy, held, source, destination, pending.filed, report);
}

void Report(Job& job, EntryReport& report)
{
    // A folder made for a file that was not filed is taken back at the end.
    std::size_t outputLength = std::strlen(job.settings.outputFolder);
    const char* name = report.destination ? FileNameOf(report.destination) : nullptr;
    if (!IsFiled(report.outcome) && name && name > report.destination + outputLength) {
        std::lock_guard<std::mutex> hold(job.lock);
        job.givenUp.insert(std::string(report.destination + outputLength, name - 1));
    }
    if (job.hooks.onEntry)
        job.hooks.onEntry(job.hooks.context, report);
    if (job.hooks.progress)
        ++job.hooks.progress->filesDone;
}

