#include "folder_spelling.h"

#include <cstring>

#include "case_fold.h"
#include "platform.h"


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
        auto found = spellingByKey_.emplace(FoldedKey(entry.name, std::strlen(entry.name)),
                                            entry.name).first;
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
    auto found = spellingByKey_.emplace(FoldedKey(name, std::strlen(name)), name).first;
    const std::string& spelling = found->second;
    if (spelling.size() >= size)
        return false;
    std::memcpy(name, spelling.c_str(), spelling.size() + 1);
    return true;
}
