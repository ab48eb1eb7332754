#include "sort_job.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "artist_folder.h"
#include "copy_file.h"
#include "folder_scan.h"
#include "folder_spelling.h"
#include "id3v1.h"
#include "platform.h"
#include "stop_request.h"

namespace {

constexpr std::size_t kEntryPathSize = kMaxPathLength + 1;
constexpr std::size_t kPageSize = 4096;

// The counter a copy adds its bytes to, when a front end watches progress.
std::atomic<std::uint64_t>* BytesCounter(const SortJobHooks& hooks)
{
    return hooks.progress ? &hooks.progress->bytesDone : nullptr;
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

// A copy is written under its temporary name first, so that name must fit too.
bool TemporaryNameFits(const char* destination)
{
    char temporary[kEntryPathSize];
    return TemporaryNameFor(destination, temporary, sizeof temporary);
}

EntryOutcome OutcomeOfCopy(CopyResult result, EntryOutcome filed)
{
    switch (result) {
    case CopyResult::kCopied: return filed;
    case CopyResult::kSourceUnreadable: return EntryOutcome::kLeftUnreadable;
    case CopyResult::kStopped: return EntryOutcome::kLeftStopped;
    case CopyResult::kSameFile: return EntryOutcome::kLeftSameFile;
    case CopyResult::kWriteFailed: break;
    }
    return EntryOutcome::kLeftWriteFailed;
}

// A rename cannot cross file systems: copy under the temporary name, force it
// to disk, give it its real name without replacing anything, and only then
// remove the source. If the source cannot be removed, the copy is taken back
// so the file is in exactly one place.
EntryOutcome MoveAcrossDevices(const char* source, const char* destination, char* buffer,
                               const SortJobHooks& hooks, std::uint64_t& bytes, EntryOutcome filed)
{
    char temporary[kEntryPathSize];
    if (!TemporaryNameFor(destination, temporary, sizeof temporary))
        return EntryOutcome::kLeftPathTooLong;
    CopyResult copied = CopyToTemporary(source, temporary, buffer, kTransferBlockSize,
                                        hooks.stopRequest, bytes, BytesCounter(hooks));
    if (copied != CopyResult::kCopied)
        return OutcomeOfCopy(copied, filed);
    if (!SyncFile(temporary)) {
        RemoveFile(temporary);
        return EntryOutcome::kLeftWriteFailed;
    }
    MoveResult placed = MoveNoReplace(temporary, destination);
    if (placed != MoveResult::kMoved) {
        RemoveFile(temporary);
        return placed == MoveResult::kDestinationExists
            ? EntryOutcome::kLeftDestinationExists : EntryOutcome::kLeftWriteFailed;
    }
    if (!RemoveFile(source)) {
        RemoveFile(destination);
        return EntryOutcome::kLeftWriteFailed;
    }
    return filed;
}

EntryOutcome Transfer(const char* source, const char* destination, bool moveFiles, char* buffer,
                      const SortJobHooks& hooks, std::uint64_t& bytes, EntryOutcome filed)
{
    if (!moveFiles) {
        CopyResult result = CopyByChunks(source, destination, buffer, hooks.stopRequest, bytes,
                                         BytesCounter(hooks));
        return OutcomeOfCopy(result, filed);
    }
    // The destination first: it is usually missing, which settles the
    // question without looking the source up as well.
    if (IsSameFile(destination, source))
        return EntryOutcome::kLeftSameFile;
    switch (MoveNoReplace(source, destination)) {
    case MoveResult::kMoved: return filed;
    case MoveResult::kDestinationExists: return EntryOutcome::kLeftDestinationExists;
    case MoveResult::kCrossDevice:
        return MoveAcrossDevices(source, destination, buffer, hooks, bytes, filed);
    case MoveResult::kFailed: break;
    }
    return EntryOutcome::kLeftWriteFailed;
}

// The artist folders this job has made or found, so each is made once a job
// rather than once a file.
using FoldersMade = std::set<std::string>;

bool MakeArtistFolder(const char* name, FoldersMade& made)
{
    if (made.count(name) != 0)
        return true;
    if (!MakeFolder(name))
        return false;
    made.insert(name);
    return true;
}

void SortEntry(const char* source, const JobSettings& settings, char* buffer,
               const SortJobHooks& hooks, FoldersMade& made, FolderSpellings& spellings)
{
    char artist[kArtistNameSize];
    char folderName[kArtistNameSize + 1];
    char nativeName[kEntryPathSize];
    char destination[kEntryPathSize];
    std::uint64_t bytes = 0;

    if (hooks.readArtist)
        hooks.readArtist(source, artist, sizeof artist);
    else
        ReadArtist(source, artist);
    ArtistFolderName(artist, folderName, sizeof folderName);
    bool haveArtist = folderName[0] != '\0';
    EntryOutcome filed = haveArtist ? EntryOutcome::kFiledInArtistFolder
                                    : EntryOutcome::kFiledInOutputFolder;
    EntryOutcome outcome = filed;

    if (hooks.onEntryStart)
        hooks.onEntryStart(hooks.context, source);
    if (!NativeFolderName(folderName, nativeName, sizeof nativeName)
        || !spellings.Spell(nativeName, sizeof nativeName)
        || !ComposeDestination(destination, settings.outputFolder, nativeName, source)
        || (!settings.moveFiles && !TemporaryNameFits(destination))) {
        destination[0] = '\0';
        outcome = EntryOutcome::kLeftPathTooLong;
    } else if (!hooks.dryRun) {
        // Every entry makes the output folder current; the artist folder is
        // then made by its bare name inside it, so the name can never reach
        // anywhere else.
        bool outputCurrent = ChangeFolder(settings.outputFolder);
        bool folderReady = !haveArtist || (outputCurrent && MakeArtistFolder(nativeName, made));
        outcome = folderReady
            ? Transfer(source, destination, settings.moveFiles, buffer, hooks, bytes, filed)
            : EntryOutcome::kLeftFolderNotCreated;
    }

    if (hooks.onEntry) {
        EntryReport report = { source, destination, outcome, bytes };
        hooks.onEntry(hooks.context, report);
    }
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

const char* DescribeOmission(Omission kind)
{
    switch (kind) {
    case Omission::kDotFolder: return "dot-named folder not entered";
    case Omission::kUnlistableFolder: return "folder could not be listed";
    case Omission::kLink: return "link not taken";
    case Omission::kSpecialFile: return "special file not taken";
    case Omission::kPathTooLong: return "path too long";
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

    AppendSeparator(settings.outputFolder, sizeof settings.outputFolder);
    queue.Clear();
    ScanFolder(settings.inputFolder, queue, hooks.stopRequest);
    if (hooks.progress) {
        hooks.progress->filesQueued = queue.Count();
        hooks.progress->scanDone = true;
    }

    char source[kEntryPathSize];
    FoldersMade made;
    FolderSpellings spellings(settings.outputFolder);
    for (int index = 0; index < queue.Count() && !StopRequested(hooks.stopRequest); ++index) {
        std::memset(source, 0, sizeof source);
        std::strncpy(source, queue.At(index), kMaxPathLength);
        SortEntry(source, settings, buffer, hooks, made, spellings);
        if (hooks.progress)
            ++hooks.progress->filesDone;
    }
    std::free(block);
    return true;
}
