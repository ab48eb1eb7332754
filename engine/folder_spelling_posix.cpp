#include "folder_spelling.h"

#include <cstring>

#include "case_fold.h"
#include "path_text.h"
#include "platform.h"
#include "unicode_text.h"
#include "utf8.h"

namespace {

// The name in one form with every character case-folded. A byte that is not
// part of well-formed UTF-8 is kept as itself, set apart from every code
// point, so two names of such bytes only match when they are equal.
std::u32string FoldedKey(const char* wanted)
{
    constexpr char32_t kRawByte = 0x110000;
    std::string oneForm = OneFormOf(wanted);
    const char* name = oneForm.c_str();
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
    ListingEntry entry;
    while (NextEntry(listing, entry)) {
        if (entry.kind != EntryKind::kFolder || entry.tooLong || std::strcmp(entry.name, ".") == 0
            || std::strcmp(entry.name, "..") == 0)
            continue;
        // Of two folders already there that differ only in case, the first
        // in byte order is taken, whatever order the listing gives.
        auto found = spellingByKey_.emplace(std::make_pair(parent, FoldedKey(entry.name)),
                                            entry.name).first;
        if (found->second > entry.name)
            found->second = entry.name;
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
