#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "artist_folder.h"
#include "copy_file.h"
#include "id3v1.h"
#include "music_files.h"
#include "sort_job_state.h"
#include "stop_request.h"

namespace {

// A file smaller than a transfer block, where the worker has room for it,
// read whole by one call for its tags and its copy. False, with the file
// back at its start, for any other file, and for one whose size is no
// longer what its stamp says (the copy then finds that out).
bool ReadWholeIfSmall(OpenSource& opened)
{
    opened.held = false;
    if (!opened.bytes || opened.stamp.size >= kTransferBlockSize)
        return false;
    long got = ReadSmallFile(opened.file, opened.stamp.size, opened.bytes);
    opened.held = got >= 0 && static_cast<std::uint64_t>(got) == opened.stamp.size;
    if (!opened.held)
        SeekFile(opened.file, 0);
    return opened.held;
}

// The folder of the file at `path`, with its separator: "/in/A/" of
// "/in/A/x.mp3". Of a folder's own path with its separator, the folder
// above; empty where there is none.
std::string FolderOf(const std::string& path)
{
    std::string folder = path;
    if (!folder.empty() && folder.back() == kPathSeparator)
        folder.pop_back();
    return folder.substr(0, static_cast<std::size_t>(FileNameOf(folder.c_str()) - folder.c_str()));
}

// The last name of the folder path `folder` (with its separator).
std::string NameOfFolder(const std::string& folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() == kPathSeparator)
        path.pop_back();
    return FileNameOf(path.c_str());
}

// A disc from the folder a music file came from, where the tags give none
// (or give disc 1 of no total: the folders say how many there are).
void TakeDiscOfFolder(const Job& job, const char* source, TagFields& tags)
{
    if (job.discFolders.empty() || !IsMusicFile(FileNameOf(source)))
        return;
    auto found = job.discFolders.find(FolderOf(source));
    if (found == job.discFolders.end())
        return;
    if (tags.disc == 0) {
        tags.disc = found->second.number;
        tags.discTotal = std::max(tags.discTotal, found->second.discs);
    } else if (tags.discTotal == 0) {
        tags.discTotal = found->second.discs;
    }
}

// The album's folder of a file named `nativeName`: the same with {disc}
// left empty, where the album's music goes whatever its disc.
void AlbumFolderName(const Job& job, TagFields tags, const char* nativeName, char* albumName)
{
    std::strcpy(albumName, nativeName);
    tags.disc = 0;
    tags.discTotal = 0;
    if (LayoutNames(job.hooks.layout, LayoutField::kDisc))
        LayoutFolder(tags, job.hooks.layout, job.hooks.albumArtist, albumName, kEntryPathSize);
}

// With --rename, the name a music file takes from its tags, kept for
// PlaceEntry; any other file, and one whose tags leave a field of the
// template empty, keeps its own.
void GiveNewName(const Job& job, const char* source, const TagFields& tags)
{
    const char* own = FileNameOf(source);
    std::string name;
    if (job.hooks.rename.text[0] != '\0' && IsMusicFile(own)
        && TemplateFileName(tags, job.hooks.rename, job.hooks.albumArtist, own, name) && name != own)
        job.newNames.Give(source, name);
}

} // namespace

std::map<std::string, FolderDisc> DiscFoldersOf(const std::vector<std::string>& sources)
{
    std::map<std::string, std::set<std::string>> discsAbove;
    std::string last;
    for (const std::string& source : sources) {
        if (!IsMusicFile(FileNameOf(source.c_str())))
            continue;
        std::string folder = FolderOf(source);
        if (folder == last)
            continue;
        last = folder;
        if (DiscFolderNumber(NameOfFolder(folder).c_str()) > 0)
            discsAbove[FolderOf(folder)].insert(folder);
    }
    std::map<std::string, FolderDisc> discs;
    for (const auto& above : discsAbove) {
        if (above.second.size() < 2)
            continue;
        for (const std::string& folder : above.second)
            discs[folder] = FolderDisc{ DiscFolderNumber(NameOfFolder(folder).c_str()),
                                        static_cast<int>(above.second.size()) };
    }
    return discs;
}

bool ComposeDestination(char destination[kEntryPathSize], const char* outputFolder,
                        const char* folderName, const char* fileName)
{
    std::memset(destination, 0, kEntryPathSize);
    if (!AppendText(destination, kEntryPathSize, outputFolder))
        return false;
    if (folderName[0] != '\0'
        && !(AppendText(destination, kEntryPathSize, folderName)
             && AppendSeparator(destination, kEntryPathSize)))
        return false;
    return AppendText(destination, kEntryPathSize, fileName)
        && PathFits(destination, std::strlen(destination));
}

// The entry's folder below the output folder, every level through the
// folder-name rule, as this file system takes it: the part of planning that
// depends on the file alone, so several workers may do it at once. Returns
// the filed outcome the entry is headed for, or why it stays.
EntryOutcome NameEntry(const Job& job, const char* source, OpenSource& opened, char* nativeName,
                       char* albumName, TagFields* fields)
{
    if (job.hooks.audioOnly && !IsMusicFile(FileNameOf(source)))
        return EntryOutcome::kLeftNotMusic;
    TagFields tags = {};
    if (!job.hooks.readTagsOfFile) {
        (job.hooks.readTags ? job.hooks.readTags : ReadId3v1Fields)(source, tags);
    } else {
        OpenResult result = opened.folders ? OpenSourceFile(*opened.folders, source, opened.file, opened.stamp)
                                           : OpenToReadWithStamp(source, opened.file, opened.stamp);
        // Listed as a regular file, it is a link, a special file or out of
        // reach without a link now: it stays.
        if (result == OpenResult::kNotRegular)
            return job.settings.moveFiles ? EntryOutcome::kLeftChangedWhileMoving
                                          : EntryOutcome::kLeftChangedWhileCopying;
        if (result == OpenResult::kOpened && ReadWholeIfSmall(opened))
            job.hooks.readTagsOfBytes(opened.bytes, static_cast<std::size_t>(opened.stamp.size),
                                      source, tags);
        else if (result == OpenResult::kOpened)
            job.hooks.readTagsOfFile(opened.file, opened.stamp, source, job.hooks.stopRequest, tags);
    }
    // A stop may have cut the tag read short, so the fields may not be the
    // file's: it is the file in hand, and stays where it is.
    if (StopRequested(job.hooks.stopRequest))
        return EntryOutcome::kLeftStopped;
    TakeDiscOfFolder(job, source, tags);
    if (fields)
        *fields = tags;
    if (!LayoutFolder(tags, job.hooks.layout, job.hooks.albumArtist, nativeName, kEntryPathSize))
        return EntryOutcome::kLeftPathTooLong;
    if (albumName)
        AlbumFolderName(job, tags, nativeName, albumName);
    GiveNewName(job, source, tags);
    return nativeName[0] != '\0' ? EntryOutcome::kFiledInArtistFolder
                                 : EntryOutcome::kFiledInOutputFolder;
}

// The rest of planning, in queue order: the folder's spelling (the first
// spelling wins) and the destination.
EntryOutcome PlaceEntry(Job& job, const char* source, EntryOutcome named, char* nativeName,
                        char destination[kEntryPathSize])
{
    destination[0] = '\0';
    const std::string newName = job.hooks.rename.text[0] != '\0' ? job.newNames.Take(source) : std::string();
    const char* fileName = newName.empty() ? FileNameOf(source) : newName.c_str();
    if (!IsFiled(named))
        return named;
    // Such a file system refuses the name, or (NTFS through some drivers)
    // takes a name that Windows then cannot open; changing the name would
    // file the file as another, so it stays.
    if (job.windowsNamesOnly && !WindowsHoldsName(fileName))
        return EntryOutcome::kLeftNameNotHeld;
    if (!SettleFolder(job, nativeName)
        || !ComposeDestination(destination, job.settings.outputFolder, nativeName, fileName)) {
        destination[0] = '\0';
        // A stop that came while it waited for another job's turn.
        return StopRequested(job.hooks.stopRequest) ? EntryOutcome::kLeftStopped
                                                    : EntryOutcome::kLeftPathTooLong;
    }
    return named;
}

EntryOutcome PlanEntry(Job& job, const char* source, OpenSource& opened, char* nativeName,
                       char destination[kEntryPathSize])
{
    return PlaceEntry(job, source, NameEntry(job, source, opened, nativeName), nativeName,
                      destination);
}

namespace {

// What FileCompanions knows of one source folder.
struct CompanionFolder {
    bool music = false;          // it holds music
    bool allFiled = true;        // all of its music is headed for a folder
    bool oneFolder = true;       // and for one, `nativeName`
    std::string nativeName;
    bool onlyAlbumFolders = true;   // every folder in it is a disc or artwork folder
    int disc = 0;                // DiscFolderNumber of its name
    bool artwork = false;        // an artwork folder without music of its own
};

// An album's music: headed for one album folder, or not.
struct AlbumMusic {
    bool music = false;
    bool whole = true;
    std::string albumName;
};

class Companions {
public:
    explicit Companions(const std::vector<NamedEntry>& entries);
    // Where the other files of `folder` go; false: they keep their own.
    bool Destination(const std::string& folder, std::string& nativeName);

private:
    std::string AlbumOf(const std::string& folder) const;

    std::map<std::string, CompanionFolder> folders_;
    std::map<std::string, AlbumMusic> albums_;
    std::map<std::string, std::pair<bool, std::string>> destinations_;
};

Companions::Companions(const std::vector<NamedEntry>& entries)
{
    for (const NamedEntry& entry : entries) {
        CompanionFolder& folder = folders_[FolderOf(entry.source)];
        if (!IsMusicFile(FileNameOf(entry.source.c_str())))
            continue;
        if (!folder.music)
            folder.nativeName = entry.nativeName;
        folder.music = true;
        folder.allFiled = folder.allFiled && IsFiled(entry.named);
        folder.oneFolder = folder.oneFolder && folder.nativeName == entry.nativeName;
    }
    // The folders in between count as folders of those above them too: a
    // disc folder may hold nothing but its Scans.
    std::set<std::string> all;
    for (const auto& known : folders_) {
        for (std::string folder = known.first; !folder.empty() && all.insert(folder).second;)
            folder = FolderOf(folder);
    }
    for (const std::string& path : all) {
        CompanionFolder& folder = folders_[path];
        const std::string name = NameOfFolder(path);
        folder.disc = DiscFolderNumber(name.c_str());
        folder.artwork = !folder.music && IsArtworkFolder(name.c_str());
        if (folder.disc == 0 && !folder.artwork && path != FolderOf(path))
            folders_[FolderOf(path)].onlyAlbumFolders = false;
    }
    for (const NamedEntry& entry : entries) {
        if (!IsMusicFile(FileNameOf(entry.source.c_str())))
            continue;
        AlbumMusic& album = albums_[AlbumOf(FolderOf(entry.source))];
        if (!album.music)
            album.albumName = entry.albumName;
        album.music = true;
        album.whole = album.whole && IsFiled(entry.named) && album.albumName == entry.albumName;
    }
}

// A disc folder's album is the folder above it; any other folder's, itself.
std::string Companions::AlbumOf(const std::string& folder) const
{
    auto found = folders_.find(folder);
    return found != folders_.end() && found->second.disc > 0 ? FolderOf(folder) : folder;
}

bool Companions::Destination(const std::string& path, std::string& nativeName)
{
    auto known = destinations_.find(path);
    if (known != destinations_.end()) {
        nativeName = known->second.second;
        return known->second.first;
    }
    const CompanionFolder folder = folders_[path];
    bool found = false;
    if (folder.artwork) {
        // Kept as a folder of its name in the place of the folder above.
        std::string above;
        found = Destination(FolderOf(path), above);
        nativeName = (above.empty() ? "" : above + kPathSeparator) + NameOfFolder(path);
    } else if (folder.music && folder.allFiled && folder.oneFolder) {
        found = true;
        nativeName = folder.nativeName;
    } else {
        auto album = albums_.find(AlbumOf(path));
        found = album != albums_.end() && album->second.whole
             && (folder.music || folder.disc > 0 || folder.onlyAlbumFolders);
        if (found)
            nativeName = album->second.albumName;
    }
    destinations_[path] = { found, found ? nativeName : std::string() };
    return found;
}

} // namespace

void FileCompanions(std::vector<NamedEntry>& entries)
{
    Companions companions(entries);
    for (NamedEntry& entry : entries) {
        if (IsMusicFile(FileNameOf(entry.source.c_str())) || !IsFiled(entry.named))
            continue;
        std::string nativeName;
        if (!companions.Destination(FolderOf(entry.source), nativeName))
            continue;
        entry.nativeName = nativeName;
        entry.named = nativeName.empty() ? EntryOutcome::kFiledInOutputFolder
                                         : EntryOutcome::kFiledInArtistFolder;
    }
}

// A dry run decides as the real run would, against what is on disk and what
// it has planned so far, and changes nothing.
EntryOutcome PredictEntry(Worker& worker, const char* source, char destination[kEntryPathSize],
                          EntryOutcome filed, EntryReport& report)
{
    Job& job = worker.job;
    FileStamp existing;
    auto taken = [&](const char* path) {
        return job.planned.count(path) != 0 || StampOfPath(path, existing);
    };
    if (IsSameFile(destination, source))
        return EntryOutcome::kLeftSameFile;
    if (taken(destination)) {
        if (job.hooks.keepBoth) {
            // The names in turn up to the first free one; a copy's bytes
            // already under one of them, from before the job, are there.
            char numbered[kEntryPathSize];
            std::strcpy(numbered, destination);
            for (int number = 2;; ++number) {
                if (!job.settings.moveFiles && job.planned.count(numbered) == 0
                    && SameBytes(source, numbered, worker.buffer, kTransferBlockSize)) {
                    std::strcpy(destination, numbered);
                    report.alreadyThere = true;
                    job.planned.insert(destination);
                    return filed;
                }
                if (number > kMaxNameNumber || !NumberedName(destination, number, numbered, sizeof numbered))
                    return EntryOutcome::kLeftDestinationExists;
                if (!taken(numbered))
                    break;
            }
            std::strcpy(destination, numbered);
        } else if (job.settings.moveFiles) {
            return EntryOutcome::kLeftDestinationExists;
        } else if (job.planned.count(destination) != 0) {
            return EntryOutcome::kLeftTakenByThisJob;
        } else {
            EntryOutcome decided = DecideTakenName(worker, source, destination, existing, filed,
                                                   report);
            if (!IsFiled(decided) || report.alreadyThere) {
                if (report.alreadyThere)
                    job.planned.insert(destination);
                return decided;
            }
        }
    }
    job.planned.insert(destination);
    return filed;
}

TrackTags TrackTagsOf(const TagFields& fields)
{
    return { fields.artist, fields.album, fields.albumArtist[0] != '\0', fields.year, fields.genre,
             fields.title, fields.track, fields.disc, fields.discTotal };
}

namespace {

// The fields of a file of a compilation, flagged as one.
TagFields CompilationFields(const TrackTags& track)
{
    TagFields fields = {};
    auto put = [](char* field, const std::string& text) {
        std::strncpy(field, text.c_str(), kTagTextSize - 1);
    };
    put(fields.artist, track.artist);
    put(fields.album, track.album);
    put(fields.year, track.year);
    put(fields.genre, track.genre);
    put(fields.title, track.title);
    fields.track = track.track;
    fields.disc = track.disc;
    fields.discTotal = track.discTotal;
    fields.compilation = true;
    return fields;
}

} // namespace

bool IsCompilationFolder(const std::vector<TrackTags>& tracks)
{
    std::set<std::string> artists;
    for (const TrackTags& track : tracks) {
        if (track.hasAlbumArtist || track.album.empty() || track.album != tracks.front().album)
            return false;
        if (!track.artist.empty())
            artists.insert(track.artist);
    }
    return artists.size() >= 3;
}

void KeepCompilationsWhole(const Job& job, std::vector<NamedEntry>& entries,
                           const std::vector<TrackTags>& tags)
{
    // Each source folder's music files, by their place in the queue.
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const char* source = entries[index].source.c_str();
        if (IsMusicFile(FileNameOf(source)) && IsFiled(entries[index].named))
            byFolder[std::string(source, FileNameOf(source))].push_back(index);
    }
    char nativeName[kEntryPathSize];
    char albumName[kEntryPathSize];
    for (const auto& folder : byFolder) {
        std::vector<TrackTags> tracks;
        for (std::size_t index : folder.second)
            tracks.push_back(tags[index]);
        if (!IsCompilationFolder(tracks))
            continue;
        for (std::size_t index : folder.second) {
            TagFields fields = CompilationFields(tags[index]);
            if (!LayoutFolder(fields, job.hooks.layout, job.hooks.albumArtist, nativeName, kEntryPathSize))
                continue;
            AlbumFolderName(job, fields, nativeName, albumName);
            entries[index].nativeName = nativeName;
            entries[index].albumName = albumName;
            entries[index].named = nativeName[0] != '\0' ? EntryOutcome::kFiledInArtistFolder
                                                         : EntryOutcome::kFiledInOutputFolder;
        }
    }
}

bool NamesInOrder(const SortJobHooks& hooks)
{
    return hooks.companions || hooks.albumArtist;
}

std::vector<NamedEntry> NameInOrder(const Job& job)
{
    std::vector<NamedEntry> named(static_cast<std::size_t>(job.queue.Count()));
    for (std::size_t index = 0; index < named.size(); ++index)
        named[index].source = job.queue.At(static_cast<int>(index));
    // The tags only where the compilation rule needs them.
    std::vector<TrackTags> tags(job.hooks.albumArtist ? named.size() : 0);
    // A name depends on its file alone: the job's workers name the queue
    // together, each taking the next file, each through its own held input.
    std::atomic<std::size_t> next{0};
    auto nameFiles = [&]() {
        TagFields fields;
        char nativeName[kEntryPathSize];
        char albumName[kEntryPathSize];
        SourceFolders sources;
        bool reached = OpenSourceFolders(job.settings.inputFolder, sources);
        for (std::size_t index = next++; index < named.size() && !StopRequested(job.hooks.stopRequest);
             index = next++) {
            OpenSource opened;   // named ahead of the filing, so not held open until then
            opened.folders = reached ? &sources : nullptr;
            nativeName[0] = albumName[0] = '\0';
            fields = TagFields();
            named[index].named = NameEntry(job, named[index].source.c_str(), opened, nativeName, albumName,
                                           &fields);
            if (job.hooks.albumArtist)
                tags[index] = TrackTagsOf(fields);
            CloseFile(opened.file);
            named[index].nativeName = nativeName;
            named[index].albumName = albumName;
        }
        CloseSourceFolders(sources);
    };
    std::vector<std::thread> helpers;
    for (int helper = 1; helper < job.hooks.workers; ++helper)
        helpers.emplace_back(nameFiles);
    nameFiles();
    for (std::thread& helper : helpers)
        helper.join();
    if (job.hooks.albumArtist)
        KeepCompilationsWhole(job, named, tags);
    if (job.hooks.companions)
        FileCompanions(named);
    return named;
}
