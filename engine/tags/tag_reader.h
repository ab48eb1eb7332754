// The tags of a music file, the richest first, through TagLib; only the
// Linux build has it. Tags are tried in this order: ID3v2 or the format's own
// (Vorbis comments in FLAC, Ogg Vorbis and Opus; MP4 atoms; ASF attributes;
// RIFF INFO), then APE. When none of them names an artist, the file's ID3v1
// tag is read exactly as ReadArtist reads it, so such a file goes into the
// folder the Windows program gives it. A file TagLib cannot parse is read
// for its ID3v1 tag alone.
//
// Of several values in one field the first is taken. TagLib's text is
// Unicode and is written as UTF-8, put in one form (unicode_text.h) and then
// cut at a character to fit; so is an ID3v1 artist that is UTF-8.
//
// The type of a file is taken from its extension where TagLib knows it, and
// from its content where that names no artist. A file whose first header
// claims more bytes than the file has (TagClaimsMoreThanFile) is read for
// its ID3v1 tag alone; one whose ID3v2 tag does is read without that tag.
// An MPEG file is read near its ends alone (tag_bytes.h), so no file costs
// more than a few MiB of reading.
//
// Only a regular file is read: the file is opened without blocking and
// checked before TagLib sees it, so a FIFO or a device put in a queued
// file's place gives empty text instead of a wait. Audio properties are not
// read. Nothing stays open. Different files may be read at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "folder_layout.h"
#include "platform.h"

// Matches the sort job's TagReader: the artist, the album artist (ID3v2
// TPE2, ALBUMARTIST, ALBUM ARTIST, ALBUM_ARTIST, MP4 aART, WM/AlbumArtist,
// APE "Album Artist"), the album, the year, the genre (one genre by its
// name, genre_name.h) and the compilation flag (TCMP, COMPILATION, cpil,
// WM/IsCompilation), each from the richest tag that has it.
void ReadTagFields(const char* path, TagFields& fields);

// Both match the sort job's ArtistReader: the artist, and AlbumArtistOf.
void ReadTagArtist(const char* path, char* artist, std::size_t size);
void ReadTagAlbumArtist(const char* path, char* artist, std::size_t size);

// The ID3v1 artist alone, as the Windows program reads it on a Western
// system: its bytes read as Windows-1252 whatever they are, even when they
// happen to be UTF-8, so both builds give the same tree.
void ReadWindowsId3v1Fields(const char* path, TagFields& fields);

// The same two from the open regular file `file` (`stamp` its stamp, `path`
// its name, for its type), left open at its start: match the sort job's
// TagReaderOfFile. A file too large to be read whole at once is read in
// parts, and a raised `stopRequest` makes every later part read empty, so
// TagLib's parse ends at its next read: the fields are then only what was
// read before the stop (the job leaves such a file where it is).
void ReadTagFieldsOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                         const std::atomic<bool>* stopRequest, TagFields& fields);
void ReadWindowsId3v1FieldsOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                                  const std::atomic<bool>* stopRequest, TagFields& fields);

// ReadTagFields from `length` bytes in memory as a whole file called `name`,
// which parses as a file's read does after its open: the job's reader of a
// small file read whole (TagReaderOfBytes), and the fuzz target's way in.
// ReadWindowsId3v1Fields the same way.
void ReadTagFieldsFromMemory(const char* data, std::size_t length, const char* name,
                             TagFields& fields);
void ReadWindowsId3v1FieldsFromMemory(const char* data, std::size_t length, const char* name,
                                      TagFields& fields);

// The same with every file parsed by TagLib as its name and content say,
// none of it skipped for what its bytes already show (an MPEG file without
// "ID3" or "APETAGEX" anywhere in it holds no tag but ID3v1, which TagLib
// would search byte by byte to its end; a file on disk too large to be read
// whole is searched for the two in large blocks instead): the tests and the
// fuzz target check that both give the same fields.
void ReadTagFieldsFromMemoryInFull(const char* data, std::size_t length, const char* name,
                                   TagFields& fields);

// Whether a file's first bytes (`head`, `length` of them) hold a header
// that claims more bytes than the whole file (`fileSize`) has, or more than
// it holds itself: an ASF header object (which must be all in `head`) or
// one of its objects, an extended content description that counts more
// attributes than it holds among them; an MP4 file's first box. Such a file
// is read for its ID3v1 tag alone. (An ID3v2 tag that claims more than its
// file is skipped instead, and the file's APE and ID3v1 tags are read.)
bool TagClaimsMoreThanFile(const unsigned char* head, std::size_t length, std::uint64_t fileSize);

// What a read of a file's tags asked of it: the bytes read, by the reader
// and by TagLib through the reader's stream, and the reads. The tests bound
// it for files built to cost TagLib long.
struct TagReadCost {
    std::uint64_t bytes = 0;
    std::uint64_t reads = 0;
};

// ReadTagFields, adding what it read to `cost`.
void ReadTagFieldsCounted(const char* path, TagFields& fields, TagReadCost& cost);
