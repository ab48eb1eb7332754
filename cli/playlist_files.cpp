/*
 * Rewrites playlists after a job so that their entries lead to where the files went, and can tell
 * later whether a file is such a rewrite. RewritePlaylists maps sources to destinations,
 * CandidatesOf picks the playlists, and RewriteOne takes each through ReadPlaylist,
 * RewritePlaylist and ReplacePlaylist. The new bytes go to a temporary file that is synced and
 * logged before it takes the playlist's name, so a failure before that leaves the old playlist in
 * place. Stamps are compared on the way, so that a file changed meanwhile is left alone.
 * ReadPlaylist and ReplacePlaylist return a constant text as the reason for a failure, and null
 * for success.
 */
#include "playlist_files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "playlist_text.h"
#include "stop_request.h"

const char kPlaylistChanged[] = "changed during the job";

namespace {

const char kIsLink[] = "it is a link";
const char kThroughLink[] = "reached through a link";
const char kUnreadable[] = "could not be read";
const char kTooLarge[] = "larger than 16 MiB";
const char kNotWritten[] = "could not be written";
const char kNotLogged[] = "the log could not be written";

// The final slash stays: '/a/b.m3u' gives '/a/'. Without a slash rfind returns npos, npos + 1 is 0
// and the whole path is cut to nothing.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// A playlist the step looks at: read from `readFrom` (a dry run's filed one
// still at its source), rewritten at `path`, below `root`.
struct Candidate {
    std::string readFrom;
    std::string path;
    std::string oldFolder;
    std::string newFolder;
    // RewritePlaylists compares this by address with the step's outputFolder, so it must point at
    // the step's own member and not at a copy.
    const std::string* root;
    const FiledFile* filed;   // null: one left below the input folder
};

struct Places {
    std::map<std::string, std::string> filedTo;   // source -> destination
};

// Callback for RewritePlaylist: a filed file is answered with its destination, even in a dry run
// where nothing is there yet. Another path keeps its place if a regular file exists there, and
// false means that no place is known.
bool PlaceOf(void* context, const std::string& before, std::string& now)
{
    const Places& places = *static_cast<const Places*>(context);
    auto filed = places.filedTo.find(before);
    if (filed != places.filedTo.end()) {
        now = filed->second;
        return true;
    }
    // Followed as a player follows it: a link to a file plays.
    struct stat status;
    if (stat(before.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    now = before;
    return true;
}

// The playlists below `folder` (ending in '/'), in name order, as the scan
// meets files: real folders only, none named with a leading dot. A link
// named as a playlist is told to the step's front end.
void PlaylistsBelow(const PlaylistStep& step, const std::string& folder, std::vector<std::string>& found)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return;
    // Names are collected and the listing closed before going deeper, so the recursion does not
    // hold an open folder for each level.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(listing))
        names.push_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    PlaylistFormat format;
    for (const std::string& name : names) {
        std::string path = folder + name;
        struct stat status;
        // The dot test also drops '.' and '..', which would make the recursion endless. lstat does
        // not follow links, so a linked folder is not entered and a link cannot make a loop.
        if (name[0] == '.' || lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            PlaylistsBelow(step, path + "/", found);
        else if (PlaylistFormatOf(name, format) && S_ISLNK(status.st_mode) && step.onLeft)
            step.onLeft(step.context, path, kIsLink, "");
        else if (PlaylistFormatOf(name, format) && S_ISREG(status.st_mode))
            found.push_back(path);
    }
}

std::vector<Candidate> CandidatesOf(const PlaylistStep& step, const std::vector<const FiledFile*>& filed)
{
    std::vector<Candidate> candidates;
    PlaylistFormat format;
    // Filled with every filed source, including those skipped below. In a dry run of a move the
    // files still lie below the input, and without this a filed playlist would be listed a second
    // time as one left behind.
    std::map<std::string, bool> filedSources;
    for (const FiledFile* file : filed) {
        filedSources[file->source] = true;
        // A copy already there is the user's file, not the job's.
        if (!PlaylistFormatOf(file->source, format) || (!step.move && file->alreadyThere))
            continue;
        candidates.push_back({ step.dryRun ? file->source : file->destination, file->destination,
                               FolderOf(file->source), FolderOf(file->destination), &step.outputFolder,
                               file });
    }
    // A copy leaves the input's files where they were, so the playlists there still lead to them.
    if (!step.move)
        return candidates;
    std::vector<std::string> left;
    PlaylistsBelow(step, step.inputFolder, left);
    for (const std::string& path : left) {
        if (!filedSources.count(path))
            candidates.push_back({ path, path, FolderOf(path), FolderOf(path), &step.inputFolder, nullptr });
    }
    return candidates;
}

struct Ahead {
    const PlaylistStep& step;
    const std::string& path;
    const std::string& oldBytes;
    const FileStamp& before;
};

// Passed as `beforeName` to ReplacePlaylist, so the old bytes and both stamps are logged before
// the new file takes the name. False from the log stops the replacement.
bool LogAhead(void* context, const FileStamp& after)
{
    const Ahead& ahead = *static_cast<const Ahead*>(context);
    return ahead.step.logAhead(ahead.step.context, { ahead.path, ahead.oldBytes, ahead.before, after });
}

void RewriteOne(const PlaylistStep& step, const Candidate& candidate, const Places& places,
                OutputFolders& folders)
{
    std::string bytes;
    FileStamp stamp;
    unsigned mode = 0;
    int error = 0;
    const char* reason = ReadPlaylist(folders, candidate.readFrom, bytes, stamp, mode, error);
    PlaylistFormat format;
    PlaylistFormatOf(candidate.path, format);
    PlaylistRewrite rewrite;
    if (!reason) {
        rewrite = RewritePlaylist(bytes, format, candidate.oldFolder, candidate.newFolder, PlaceOf,
                                  const_cast<Places*>(&places));
        if (rewrite.entries == 0)
            return;
        reason = rewrite.failure;
    }
    // A file edited since the job placed it is the user's now.
    if (!reason && !step.dryRun && candidate.filed && candidate.filed->havePlaced
        && !Unchanged(stamp, candidate.filed->placed))
        reason = kPlaylistChanged;
    if (!reason && !step.dryRun) {
        Ahead ahead = { step, candidate.path, bytes, stamp };
        FileStamp written;
        reason = ReplacePlaylist(folders, candidate.path, rewrite.bytes, stamp, mode, -1,
                                 step.logAhead ? LogAhead : nullptr,
                                 &ahead, written, error);
    }
    std::string systemReason;
    // `error` stays 0 for reasons that are not system errors, such as a changed file, and
    // systemReason is then empty.
    if (reason && error != 0) {
        char text[256];
        DescribeSystemError(error, text, sizeof text);
        systemReason = text;
    }
    if (reason && step.onLeft)
        step.onLeft(step.context, candidate.path, reason, systemReason);
    else if (!reason && step.onRewritten)
        step.onRewritten(step.context, candidate.path, rewrite.entries);
}

} // namespace

const char* ReadPlaylist(OutputFolders& folders, const std::string& path, std::string& bytes,
                         FileStamp& stamp, unsigned& mode, int& error)
{
    error = 0;
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        return kIsLink;
    FileHandle file = kNoFile;
    FileStamp below;
    if (OpenToReadWithStamp(path.c_str(), file, stamp) != OpenResult::kOpened) {
        error = LastSystemError();
        return kUnreadable;
    }
    // The file opened by its path is the one reached from the held folder
    // with no link on the way.
    const char* reason = !StampOfPath(path.c_str(), below, &folders) || !SameIdentity(below, stamp)
                       ? kThroughLink
                       : stamp.size > kLargestPlaylist ? kTooLarge
                       : fstat(static_cast<int>(file), &status) != 0 ? kUnreadable : nullptr;
    mode = status.st_mode & 07777;
    if (!reason) {
        bytes.assign(static_cast<std::size_t>(stamp.size), '\0');
        std::size_t got = 0;
        long read = 1;
        while (got < bytes.size() && (read = ReadFromFile(file, &bytes[got], bytes.size() - got)) > 0)
            got += static_cast<std::size_t>(read);
        char more;
        // The size has to hold to the end. A file stamped with 100 bytes that ends after 60 leaves
        // `got` at 60, and one that grew yields another byte here; both count as changed.
        if (read < 0 || got != bytes.size() || ReadFromFile(file, &more, 1) != 0) {
            error = read < 0 ? LastSystemError() : 0;
            reason = read < 0 ? kUnreadable : kPlaylistChanged;
        }
    }
    CloseFile(file);
    return reason;
}

const char* ReplacePlaylist(OutputFolders& folders, const std::string& path, const std::string& bytes,
                            const FileStamp& expected, unsigned mode, std::int64_t modifiedNs,
                            bool (*beforeName)(void* context, const FileStamp& written), void* context,
                            FileStamp& written, int& error)
{
    error = 0;
    TemporaryFile temporary;
    if (!CreateTemporary(path.c_str(), temporary, &folders)) {
        error = LastSystemError();
        return kNotWritten;
    }
    const char* reason = nullptr;
    // The order counts: the time is set after the write, which would change it, and the stamp is
    // taken last so that it describes the finished file. That stamp goes to the log through
    // beforeName and back to the caller through `written`.
    if (!WriteToFile(temporary.file, bytes.data(), bytes.size())
        || fchmod(static_cast<int>(temporary.file), mode) != 0
        || (modifiedNs >= 0 && !SetModifiedTime(temporary.file, modifiedNs))
        || !SyncFile(temporary.file) || !StampOfFile(temporary.file, written)) {
        error = LastSystemError();
        reason = kNotWritten;
    }
    if (!reason && beforeName && !beforeName(context, written))
        reason = kNotLogged;
    // The last look before the rename: a playlist saved by a player while
    // it was rewritten keeps the player's bytes.
    FileStamp now;
    if (!reason && (!StampOfPath(path.c_str(), now, &folders) || !Unchanged(now, expected)))
        reason = kPlaylistChanged;
    if (!reason && !ReplaceWithTemporary(temporary, path.c_str())) {
        error = LastSystemError();
        reason = kNotWritten;
    }
    if (reason) {
        DiscardTemporary(temporary);
        return reason;
    }
    // The hidden file's permissions while it was hidden are the job's.
    fchmod(static_cast<int>(temporary.file), mode);
    CloseFile(temporary.file);
    // The rename is an entry in the folder, so the folder itself is synced for the new name to
    // survive a power cut.
    SyncFolderOf(path.c_str(), &folders);
    return nullptr;
}

void RewritePlaylists(const PlaylistStep& step)
{
    std::vector<const FiledFile*> filed;
    Places places;
    // The map is complete before the first rewrite, because a playlist may name files that come
    // after it.
    for (const FiledFile& file : *step.filed) {
        filed.push_back(&file);
        places.filedTo[file.source] = file.destination;
    }
    std::sort(filed.begin(), filed.end(),
              [](const FiledFile* a, const FiledFile* b) { return a->index < b->index; });
    OutputFolders output, input;
    bool haveOutput = OpenOutputFolders(step.outputFolder.c_str(), output);
    bool haveInput = OpenOutputFolders(step.inputFolder.c_str(), input);
    for (const Candidate& candidate : CandidatesOf(step, filed)) {
        if (StopRequested(step.stopRequest))
            break;
        // A dry run reads a filed playlist at its source, which lies below the input folder.
        bool inOutput = candidate.root == &step.outputFolder && !step.dryRun;
        if ((inOutput && !haveOutput) || (!inOutput && !haveInput)) {
            if (step.onLeft)
                step.onLeft(step.context, candidate.path, kUnreadable, "");
            continue;
        }
        RewriteOne(step, candidate, places, inOutput ? output : input);
    }
    if (haveOutput)
        CloseOutputFolders(output);
    if (haveInput)
        CloseOutputFolders(input);
}

namespace {

// The whole regular file at `path`, never through a final link, no larger
// than a playlist may be.
bool ReadWholeFile(const char* path, std::uint64_t largest, std::string& bytes)
{
    // O_NONBLOCK keeps open from waiting on a pipe put under this name; S_ISREG then turns it away
    // by the descriptor, not by the path.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    bool read = fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
             && static_cast<std::uint64_t>(status.st_size) <= largest;
    if (read) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        std::size_t got = 0;
        while (read && got < bytes.size()) {
            ssize_t now = ::read(fd, &bytes[got], bytes.size() - got);
            // A read broken off by a signal is repeated. An end before the expected size makes
            // `now` 0 and the result false, so `bytes` is to be used only after true.
            read = now > 0 || (now < 0 && errno == EINTR);
            got += now > 0 ? static_cast<std::size_t>(now) : 0;
        }
    }
    if (fd >= 0)
        close(fd);
    return read;
}

// Follows links, unlike ReadWholeFile. Sizes are compared first, so files of different length are
// not read at all.
bool SameFileBytes(void*, const std::string& a, const std::string& b)
{
    int first = open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    int second = open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat one, other;
    bool same = first >= 0 && second >= 0 && fstat(first, &one) == 0 && fstat(second, &other) == 0
             && S_ISREG(one.st_mode) && S_ISREG(other.st_mode) && one.st_size == other.st_size;
    std::vector<char> left(1 << 16), right(1 << 16);
    while (same) {
        ssize_t got = read(first, left.data(), left.size());
        ssize_t also = got > 0 ? read(second, right.data(), static_cast<std::size_t>(got)) : 0;
        if (got <= 0) {
            // 0 is the end of the first file with no difference found, also for two empty files; a
            // negative result is a read error and counts as different.
            same = got == 0;
            break;
        }
        same = also == got && std::equal(left.begin(), left.begin() + got, right.begin());
    }
    if (first >= 0)
        close(first);
    if (second >= 0)
        close(second);
    return same;
}

std::string FolderOfPath(const char* path)
{
    std::string text(path);
    return text.substr(0, text.rfind('/') + 1);
}

} // namespace

// Tests run from cheap to costly: the names first, then both files read into memory, then
// IsRewriteOf, which is handed SameFileBytes for comparing files. If either playlist cannot be
// read, the answer is false.
bool IsFiledPlaylist(const char* source, const char* destination)
{
    PlaylistFormat format, filedFormat;
    std::string was, is;
    return PlaylistFormatOf(source, format) && PlaylistFormatOf(destination, filedFormat)
        && format == filedFormat && ReadWholeFile(source, kLargestPlaylist, was)
        && ReadWholeFile(destination, kLargestPlaylist, is)
        && IsRewriteOf(was, FolderOfPath(source), is, FolderOfPath(destination), format, SameFileBytes, nullptr);
}
