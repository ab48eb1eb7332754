/*
 * Cuts the artist out of an ID3v1 tag, reached by path, through an open file or in memory. The
 * last two take the 128-byte block whole through ParseTagBlock, while the path route reads it
 * piece by piece; all end in ParseArtistField. Each zeroes its output, so a failure or a missing
 * tag shows only as empty text.
 */
#include "id3v1.h"

#include <cstring>

#include "platform.h"

namespace {

constexpr int kTitleFieldSize = 30;
constexpr int kArtistFieldOffset = 3 + kTitleFieldSize;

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
    // Runs after the cut at the zero byte, so "Abba  " (6) shrinks to 4, and a field of spaces
    // alone to 0.
    while (length > 0 && field[length - 1] == ' ')
        --length;
    std::memcpy(artist, field, length);
    // `length` is at most 30 of 31 bytes, so this always writes the terminator; callers can copy
    // the whole array.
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

    // Opened so that it can never block (a FIFO or device is refused).
    FileHandle file = kNoFile;
    if (OpenToRead(path, file) != OpenResult::kOpened)
        return;
    char marker[3];
    char title[kTitleFieldSize];
    char field[kArtistFieldSize];
    FileStamp stamp;
    // The size test comes first because the unsigned subtraction would wrap on a shorter file. The
    // title is read only to move on to the artist field.
    if (SizeAndTimesOfFile(file, stamp) && stamp.size >= static_cast<std::uint64_t>(kId3v1TagSize)
        && SeekFile(file, stamp.size - kId3v1TagSize) && ReadExactly(file, marker, sizeof marker)
        && std::memcmp(marker, "TAG", 3) == 0 && ReadExactly(file, title, sizeof title)
        && ReadExactly(file, field, sizeof field))
        ParseArtistField(field, artist);
    CloseFile(file);
}

void ReadArtistOfFile(FileHandle file, const FileStamp& stamp, const char*, char* artist,
                      std::size_t size)
{
    char block[kId3v1TagSize];
    char found[kArtistTextSize] = {};
    if (stamp.size >= static_cast<std::uint64_t>(kId3v1TagSize)
        && ReadFromFileAt(file, stamp.size - kId3v1TagSize, block, sizeof block) == kId3v1TagSize)
        ParseTagBlock(block, found);
    std::memset(artist, 0, size);
    // With `size` 31 this copies 30 bytes, and the zero set above stays as terminator.
    std::memcpy(artist, found, size - 1 < sizeof found ? size - 1 : sizeof found);
}

void ReadId3v1Fields(const char* path, TagFields& tags)
{
    std::memset(&tags, 0, sizeof tags);
    char artist[kArtistTextSize];
    ReadArtist(path, artist);
    std::memcpy(tags.artist, artist, sizeof artist);
}

// 128 bytes, read at once: nothing for a stop to cut short.
void ReadId3v1FieldsOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                           const std::atomic<bool>*, TagFields& tags)
{
    std::memset(&tags, 0, sizeof tags);
    ReadArtistOfFile(file, stamp, path, tags.artist, kArtistTextSize);
}

void ReadId3v1FieldsFromMemory(const char* data, std::size_t length, const char*, TagFields& tags)
{
    std::memset(&tags, 0, sizeof tags);
    // For 200 bytes the block starts at 72; shorter data than a block leaves the fields zeroed.
    if (length >= static_cast<std::size_t>(kId3v1TagSize))
        ParseTagBlock(data + length - kId3v1TagSize, tags.artist);
}
