#include "music_files.h"

#include <cctype>
#include <cstring>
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
    std::string extension;
    for (const char* c = dot + 1; *c; ++c)
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const char* known : kMusicExtensions) {
        if (extension == known)
            return true;
    }
    return false;
}
