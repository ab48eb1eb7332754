#include <cstring>
#include <mutex>
#include <string>

#include "sort_job_state.h"

bool ReplacedKeptAt(const char* outputFolder, const char* keepFolder, const char* destination,
                    char* keptAt, std::size_t size)
{
    std::size_t outputLength = std::strlen(outputFolder);
    if (std::strncmp(destination, outputFolder, outputLength) != 0)
        return false;
    std::memset(keptAt, 0, size);
    return AppendText(keptAt, size, outputFolder) && AppendText(keptAt, size, keepFolder)
        && AppendSeparator(keptAt, size) && AppendText(keptAt, size, destination + outputLength)
        && PathFits(keptAt, std::strlen(keptAt));
}

namespace {

// The folders above `keptAt` below the output folder, made level by level
// as ArtistFolder makes a destination's: each new one on disk in the folder
// above it (the file moved into it must still be found after a power cut)
// and reported. One worker at a time, so a folder another worker has just
// made is reported before this one moves a file into it.
bool MakeKeepFolders(Job& job, const char* keptAt)
{
    std::lock_guard<std::mutex> hold(job.lock);
    const char* output = job.settings.outputFolder;
    std::string relative(keptAt + std::strlen(output), FileNameOf(keptAt) - 1);
    for (std::size_t end = relative.find(kPathSeparator);; end = relative.find(kPathSeparator, end + 1)) {
        std::string level = relative.substr(0, end);
        bool made = false;
        if (MakeFolderInside(output, level.c_str(), &made) != FolderResult::kReady)
            return false;
        std::string path = output + level;
        if (made && !SyncFolderOf(path.c_str()))
            return false;
        if (made && job.hooks.onFolderMade)
            job.hooks.onFolderMade(job.hooks.context, path.c_str());
        if (end == std::string::npos)
            return true;
    }
}

// Moves the file `existing` at `destination` (reached from `below`) to
// `keptAt`, reached from the output folder with no link followed, and has
// that on disk. The file moved must be `existing`: one that took its place
// since goes back under the name.
bool MoveToKeep(const Job& job, OutputFolders* below, const char* destination, const FileStamp& existing,
                const char* keptAt)
{
    OutputFolders keep;
    OutputFolders* aside = OpenOutputFolders(job.settings.outputFolder, keep) ? &keep : nullptr;
    bool moved = (!aside || ReachDestinationFolder(keep, keptAt) == FolderResult::kReady)
              && MoveAside(destination, below, keptAt, aside) == MoveResult::kMoved;
    FileStamp kept;
    if (moved && !(StampOfPath(keptAt, kept, aside) && SameIdentity(kept, existing))) {
        MoveAside(keptAt, aside, destination, below);
        moved = false;
    }
    moved = moved && SyncFolderOf(keptAt, aside);
    if (aside)
        CloseOutputFolders(keep);
    return moved;
}

} // namespace

bool SetAside(void* context, const char* source, const char* destination, const FileStamp& existing)
{
    Worker& worker = *static_cast<Worker*>(context);
    Job& job = worker.job;
    char keptAt[kEntryPathSize];
    if (!job.hooks.keepReplacedIn
        || !ReplacedKeptAt(job.settings.outputFolder, job.hooks.keepReplacedIn, destination, keptAt,
                           sizeof keptAt)
        || !MakeKeepFolders(job, keptAt))
        return false;
    // The record of where the file goes, on disk before it goes.
    if (job.hooks.onSettingAside
        && !job.hooks.onSettingAside(job.hooks.context, source, destination, existing, keptAt))
        return false;
    return MoveToKeep(job, worker.destinations, destination, existing, keptAt);
}
