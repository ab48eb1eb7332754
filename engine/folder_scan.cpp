#include "folder_scan.h"

#include <cstring>

#include "file_queue.h"
#include "path_text.h"
#include "platform.h"
#include "stop_request.h"

namespace {

constexpr std::size_t kEntryPathSize = kMaxPathLength + 1;

// folder, a separator unless it ends in one, then `name`; false when that
// would not fit an entry.
bool JoinPath(char path[kEntryPathSize], const char* folder, const char* name)
{
    std::memset(path, 0, kEntryPathSize);
    return AppendText(path, kEntryPathSize, folder)
        && AppendSeparator(path, kEntryPathSize)
        && AppendText(path, kEntryPathSize, name);
}

void AppendFiles(const char* folder, FileQueue& queue)
{
    FolderListing listing;
    if (!OpenListing(listing, folder))
        return;
    ListingEntry entry;
    char path[kEntryPathSize];
    while (NextEntry(listing, entry)) {
        if (!entry.isFolder && !entry.tooLong && JoinPath(path, folder, entry.name))
            queue.Append(path);
    }
    CloseListing(listing);
}

void ScanSubFolders(const char* folder, FileQueue& queue, const std::atomic<bool>* stopRequest)
{
    FolderListing listing;
    if (!OpenListing(listing, folder))
        return;
    ListingEntry entry;
    char subFolder[kEntryPathSize];
    while (!StopRequested(stopRequest) && NextEntry(listing, entry)) {
        if (!entry.isFolder || entry.tooLong || entry.name[0] == '.')
            continue;
        if (!ChangeFolder(folder))
            continue;
        if (JoinPath(subFolder, folder, entry.name))
            ScanFolder(subFolder, queue, stopRequest);
    }
    CloseListing(listing);
}

} // namespace

void ScanFolder(const char* folder, FileQueue& queue, const std::atomic<bool>* stopRequest)
{
    if (StopRequested(stopRequest))
        return;
    ChangeFolder(folder);
    AppendFiles(folder, queue);
    ScanSubFolders(folder, queue, stopRequest);
}
