#include "folder_spelling.h"

// Windows finds "Coil" for "COIL" by itself, with its own case rules; a name
// is passed on as it is.
bool FolderSpellings::Spell(char*, std::size_t)
{
    return true;
}

void FolderSpellings::Load(const std::string&)
{
}

// Windows makes "COIL" and "Coil" one folder by itself, so there is nothing
// to take in turn.
bool FolderSpellings::Settle(char* name, std::size_t, void (*make)(void* context, const char* spelling),
                             void* context)
{
    if (name[0] != '\0')
        make(context, name);
    return true;
}
