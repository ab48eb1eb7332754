// The artist of a file's ID3v1 tag: the 128-byte block at the end of a file
// that starts with "TAG"; the artist is its 30-byte field at offset 33.
#pragma once

#include <atomic>
#include <cstddef>

#include "folder_layout.h"
#include "platform.h"

constexpr int kArtistFieldSize = 30;
constexpr int kArtistTextSize = kArtistFieldSize + 1;
constexpr int kId3v1TagSize = 128;

// Turns the raw 30-byte artist field into the artist text: cut at the first
// zero byte, trailing spaces removed, every other byte kept as it is.
// `artist` receives at most 30 characters and a terminator.
void ParseArtistField(const char field[kArtistFieldSize], char artist[kArtistTextSize]);

// The artist text of `block`, a file's last 128 bytes: empty unless they
// begin with "TAG", else the artist field as ParseArtistField makes it.
void ParseTagBlock(const char block[kId3v1TagSize], char artist[kArtistTextSize]);

// Reads the artist of the file at `path`. Empty text when the file cannot be
// opened, is shorter than 128 bytes or has no tag. One seek and three reads
// (3, 30 and 30 bytes); the file is closed before the call returns. A file
// that is not a regular file is not read, and opening never blocks.
void ReadArtist(const char* path, char artist[kArtistTextSize]);

// Reads the artist of the open file `file` (`stamp` is its stamp) by one
// read of its last 128 bytes at their place; `path` is not used. The same
// text as ReadArtist; matches the sort job's ArtistOfFileReader.
void ReadArtistOfFile(FileHandle file, const FileStamp& stamp, const char* path, char* artist,
                      std::size_t size);

// The ID3v1 reader behind TagReader: the artist alone, its bytes as they are.
void ReadId3v1Fields(const char* path, TagFields& tags);

// ... and as TagReaderOfFile (128 bytes, read at once: nothing for a stop
// to cut short) and TagReaderOfBytes.
void ReadId3v1FieldsOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                           const std::atomic<bool>* stopRequest, TagFields& tags);
void ReadId3v1FieldsFromMemory(const char* data, std::size_t length, const char* name,
                               TagFields& tags);
