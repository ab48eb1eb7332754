#include "folder_spelling.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "case_fold.h"
#include "path_text.h"
#include "platform.h"
#include "unicode_text.h"
#include "user_lock.h"
#include "utf8.h"

namespace {

// The name in one form with every character case-folded (case_fold.h).
std::u32string FoldedKey(const char* wanted)
{
    std::string oneForm = OneFormOf(wanted);
    return ::FoldedKey(oneForm.c_str(), oneForm.size());
}

} // namespace

// Lists `parent` (again after Settle forgets what was listed). A spelling
// already known stays: a later listing only adds the folders other jobs or
// people made since.
void FolderSpellings::Load(const std::string& parent)
{
    if (!listed_.insert(parent).second)
        return;
    FolderListing listing;
    std::string folder = outputFolder_;
    if (!parent.empty() && !EndsInSeparator(folder.c_str()))
        folder += '/';
    folder += parent;
    if (!OpenListing(listing, folder.c_str(), false))
        return;
    std::set<std::pair<std::string, std::u32string>> fresh;   // first seen in this listing
    ListingEntry entry;
    while (NextEntry(listing, entry)) {
        if (entry.kind != EntryKind::kFolder || entry.tooLong || std::strcmp(entry.name, ".") == 0
            || std::strcmp(entry.name, "..") == 0)
            continue;
        // Of two folders already there that differ only in case, the first
        // in byte order is taken, whatever order the listing gives.
        auto key = std::make_pair(parent, FoldedKey(entry.name));
        auto found = spellingByKey_.emplace(key, entry.name);
        if (found.second)
            fresh.insert(key);
        else if (fresh.count(key) == 0)
            continue;
        if (found.first->second > entry.name)
            found.first->second = entry.name;
    }
    CloseListing(listing);
}

bool FolderSpellings::Spell(char* name, std::size_t size)
{
    std::string spelled;
    for (const char* level = name; *level != '\0';) {
        const char* end = std::strchr(level, '/');
        std::string wanted = end ? std::string(level, end) : std::string(level);
        // A parent the job makes is not there yet: its listing is empty.
        Load(spelled);
        auto found = spellingByKey_.emplace(std::make_pair(spelled, FoldedKey(wanted.c_str())),
                                            wanted).first;
        spelled += found->second;
        if (!end)
            break;
        spelled += '/';
        level = end + 1;
    }
    if (spelled.size() >= size)
        return false;
    std::memcpy(name, spelled.c_str(), spelled.size() + 1);
    return true;
}

bool FolderSpellings::Settle(char* name, std::size_t size,
                             void (*make)(void* context, const char* spelling), void* context)
{
    if (name[0] == '\0')
        return true;
    auto asked = settledAs_.find(name);
    if (asked != settledAs_.end()) {
        if (asked->second.size() >= size)
            return false;
        std::memcpy(name, asked->second.c_str(), asked->second.size() + 1);
        return true;
    }
    const std::string wanted = name;
    std::u32string key = FoldedKey(name);
    if (settled_.count(key) != 0) {
        bool fits = Spell(name, size);
        if (fits)
            settledAs_.emplace(wanted, name);
        return fits;
    }
    // Without the lock (a folder that cannot be opened, no lock of the
    // user's own to be had) the step is taken all the same: this job's own
    // names still come out whole.
    UserLock lock;
    int folder = open(outputFolder_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    UserLockWait wait;
    wait.stopRequest = stopRequest_;
    wait.onWaiting = onWaiting_;
    wait.context = waitContext_;
    UserLockResult taken = folder >= 0 ? TakeUserLock(folder, "folders", false, &wait, lock)
                                       : UserLockResult::kUnavailable;
    if (folder >= 0)
        close(folder);
    if (taken == UserLockResult::kStopped)
        return false;
    // Every parent is listed again, under the lock, on its way through Spell.
    listed_.clear();
    bool fits = Spell(name, size);
    if (fits) {
        settled_.insert(key);
        settledAs_.emplace(wanted, name);
        make(context, name);
    }
    ReleaseUserLock(lock);
    return fits;
}
