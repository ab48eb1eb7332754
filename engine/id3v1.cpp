#include "id3v1.h"

#include <cstring>

#include "platform.h"

namespace {

constexpr int kTagSize = 128;
constexpr int kTitleFieldSize = 30;

bool ReadExactly(FileHandle file, char* buffer, std::size_t length)
{
    return ReadFromFile(file, buffer, length) == static_cast<long>(length);
}

} // namespace

void ParseArtistField(const char field[kArtistFieldSize], char artist[kArtistTextSize])
{
    int length = 0;
    while (length < kArtistFieldSize && field[length] != '\0')
        ++length;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    std::memcpy(artist, field, length);
    std::memset(artist + length, 0, kArtistTextSize - length);
}

void ReadArtist(const char* path, char artist[kArtistTextSize])
{
    std::memset(artist, 0, kArtistTextSize);

    // Opened so that it can never block (a FIFO or device is refused).
    FileHandle file = kNoFile;
    if (OpenToRead(path, file) != OpenResult::kOpened)
        return;
    char marker[3];
    char title[kTitleFieldSize];
    char field[kArtistFieldSize];
    FileStamp stamp;
    if (StampOfFile(file, stamp) && stamp.size >= static_cast<std::uint64_t>(kTagSize)
        && SeekFile(file, stamp.size - kTagSize) && ReadExactly(file, marker, sizeof marker)
        && std::memcmp(marker, "TAG", 3) == 0 && ReadExactly(file, title, sizeof title)
        && ReadExactly(file, field, sizeof field))
        ParseArtistField(field, artist);
    CloseFile(file);
}
