#include "artist_folder.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "device_names.h"
#include "utf8.h"

namespace {

bool IsRefused(unsigned char c)
{
    return c < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

void DropTrailingDotsAndSpaces(std::string& name)
{
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
}

// Cuts `name` to `limit` bytes; a UTF-8 name at the start of a character, so
// it stays UTF-8 and is not read as another character set.
void CutTo(std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return;
    bool utf8 = IsValidUtf8(name.c_str());
    std::size_t cut = limit;
    while (utf8 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
}

} // namespace

void ArtistFolderName(const char* artist, char* name, std::size_t size)
{
    std::string folder;
    for (const char* c = artist; *c != '\0'; ++c)
        folder += IsRefused(static_cast<unsigned char>(*c)) ? '_' : *c;
    DropTrailingDotsAndSpaces(folder);

    std::size_t device = DeviceWordLength(folder.c_str());
    if (device > 0)
        folder.insert(device, 1, '_');
    // The cut comes after the mark, so the mark counts; what it leaves still
    // begins with the marked word, so it never becomes a device name again.
    CutTo(folder, size - 1);
    DropTrailingDotsAndSpaces(folder);
    std::memcpy(name, folder.c_str(), folder.size() + 1);
}

bool WindowsHoldsName(const char* name)
{
    char made[kFolderNameLimit + 1];
    ArtistFolderName(name, made, sizeof made);
    return std::strcmp(made, name) == 0;
}
