// Feeds arbitrary bytes to the tag reader, as the end of a file, and checks
// what becomes of the artist: at most 30 bytes, and a folder name that stays
// one level directly below the output folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "artist_folder.h"
#include "id3v1.h"
#include "platform.h"

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

void CheckFolderName(const char* name, bool isNative)
{
    std::size_t length = std::strlen(name);
    Check(std::strpbrk(name, "/\\:") == nullptr, "folder name holds a separator or colon");
    if (length == 0)
        return;
    Check(name[length - 1] != '.' && name[length - 1] != ' ', "folder name ends in a dot or space");
    Check(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0, "folder name is a dot name");
    if (!isNative)
        Check(length <= static_cast<std::size_t>(kArtistFieldSize), "folder name longer than the field");
}

const std::string& ScratchFile()
{
    static const std::string path = "/tmp/vellorin-fuzz-" + std::to_string(getpid()) + ".mp3";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The bytes as a whole file: the reader finds its tag in the last 128.
    std::FILE* file = std::fopen(ScratchFile().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    char artist[kArtistTextSize];
    std::memset(artist, 'x', sizeof artist);
    ReadArtist(ScratchFile().c_str(), artist);
    Check(std::memchr(artist, '\0', sizeof artist) != nullptr, "artist text not terminated");
    Check(std::strlen(artist) <= static_cast<std::size_t>(kArtistFieldSize), "artist longer than 30 bytes");
    if (size < 128 || std::memcmp(data + size - 128, "TAG", 3) != 0)
        Check(artist[0] == '\0', "artist read without a tag");

    char name[kArtistTextSize];
    ArtistFolderName(artist, name);
    CheckFolderName(name, false);

    char native[128];
    if (NativeFolderName(name, native, sizeof native))
        CheckFolderName(native, true);
    return 0;
}
