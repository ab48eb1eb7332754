// Playlists that follow their music: after a job has filed its files, each
// .m3u, .m3u8 and .pls it filed (in a move, also each left below the input
// folder) whose entries lead to files the job moved or copied is rewritten
// so that every entry that played before plays after (playlist_text.h says
// how an entry is rewritten). A move rewrites the playlist where it is now;
// a copy rewrites its own copy, never the source.
//
// A rewrite never leaves half a playlist under its name: the new bytes go
// into the job's own hidden file beside it, reach the disk, and only then
// take the name in one rename. Before that rename the log holds the old
// bytes on disk (the undo gives them back). A playlist that is a link, or is
// reached through one, cannot be read, is larger than kLargestPlaylist,
// changed since the job filed it or while it was rewritten, or has an entry
// its encoding cannot hold, is left as it is, and the front end is told why.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

constexpr std::uint64_t kLargestPlaylist = 16 * 1024 * 1024;

// A file the job filed (or, in a dry run, would file), as its report said.
struct FiledFile {
    std::string source;
    std::string destination;
    int index = -1;              // its place in the queue
    bool alreadyThere = false;   // a copy's destination held its bytes already: not the job's file
    bool havePlaced = false;     // `placed` is the file at its destination as the job left it
    FileStamp placed;
};

// What the log keeps of one rewrite, before its rename.
struct PlaylistRecord {
    const std::string& path;       // the playlist rewritten, where it is now
    const std::string& oldBytes;
    FileStamp before;              // the playlist as it was read
    FileStamp after;               // the rewritten one, as it takes the name
};

struct PlaylistStep {
    std::string inputFolder;     // ends in '/'
    std::string outputFolder;    // ends in '/'
    bool move = false;
    bool dryRun = false;         // say what would be rewritten, write nothing
    const std::vector<FiledFile>* filed = nullptr;   // in any order
    const std::atomic<bool>* stopRequest = nullptr;  // checked before each playlist
    // The record on disk in the log; false: it could not be, the playlist
    // stays. Null: the job keeps no log.
    bool (*logAhead)(void* context, const PlaylistRecord& record) = nullptr;
    // A playlist rewritten (in a dry run: one that would be), with the
    // number of its entries that changed.
    void (*onRewritten)(void* context, const std::string& path, int entries) = nullptr;
    // A playlist left as it is that needed a rewrite, or could not be
    // read to tell; `systemReason` may be empty.
    void (*onLeft)(void* context, const std::string& path, const char* reason,
                   const std::string& systemReason) = nullptr;
    void* context = nullptr;
};

// Rewrites the job's playlists, in the order of the queue, then those left
// below the input folder in name order.
void RewritePlaylists(const PlaylistStep& step);

// Whether the file at `destination` is the playlist `source` as a copy job
// rewrote it for its filed copies (playlist_text.h IsRewriteOf), so a copy
// run again finds it already there.
bool IsFiledPlaylist(const char* source, const char* destination);

// Reasons a playlist is left as it is, in the summary's words.
extern const char kPlaylistChanged[];

// Reads the whole playlist `path`, a file below the folder `folders` holds
// (OpenOutputFolders), reached with no link followed: its bytes, its stamp
// and its permissions. The reason it cannot be read, or null.
const char* ReadPlaylist(OutputFolders& folders, const std::string& path, std::string& bytes,
                         FileStamp& stamp, unsigned& mode, int& error);

// Puts `bytes` under the name `path` (read as ReadPlaylist read it, with
// the stamp `expected`) in one rename, from a hidden file beside it that is
// on disk first, with the permissions `mode` and, when `modifiedNs` is not
// negative, that modification time. `beforeName` (when given) is told the
// stamp the new file will have, and may refuse. The reason it stays as it
// was, or null; `written` is then the new file's stamp.
const char* ReplacePlaylist(OutputFolders& folders, const std::string& path, const std::string& bytes,
                            const FileStamp& expected, unsigned mode, std::int64_t modifiedNs,
                            bool (*beforeName)(void* context, const FileStamp& written), void* context,
                            FileStamp& written, int& error);
