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
