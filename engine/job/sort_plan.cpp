#include <cstring>
#include <map>
#include <set>
#include <string>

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

} // namespace

bool ComposeDestination(char destination[kEntryPathSize], const char* outputFolder,
                        const char* folderName, const char* source)
{
    std::memset(destination, 0, kEntryPathSize);
    if (!AppendText(destination, kEntryPathSize, outputFolder))
        return false;
    if (folderName[0] != '\0'
        && !(AppendText(destination, kEntryPathSize, folderName)
             && AppendSeparator(destination, kEntryPathSize)))
        return false;
    return AppendText(destination, kEntryPathSize, FileNameOf(source))
        && PathFits(destination, std::strlen(destination));
}

// The entry's folder below the output folder, every level through the
// folder-name rule, as this file system takes it: the part of planning that
// depends on the file alone, so several workers may do it at once. Returns
// the filed outcome the entry is headed for, or why it stays.
EntryOutcome NameEntry(const Job& job, const char* source, OpenSource& opened, char* nativeName,
                       TagFields* fields)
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
    if (fields)
        *fields = tags;
    if (!LayoutFolder(tags, job.hooks.layout, job.hooks.albumArtist, nativeName, kEntryPathSize))
        return EntryOutcome::kLeftPathTooLong;
    return nativeName[0] != '\0' ? EntryOutcome::kFiledInArtistFolder
                                 : EntryOutcome::kFiledInOutputFolder;
}

// The rest of planning, in queue order: the folder's spelling (the first
// spelling wins) and the destination.
EntryOutcome PlaceEntry(Job& job, const char* source, EntryOutcome named, char* nativeName,
                        char destination[kEntryPathSize])
{
    destination[0] = '\0';
    if (!IsFiled(named))
        return named;
    // Such a file system refuses the name, or (NTFS through some drivers)
    // takes a name that Windows then cannot open; changing the name would
    // file the file as another, so it stays.
    if (job.windowsNamesOnly && !WindowsHoldsName(FileNameOf(source)))
        return EntryOutcome::kLeftNameNotHeld;
    if (!SettleFolder(job, nativeName)
        || !ComposeDestination(destination, job.settings.outputFolder, nativeName, source)) {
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

void FileCompanions(std::vector<NamedEntry>& entries)
{
    // Each source folder's one destination folder; no value once its music
    // is headed for two, or some of it stays where it is.
    struct MusicFolder {
        bool one = true;
        EntryOutcome named;
        std::string nativeName;
    };
    std::map<std::string, MusicFolder> byFolder;
    auto sourceFolder = [](const std::string& source) {
        return source.substr(0, static_cast<std::size_t>(FileNameOf(source.c_str()) - source.c_str()));
    };
    for (const NamedEntry& entry : entries) {
        if (!IsMusicFile(FileNameOf(entry.source.c_str())))
            continue;
        auto found = byFolder.emplace(sourceFolder(entry.source),
                                      MusicFolder{ true, entry.named, entry.nativeName });
        MusicFolder& folder = found.first->second;
        if (!IsFiled(entry.named) || (!found.second && folder.nativeName != entry.nativeName))
            folder.one = false;
    }
    for (NamedEntry& entry : entries) {
        if (IsMusicFile(FileNameOf(entry.source.c_str())) || !IsFiled(entry.named))
            continue;
        auto found = byFolder.find(sourceFolder(entry.source));
        if (found == byFolder.end() || !found->second.one)
            continue;
        entry.named = found->second.named;
        entry.nativeName = found->second.nativeName;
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
    return { fields.artist, fields.album, fields.albumArtist[0] != '\0', fields.year, fields.genre };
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
    for (const auto& folder : byFolder) {
        std::vector<TrackTags> tracks;
        for (std::size_t index : folder.second)
            tracks.push_back(tags[index]);
        if (!IsCompilationFolder(tracks))
            continue;
        for (std::size_t index : folder.second) {
            if (!LayoutFolder(CompilationFields(tags[index]), job.hooks.layout, job.hooks.albumArtist, nativeName, kEntryPathSize))
                continue;
            entries[index].nativeName = nativeName;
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
    // The tags only where the compilation rule needs them.
    std::vector<TrackTags> tags(job.hooks.albumArtist ? named.size() : 0);
    TagFields fields;
    char nativeName[kEntryPathSize];
    SourceFolders sources;
    bool reached = OpenSourceFolders(job.settings.inputFolder, sources);
    for (std::size_t index = 0; index < named.size() && !StopRequested(job.hooks.stopRequest); ++index) {
        named[index].source = job.queue.At(static_cast<int>(index));
        OpenSource opened;   // named ahead of the filing, so not held open until then
        opened.folders = reached ? &sources : nullptr;
        fields = TagFields();
        named[index].named = NameEntry(job, named[index].source.c_str(), opened, nativeName, &fields);
        if (job.hooks.albumArtist)
            tags[index] = TrackTagsOf(fields);
        CloseFile(opened.file);
        named[index].nativeName = nativeName;
    }
    CloseSourceFolders(sources);
    if (job.hooks.albumArtist)
        KeepCompilationsWhole(job, named, tags);
    if (job.hooks.companions)
        FileCompanions(named);
    return named;
}
