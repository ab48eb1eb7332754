// The artist of a music file from its richest tag, through TagLib; only the
// Linux build has it. Tags are tried in this order: ID3v2 or the format's own
// (Vorbis comments in FLAC, Ogg Vorbis and Opus; MP4 atoms; ASF attributes;
// RIFF INFO), then APE. When none of them names an artist, the file's ID3v1
// tag is read exactly as ReadArtist reads it, so such a file goes into the
// folder the Windows program gives it. A file TagLib cannot parse is read
// for its ID3v1 tag alone.
//
// Of several values in one field the first is taken. TagLib's text is
// Unicode and is written as UTF-8, cut at a character to fit `size`.
//
// The type of a file is taken from its extension where TagLib knows it, and
// from its content otherwise. A file whose first tag or header claims more
// bytes than the file has counts as untagged and is not parsed.
//
// Only a regular file is read: the file is opened without blocking and
// checked before TagLib sees it, so a FIFO or a device put in a queued
// file's place gives empty text instead of a wait. Audio properties are not
// read. Nothing stays open. Different files may be read at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

// Both match the sort job's ArtistReader.
void ReadTagArtist(const char* path, char* artist, std::size_t size);

// The album artist (ID3v2 TPE2, ALBUMARTIST, MP4 aART, WM/AlbumArtist, APE
// "Album Artist") where a tag has one, so a compilation stays in one folder;
// else as ReadTagArtist.
void ReadTagAlbumArtist(const char* path, char* artist, std::size_t size);

// The same from the open regular file `file` (`stamp` its stamp, `path` its
// name, for its type); the file stays open. Match the sort job's
// ArtistOfFileReader.
void ReadTagArtistOfFile(FileHandle file, const FileStamp& stamp, const char* path, char* artist,
                         std::size_t size);
void ReadTagAlbumArtistOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                              char* artist, std::size_t size);

// The same from `length` bytes in memory as a whole file called `name`: the
// fuzz target's way in, which parses as a file's read does after its open.
void ReadTagArtistFromMemory(const char* data, std::size_t length, const char* name,
                             bool albumArtist, char* artist, std::size_t size);

// Whether a file's first bytes (`head`, `length` of them) hold a tag or
// header that claims more bytes than the whole file (`fileSize`) has: an
// ID3v2 tag, an ASF header object, an MP4 file's first box. Such a file
// counts as untagged.
bool TagClaimsMoreThanFile(const unsigned char* head, std::size_t length, std::uint64_t fileSize);
