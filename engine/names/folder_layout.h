// The folders a file goes into below the output folder: one level, the
// artist, by default and in the Windows program; on the command line a
// layout of several levels ("{albumartist}/{year} - {album}/{disc}"). Each
// level is text with fields of the file's tags in it, through the
// folder-name rule (artist_folder.h) on its own; a level with nothing left
// is left out, so a file without tags goes into the output folder itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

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

enum class LayoutField { kArtist, kAlbumArtist, kAlbum, kYear, kGenre, kDisc, kTrack, kTitle };

// The fields a layout may name, in the order --help, the manual and the
// completion list them: the one list of them that the parser, its message
// and the help text read.
struct LayoutFieldName {
    const char* name;      // as written in a layout, braces and all: "{album}"
    LayoutField field;
    const char* meaning;   // a short line for the help text
};
extern const LayoutFieldName kLayoutFields[];
extern const std::size_t kLayoutFieldCount;

constexpr int kMostLevels = 8;
constexpr std::size_t kLevelTextSize = 128;   // a level's template with its terminator

// Levels of text with fields in it ("{year} - {album}"), kept as written;
// ParseLayout has checked every one.
struct FolderLayout {
    int levels = 1;
    char level[kMostLevels][kLevelTextSize] = { "{artist}" };
};

// Reads a layout: levels separated by '/', each text with fields of
// kLayoutFields in it, or text alone ("Music/{artist}"). False, with why
// in `problem`, for an unknown field, a brace without its partner, an
// empty level, a level longer than kLevelTextSize - 1 bytes or more than
// kMostLevels levels.
bool ParseLayout(const char* text, FolderLayout& layout, std::string* problem = nullptr);

// Whether some level of `layout` names `field`.
bool LayoutNames(const FolderLayout& layout, LayoutField field);

// The text of one field; `albumArtist` makes {artist} the album artist.
// {disc} is "Disc N" only for an album of more than one disc (a total above
// 1, or a disc number above 1); {track} has two digits at least ("07").
std::string FieldText(const TagFields& tags, LayoutField field, bool albumArtist);

// The text of one level (`level` a template ParseLayout took) before the
// folder-name rule: each field's text in its place; where a field is empty,
// a bracket pair around it alone goes, as does a separator (" - ", ", ",
// " ") it leaves doubled or at either end of the level. `fieldEmpty`, when
// given, says whether any field of the level was empty.
std::string LevelText(const TagFields& tags, const char* level, bool albumArtist,
                      bool* fieldEmpty = nullptr);

// A level's text as a name: in this platform's bytes, then through the
// folder-name rule (ArtistFolderName, `size` bytes of room). False when its
// bytes would not fit a path text.
bool LevelName(const std::string& text, char* name, std::size_t size);

// The folder path below the output folder, in this platform's names: each
// level's text through the folder-name rule and into this platform's bytes,
// the levels that are left joined by the platform's separator. Empty when
// no level is left. False when it would not fit `size`.
bool LayoutFolder(const TagFields& tags, const FolderLayout& layout, bool albumArtist,
                  char* folder, std::size_t size);
