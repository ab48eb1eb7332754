/*
 * Classifies files and folders by the text of their names, without touching the disk. A file is
 * music by what follows its last dot, looked up in one table. A folder is told by its leading
 * word, and then by what comes after it: a number for a disc, nothing at all for artwork.
 */
#include "music_files.h"

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>

// Every format TagLib reads, and the other common ones a collection holds
// (DSD, TAK), so none is left out without a word.
const char* const kMusicExtensions[] = {
    "mp3", "mp2", "mp1", "flac", "ogg", "oga", "opus", "spx", "m4a", "m4b", "m4p", "m4r",
    "mp4", "aac", "3g2", "wma", "asf", "wav", "aif", "aiff", "aifc", "ape", "wv", "mpc",
    "mpp", "mp+", "tta", "tak", "ofr", "dsf", "dff", "mod", "s3m", "it", "xm",
};
const std::size_t kMusicExtensionCount = sizeof kMusicExtensions / sizeof kMusicExtensions[0];

bool IsMusicFile(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    // "Song.Live.MP3" gives "mp3"; a name ending in a dot gives an empty extension, which matches
    // no entry.
    std::string extension;
    for (const char* c = dot + 1; *c; ++c)
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const char* known : kMusicExtensions) {
        if (extension == known)
            return true;
    }
    return false;
}

namespace {

// The length of `word` where `name` starts with it, in any ASCII case; 0
// where it does not.
std::size_t StartsWithWord(const char* name, const char* word)
{
    // `word` must be in lower case, as only the name is folded. A shorter name fails at its zero
    // byte, so nothing beyond it is read.
    std::size_t length = std::strlen(word);
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != word[i])
            return 0;
    }
    return length;
}

// Bytes from 0x80 up never count, whatever the locale says, so a UTF-8 letter straight after a
// disc number does not spoil it.
bool IsAsciiAlnum(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80;
}

} // namespace

int DiscFolderNumber(const char* name)
{
    std::size_t at = 0;
    for (const char* word : { "disc", "disk", "cd" }) {
        if ((at = StartsWithWord(name, word)) > 0)
            break;
    }
    if (at == 0)
        return 0;
    while (name[at] == ' ' || name[at] == '_' || name[at] == '-')
        ++at;
    int number = 0;
    std::size_t digits = 0;
    for (; name[at] >= '0' && name[at] <= '9'; ++at, ++digits)
        number = number * 10 + (name[at] - '0');
    const int kMostDigits = 3;
    // "CD 02" gives 2; "CD2024" has too many digits and "CD1a" a letter straight after, so both
    // give 0.
    if (digits == 0 || digits > kMostDigits || IsAsciiAlnum(name[at]))
        return 0;
    return number;
}

bool IsArtworkFolder(const char* name)
{
    for (const char* word : { "scans", "artwork", "covers", "booklet", "art" }) {
        std::size_t length = StartsWithWord(name, word);
        // The word must be the whole name: "Artist" starts with "art" but is refused.
        if (length > 0 && name[length] == '\0')
            return true;
    }
    return false;
}
