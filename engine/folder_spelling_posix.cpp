#include "folder_spelling.h"

#include <cstring>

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

void FolderSpellings::Load()
{
    loaded_ = true;
    FolderListing listing;
    if (!OpenListing(listing, outputFolder_, false))
        return;
    ListingEntry entry;
    while (NextEntry(listing, entry)) {
        if (entry.kind != EntryKind::kFolder || entry.tooLong || std::strcmp(entry.name, ".") == 0
            || std::strcmp(entry.name, "..") == 0)
            continue;
        // Of two folders already there that differ only in case, the first
        // in byte order is taken, whatever order the listing gives.
        auto found = spellingByKey_.emplace(FoldedKey(entry.name), entry.name).first;
        if (found->second > entry.name)
            found->second = entry.name;
    }
    CloseListing(listing);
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
