// The folders a file goes into below the output folder: one level, the
// artist, by default and in the Windows program; on the command line a
// layout of several levels ("{albumartist}/{album}"). Each level is a field
// of the file's tags through the folder-name rule (artist_folder.h) on its
// own; a level with nothing left is left out, so a file without tags goes
// into the output folder itself.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform.h"

constexpr std::size_t kTagTextSize = 256;   // a tag field's text with its terminator

// What a file's tags say, as its folders use it: zero-terminated texts,
// empty where the tags have no such field, and numbers, 0 where they have
// none (the ID3v1 readers give only the artist).
struct TagFields {
    char artist[kTagTextSize];
    char albumArtist[kTagTextSize];
    char album[kTagTextSize];
    char year[kTagTextSize];
    char genre[kTagTextSize];
    char title[kTagTextSize];
    bool compilation;   // flagged as a compilation (TCMP, COMPILATION, cpil)
    int track;          // the track number, 1 and up ("3" of "3/12")
    int disc;           // the disc number, 1 and up ("1" of "1/2")
    int discTotal;      // how many discs the album has ("2" of "1/2", DISCTOTAL)
};

// Fills `tags` for the file at `path`; every field empty when there are none.
using TagReader = void (*)(const char* path, TagFields& tags);

// The same from the open regular file `file` (`stamp` its stamp, `path` its
// name), which stays open: the job then opens each file once, for its tags
// and its copy. A reader that may take long gives up once `stopRequest`
// (stop_request.h) is raised; the job then leaves the file where it is,
// whatever the fields say.
using TagReaderOfFile = void (*)(FileHandle file, const FileStamp& stamp, const char* path,
                                 const std::atomic<bool>* stopRequest, TagFields& tags);

// The same from a whole file in memory (`length` bytes; `name` its name):
// a small file is read once, for its tags and its copy.
using TagReaderOfBytes = void (*)(const char* data, std::size_t length, const char* name,
                                  TagFields& tags);

// The album artist where a tag names one; else "Various Artists" for a file
// flagged as a compilation; else the artist.
const char* AlbumArtistOf(const TagFields& tags);

enum class LayoutField { kArtist, kAlbumArtist, kAlbum, kYear, kGenre };

constexpr int kMostLevels = 8;

struct FolderLayout {
    int levels = 1;
    LayoutField fields[kMostLevels] = { LayoutField::kArtist };
};

// Reads a layout: fields from {artist} {albumartist} {album} {year} {genre},
// one a level, levels separated by '/'. False for anything else (text
// around a field, an empty level, more than kMostLevels levels).
bool ParseLayout(const char* text, FolderLayout& layout);

// The text of one level; `albumArtist` makes {artist} the album artist.
const char* LevelText(const TagFields& tags, LayoutField field, bool albumArtist);

// The folder path below the output folder, in this platform's names: each
// level's text through the folder-name rule and into this platform's bytes,
// the levels that are left joined by the platform's separator. Empty when
// no level is left. False when it would not fit `size`.
bool LayoutFolder(const TagFields& tags, const FolderLayout& layout, bool albumArtist,
                  char* folder, std::size_t size);
