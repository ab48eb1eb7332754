#include "folder_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "case_fold.h"
#include "file_queue.h"
#include "junk_files.h"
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

bool Fits(const std::string& path)
{
    return PathFits(path.c_str(), path.size());
}

bool IsSelfOrParent(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A sub-folder kept from the first pass for the second (kOneListingAFolder).
struct ListedFolder {
    std::string name;
    bool tooLong;
};

// One entry of a listing kept to be taken in name order.
struct SortedEntry {
    std::u32string folded;   // the name case-folded, compared first
    std::string name;
    EntryKind kind;
    bool tooLong;
};

// The whole listing of `folder`, in the order Windows lists an NTFS folder:
// by the names case-folded, then, for names alike but for case, by their
// bytes.
bool ListInNameOrder(const char* folder, bool isRoot, const ScanHooks& hooks,
                     std::vector<SortedEntry>& entries)
{
    FolderListing listing;
    if (!OpenListing(listing, folder, !isRoot))
        return false;
    ListingEntry entry;
    while (!StopRequested(hooks.stopRequest) && NextEntry(listing, entry))
        entries.push_back(SortedEntry{ FoldedKey(entry.name, std::strlen(entry.name)), entry.name,
                                       entry.kind, entry.tooLong });
    CloseListing(listing);
    std::sort(entries.begin(), entries.end(), [](const SortedEntry& a, const SortedEntry& b) {
        return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
    });
    return true;
}

// The next entry of the listing, or of the sorted one when `sorted`.
bool NextOf(FolderListing& listing, std::vector<SortedEntry>* sorted, std::size_t& at,
            ListingEntry& entry)
{
    if (!sorted)
        return NextEntry(listing, entry);
    if (at == sorted->size())
        return false;
    const SortedEntry& next = (*sorted)[at++];
    std::snprintf(entry.name, sizeof entry.name, "%s", next.name.c_str());
    entry.kind = next.kind;
    entry.tooLong = next.tooLong;
    return true;
}

// First pass: the folder's files, and what of them cannot be taken; with
// `subFolders`, the sub-folders the same listing gives, for the second.
bool AppendFiles(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks,
                 std::vector<ListedFolder>* subFolders)
{
    FolderListing listing;
    std::vector<SortedEntry> sorted;
    std::size_t at = 0;
    if (hooks.inNameOrder ? !ListInNameOrder(folder, isRoot, hooks, sorted)
                          : !OpenListing(listing, folder, !isRoot))
        return false;
    std::vector<SortedEntry>* inOrder = hooks.inNameOrder ? &sorted : nullptr;
    ListingEntry entry;
    while (!StopRequested(hooks.stopRequest) && NextOf(listing, inOrder, at, entry)) {
        if (entry.kind == EntryKind::kFolder) {
            if (subFolders && !IsSelfOrParent(entry.name))
                subFolders->push_back(ListedFolder{ entry.name, entry.tooLong });
            continue;
        }
        std::string path = JoinPath(folder, entry.name);
        if (entry.tooLong || !Fits(path))
            Report(hooks, path, Omission::kPathTooLong);
        else if (entry.kind == EntryKind::kLink)
            Report(hooks, path, Omission::kLink);
        else if (entry.kind == EntryKind::kSpecial)
            Report(hooks, path, Omission::kSpecialFile);
        else if (entry.kind == EntryKind::kUnreadableName)
            Report(hooks, path, Omission::kUnreadableName);
        else if (entry.kind == EntryKind::kDeviceName)
            Report(hooks, path, Omission::kDeviceName);
        else if (IsAnyHiddenCopyName(entry.name))
            Report(hooks, path, Omission::kHiddenCopyName);
        else if (hooks.leaveOut && hooks.leaveOut(hooks.context, path.c_str(), false))
            Report(hooks, path, Omission::kExcluded);
        else if (hooks.leaveOutJunk && IsJunkFile(entry.name, path.c_str()))
            Report(hooks, path, Omission::kJunk);
        else
            queue.Append(path.c_str());
    }
    if (!inOrder)
        CloseListing(listing);
    return true;
}

void ScanTree(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks);

// One sub-folder of `folder`, walked completely.
void WalkSubFolder(const char* folder, const char* name, bool tooLong, FileQueue& queue,
                   const ScanHooks& hooks)
{
    std::string subFolder = JoinPath(folder, name);
    // Below it every path has at least a separator more.
    if (tooLong || !Fits(subFolder + kPathSeparator))
        Report(hooks, subFolder, Omission::kPathTooLong);
    else if (hooks.leaveOut && hooks.leaveOut(hooks.context, subFolder.c_str(), true))
        Report(hooks, subFolder, Omission::kExcluded);
    else if (hooks.leaveOutJunk && IsJunkFolder(name))
        Report(hooks, subFolder, Omission::kJunk);
    else if (name[0] == '.')
        Report(hooks, subFolder, Omission::kDotFolder);
    else if (!EnterFolder(folder))
        Report(hooks, subFolder, Omission::kUnlistableFolder);
    else
        ScanTree(subFolder.c_str(), false, queue, hooks);
}

// Second pass: the sub-folders, each walked completely before the next, from
// a listing of their own unless the first pass kept them (`listed`).
bool ScanSubFolders(const char* folder, bool isRoot, const std::vector<ListedFolder>* listed,
                    FileQueue& queue, const ScanHooks& hooks)
{
    if (listed) {
        for (const ListedFolder& sub : *listed) {
            if (StopRequested(hooks.stopRequest))
                break;
            WalkSubFolder(folder, sub.name.c_str(), sub.tooLong, queue, hooks);
        }
        return true;
    }
    FolderListing listing;
    if (!OpenListing(listing, folder, !isRoot))
        return false;
    ListingEntry entry;
    while (!StopRequested(hooks.stopRequest) && NextEntry(listing, entry)) {
        if (entry.kind == EntryKind::kFolder && !IsSelfOrParent(entry.name))
            WalkSubFolder(folder, entry.name, entry.tooLong, queue, hooks);
    }
    CloseListing(listing);
    return true;
}

void ScanTree(const char* folder, bool isRoot, FileQueue& queue, const ScanHooks& hooks)
{
    if (StopRequested(hooks.stopRequest))
        return;
    EnterFolder(folder);
    // A folder that cannot be listed, or is renamed away between the two
    // listings, is reported once.
    std::vector<ListedFolder> subFolders;
    std::vector<ListedFolder>* kept = kOneListingAFolder || hooks.inNameOrder ? &subFolders : nullptr;
    if (!AppendFiles(folder, isRoot, queue, hooks, kept)
        || !ScanSubFolders(folder, isRoot, kept, queue, hooks))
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
    case Omission::kDeviceName: return "the name is a device on this system";
    case Omission::kHiddenCopyName: return "named like a hidden copy";
    case Omission::kHiddenCopyKept: return "named like a hidden copy, not marked as one: left as it is";
    case Omission::kJunk: return "junk";
    case Omission::kExcluded: return "excluded";
    }
    return "unknown";
}

void ScanFolder(const char* folder, FileQueue& queue, const ScanHooks& hooks)
{
    ScanTree(folder, true, queue, hooks);
}
