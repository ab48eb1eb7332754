#include "id3v1.h"

#include <cstring>
#include <fstream>

namespace {

constexpr int kTitleFieldSize = 30;
constexpr int kArtistFieldOffset = 3 + kTitleFieldSize;

} // namespace

void ParseArtistField(const char field[kArtistFieldSize], char artist[kArtistTextSize])
{
    int length = 0;
    while (length < kArtistFieldSize && field[length] != '\0')
        ++length;
    // Runs after the cut at the zero byte, so spaces before it go too; a field of nothing but
    // spaces gives empty text.
    while (length > 0 && field[length - 1] == ' ')
        --length;
    std::memcpy(artist, field, length);
    std::memset(artist + length, 0, kArtistTextSize - length);
}

void ParseTagBlock(const char block[kId3v1TagSize], char artist[kArtistTextSize])
{
    if (std::memcmp(block, "TAG", 3) != 0) {
        std::memset(artist, 0, kArtistTextSize);
        return;
    }
    ParseArtistField(block + kArtistFieldOffset, artist);
}

void ReadArtist(const char* path, char artist[kArtistTextSize])
{
    std::memset(artist, 0, kArtistTextSize);

    // A stream buffer as large as the tag serves the three reads from a
    // single read of the file, and keeps a tag read from pulling in more.
    char streamBuffer[kId3v1TagSize];
    std::ifstream file;
    file.rdbuf()->pubsetbuf(streamBuffer, sizeof streamBuffer);
    file.open(path, std::ios::binary);
    if (!file)
        return;
    if (!file.seekg(-kId3v1TagSize, std::ios::end))
        return;

    char marker[3];
    char title[kTitleFieldSize];
    char field[kArtistFieldSize];
    if (!file.read(marker, sizeof marker) || std::memcmp(marker, "TAG", 3) != 0)
        return;
    if (!file.read(title, sizeof title) || !file.read(field, sizeof field))
        return;
    ParseArtistField(field, artist);
}
