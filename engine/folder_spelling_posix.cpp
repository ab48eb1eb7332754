#include "folder_spelling.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "case_fold.h"
#include "platform.h"
#include "utf8.h"

namespace {

// The name with every character case-folded. A byte that is not part of
// well-formed UTF-8 is kept as itself, set apart from every code point, so
// two names of such bytes only match when they are equal.
std::u32string FoldedKey(const char* name)
{
    constexpr char32_t kRawByte = 0x110000;
    std::u32string key;
    while (*name != '\0') {
        unsigned code;
        std::size_t length = DecodeUtf8(name, code);
        if (length == 0) {
            key.push_back(kRawByte + static_cast<unsigned char>(*name));
            ++name;
            continue;
        }
        key.push_back(SimpleCaseFold(code));
        name += length;
    }
    return key;
}

} // namespace

// Lists the output folder. A spelling already known stays: a later listing
// only adds the folders other jobs or people made since.
void FolderSpellings::Load()
{
    loaded_ = true;
    FolderListing listing;
    if (!OpenListing(listing, outputFolder_, false))
        return;
    std::map<std::u32string, std::string> listed;
    ListingEntry entry;
    while (NextEntry(listing, entry)) {
        if (entry.kind != EntryKind::kFolder || entry.tooLong || std::strcmp(entry.name, ".") == 0
            || std::strcmp(entry.name, "..") == 0)
            continue;
        // Of two folders already there that differ only in case, the first
        // in byte order is taken, whatever order the listing gives.
        auto found = listed.emplace(FoldedKey(entry.name), entry.name).first;
        if (found->second > entry.name)
            found->second = entry.name;
    }
    CloseListing(listing);
    spellingByKey_.insert(listed.begin(), listed.end());
}

bool FolderSpellings::Spell(char* name, std::size_t size)
{
    if (name[0] == '\0')
        return true;
    if (!loaded_)
        Load();
    auto found = spellingByKey_.emplace(FoldedKey(name), name).first;
    const std::string& spelling = found->second;
    if (spelling.size() >= size)
        return false;
    std::memcpy(name, spelling.c_str(), spelling.size() + 1);
    return true;
}

bool FolderSpellings::Settle(char* name, std::size_t size,
                             void (*make)(void* context, const char* spelling), void* context)
{
    if (name[0] == '\0')
        return true;
    std::u32string key = FoldedKey(name);
    if (settled_.count(key) != 0)
        return Spell(name, size);
    // Without the lock (a folder that cannot be opened or locked) the step
    // is taken all the same: this job's own names still come out whole.
    int folder = open(outputFolder_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        while (flock(folder, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    Load();
    bool fits = Spell(name, size);
    if (fits) {
        settled_.insert(key);
        make(context, name);
    }
    if (folder >= 0)
        close(folder);   // lets go of the lock
    return fits;
}
