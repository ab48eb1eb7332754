// A playlist's text and its rewrite after a job moved or copied the files
// it names: pure, over the playlist's bytes, so the table of tests can
// hammer it; playlist_files.h reads and writes the files.
//
// .m3u and .m3u8: every line that is not empty and does not begin with '#'
// is an entry. .pls: the value of every FileN= line. An entry is a path
// relative to the playlist's folder, an absolute path, a file:// URL (empty
// or "localhost" host, %XX escapes), or something else (a stream URL),
// which is never touched. Paths are bytes: .m3u and .pls as they are
// (Latin-1, UTF-8, whatever the file names are), .m3u8 UTF-8.
#pragma once

#include <string>

enum class PlaylistFormat { kM3u, kM3u8, kPls };

// By the name's extension, in any case; false for a file that is no playlist.
bool PlaylistFormatOf(const std::string& path, PlaylistFormat& format);

// Where the file an entry led to before the job is now. `before` is an
// absolute path, "." and ".." levels taken away as the text says (links are
// not followed). True with `now` set (the same path for a file the job did
// not touch) when a file was there before the job; false when none was, and
// the entry stays as it is.
using PlaceOfFile = bool (*)(void* context, const std::string& before, std::string& now);

struct PlaylistRewrite {
    std::string bytes;               // the playlist as it is to be written
    int entries = 0;                 // entries whose text changed
    const char* failure = nullptr;   // set: some entry cannot be written, nothing is to be written
};

// The playlist `bytes` of `format`, which lay in `oldFolder` and now lies in
// `newFolder` (absolute, ending in '/'), rewritten so that every entry that
// led to a file leads to it where it is now: relative entries relative to
// `newFolder`, absolute ones absolute, URLs URLs. Every other byte (comments,
// #EXTINF lines, line ends, a byte order mark, entries left as they are)
// stays as it was.
PlaylistRewrite RewritePlaylist(const std::string& bytes, PlaylistFormat format,
                                const std::string& oldFolder, const std::string& newFolder,
                                PlaceOfFile placeOf, void* context);

// `path` (absolute) with empty and "." levels dropped and each ".." taking
// the level before it away; "/" at least.
std::string NormalPath(const std::string& path);

// The path from the folder `from` (absolute, normal) to `to` (absolute,
// normal), through ".." where it must climb.
std::string RelativePath(const std::string& from, const std::string& to);

// Whether the file at `a` has the bytes of the file at `b` (absolute paths).
using SameFile = bool (*)(void* context, const std::string& a, const std::string& b);

// Whether `filed`, a playlist in `filedFolder`, is `source` (in
// `sourceFolder`) as RewritePlaylist leaves it for the files filed: every
// byte the same but entries, each of which leads to a file with the bytes
// of the one the source's entry leads to. A copy job run again so knows the
// playlist it rewrote for the copies it filed for one already there.
bool IsRewriteOf(const std::string& source, const std::string& sourceFolder, const std::string& filed,
                 const std::string& filedFolder, PlaylistFormat format, SameFile sameFile, void* context);
