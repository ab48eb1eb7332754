#include <cstring>
#include <mutex>
#include <string>

#include "copy_file.h"
#include "sort_job_state.h"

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

namespace {

// The destination folder, made level by level by its path relative to the
// current output folder, so the name can never reach anywhere else, and a
// level that is a link is never used; each level once a job.
FolderResult ArtistFolder(Job& job, const char* name)
{
    std::string path = name;
    for (std::size_t end = path.find(kPathSeparator);; end = path.find(kPathSeparator, end + 1)) {
        std::string level = path.substr(0, end);
        auto known = job.folders.find(level);
        if (known == job.folders.end() || known->second != FolderResult::kReady) {
            FolderResult result = MakeFolder(level.c_str());
            job.folders[level] = result;
            if (result != FolderResult::kReady)
                return result;
        }
        if (end == std::string::npos)
            return FolderResult::kReady;
    }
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

} // namespace

// Every entry makes the output folder current, so the artist folder is made
// by its bare name inside it. kReady for a file without an artist.
FolderResult PrepareFolder(Job& job, const char* nativeName, int& error)
{
    bool outputCurrent = ChangeFolder(job.settings.outputFolder);
    if (!outputCurrent)
        error = LastSystemError();
    if (nativeName[0] == '\0')
        return FolderResult::kReady;
    FolderResult result = outputCurrent ? ArtistFolder(job, nativeName) : FolderResult::kFailed;
    if (outputCurrent && result == FolderResult::kFailed)
        error = LastSystemError();
    return result;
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
    report.error = copy.error;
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

