#include "artist_folder.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "utf8.h"

namespace {

bool IsRefused(unsigned char c)
{
    return c < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithWord(const char* name, const char* word)
{
    for (; *word != '\0'; ++name, ++word) {
        if (Upper(*name) != *word)
            return false;
    }
    return true;
}

// The bytes of a port number after COM or LPT: a digit, or a superscript 1, 2
// or 3 as Windows-1252 (one byte) or UTF-8 (two); 0 when there is none.
std::size_t PortNumberLength(const char* text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    auto isSuperscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (bytes[0] >= '0' && bytes[0] <= '9')
        return 1;
    if (isSuperscript(bytes[0]))
        return 1;
    if (bytes[0] == 0xC2 && isSuperscript(bytes[1]))
        return 2;
    return 0;
}

// The length of the device word that `name` begins with, when the name is a
// device name (the word alone or before a dot, spaces after it ignored); 0
// otherwise.
std::size_t DeviceWordLength(const char* name)
{
    std::size_t length = 0;
    for (const char* word : { "CON", "PRN", "AUX", "NUL" }) {
        if (StartsWithWord(name, word))
            length = 3;
    }
    for (const char* word : { "COM", "LPT" }) {
        std::size_t number = StartsWithWord(name, word) ? PortNumberLength(name + 3) : 0;
        if (number > 0)
            length = 3 + number;
    }
    if (length == 0)
        return 0;
    const char* rest = name + length;
    while (*rest == ' ')
        ++rest;
    return *rest == '\0' || *rest == '.' ? length : 0;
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

bool IsDeviceName(const char* name)
{
    return DeviceWordLength(name) > 0;
}

bool WindowsHoldsName(const char* name)
{
    char made[kFolderNameLimit + 1];
    ArtistFolderName(name, made, sizeof made);
    return std::strcmp(made, name) == 0;
}
