/*
 * Walks a folder tree depth first, queues the paths of its plain files and reports what it passes
 * over. ScanFolder starts ScanTree on the root; ScanTree runs AppendFiles, then ScanSubFolders,
 * which calls ScanTree again for each sub-folder it accepts. The queue and the hooks are handed
 * down unchanged, so a stop request seen at one level also ends the levels above it.
 */
#include "folder_scan.h"

#include <string>

#include "file_queue.h"
#include "path_text.h"
#include "platform.h"
#include "stop_request.h"

namespace {

// folder, a separator unless it ends in one, then `name`.
std::string JoinPath(const char* folder, const char* name)
{
    std::string path = folder;
    if (!EndsInSeparator(folder))
        path += kPathSeparator;
    return path + name;
}

void Report(const ScanHooks& hooks, const std::string& path, Omission kind)
{
    if (hooks.onOmission)
        hooks.onOmission(hooks.context, path.c_str(), kind);
}

// Counts bytes without the terminator: a path of exactly kMaxPathLength bytes still fits, one byte
// more does not.
bool Fits(const std::string& path)
{
    return path.size() <= static_cast<std::size_t>(kMaxPathLength);
}

// True for "." and "..", false for "..." and ".a". name[2] is read only after name[1] proved to be
// a dot, so the test stays inside short names.
bool IsSelfOrParent(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// First pass: the folder's files, and what of them cannot be taken.
bool AppendFiles(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks)
{
    FolderListing listing;
    if (!OpenListing(listing, folder, !isRoot))
        return false;
    ListingEntry entry;
    while (!StopRequested(hooks.stopRequest) && NextEntry(listing, entry)) {
        if (entry.kind == EntryKind::kFolder)
            continue;
        std::string path = JoinPath(folder, entry.name);
        if (entry.tooLong || !Fits(path))
            Report(hooks, path, Omission::kPathTooLong);
        else if (entry.kind == EntryKind::kLink)
            Report(hooks, path, Omission::kLink);
        else if (entry.kind == EntryKind::kSpecial)
            Report(hooks, path, Omission::kSpecialFile);
        else if (entry.kind == EntryKind::kUnreadableName)
            Report(hooks, path, Omission::kUnreadableName);
        else
            queue.Append(path.c_str());
    }
    CloseListing(listing);
    // A stop ends the loop and also returns true, so a walk cut short is not reported as a folder
    // that could not be listed.
    return true;
}

void ScanTree(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks);

// Second pass: the sub-folders, each walked completely before the next.
bool ScanSubFolders(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks)
{
    // Stays open while the sub-folders below are walked, so one listing per level is open at a
    // time. The length check on each sub-folder's path bounds that depth.
    FolderListing listing;
    if (!OpenListing(listing, folder, !isRoot))
        return false;
    ListingEntry entry;
    while (!StopRequested(hooks.stopRequest) && NextEntry(listing, entry)) {
        // "." and ".." are dropped here without a report; left to the dot test below, they would
        // be reported as folders not entered.
        if (entry.kind != EntryKind::kFolder || IsSelfOrParent(entry.name))
            continue;
        std::string subFolder = JoinPath(folder, entry.name);
        // Below it every path has at least a separator more.
        if (entry.tooLong || !Fits(subFolder + kPathSeparator))
            Report(hooks, subFolder, Omission::kPathTooLong);
        else if (entry.name[0] == '.')
            Report(hooks, subFolder, Omission::kDotFolder);
        else if (!EnterFolder(folder))
            Report(hooks, subFolder, Omission::kUnlistableFolder);
        else
            ScanTree(subFolder.c_str(), false, queue, hooks);
    }
    CloseListing(listing);
    return true;
}

void ScanTree(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks)
{
    if (StopRequested(hooks.stopRequest))
        return;
    // The result is not used, as the listing decides whether the folder counts as unlistable.
    // Walking a sub-folder enters that one, which is why ScanSubFolders enters its own folder
    // again before each.
    EnterFolder(folder);
    // A folder that cannot be listed, or is renamed away between the two
    // passes, is reported once.
    if (!AppendFiles(folder, isRoot, queue, hooks)
        || !ScanSubFolders(folder, isRoot, queue, hooks))
        Report(hooks, folder, Omission::kUnlistableFolder);
}

} // namespace

const char* DescribeOmission(Omission kind)
{
    switch (kind) {
    case Omission::kDotFolder: return "dot-named folder not entered";
    case Omission::kUnlistableFolder: return "folder could not be listed";
    case Omission::kLink: return "link not taken";
    case Omission::kSpecialFile: return "special file not taken";
    case Omission::kPathTooLong: return "path too long";
    case Omission::kUnreadableName: return "name cannot be read on this system";
    }
    return "unknown";
}

void ScanFolder(const char* folder, FileQueue& queue, const ScanHooks& hooks)
{
    ScanTree(folder, true, queue, hooks);
}
