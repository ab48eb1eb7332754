#include <cctype>
#include <cstring>
#include <string>

#include "artist_folder.h"
#include "copy_file.h"
#include "id3v1.h"
#include "sort_job_state.h"

namespace {

bool IsMusicFile(const char* name)
{
    static const char* const kExtensions[] = {
        "mp3", "mp2", "flac", "ogg", "oga", "opus", "m4a", "m4b", "mp4", "aac", "wma", "wav",
        "aif", "aiff", "ape", "wv", "mpc",
    };
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    std::string extension;
    for (const char* c = dot + 1; *c; ++c)
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    for (const char* known : kExtensions) {
        if (extension == known)
            return true;
    }
    return false;
}

// A copy may need a hidden name beside its destination, so that must fit too.
bool TemporaryNameFits(const char* destination)
{
    return static_cast<std::size_t>(FileNameOf(destination) - destination) + kTemporaryNameLength
        <= static_cast<std::size_t>(kMaxPathLength);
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
    return AppendText(destination, kEntryPathSize, FileNameOf(source));
}

// The entry's artist and its folder name as this file system takes it: the
// part of planning that depends on the file alone, so several workers may do
// it at once. Returns the filed outcome the entry is headed for, or why it
// stays.
EntryOutcome NameEntry(const Job& job, const char* source, char* nativeName)
{
    if (job.hooks.audioOnly && !IsMusicFile(FileNameOf(source)))
        return EntryOutcome::kLeftNotMusic;
    char artist[kArtistNameSize];
    char folderName[kEntryPathSize];
    if (job.hooks.readArtist)
        job.hooks.readArtist(source, artist, sizeof artist);
    else
        ReadArtist(source, artist);
    // The tag's text in this file system's form first, so the folder rule
    // sees whole characters (a two-byte character's second byte can be '\\').
    if (!NativeFolderName(artist, folderName, sizeof folderName))
        return EntryOutcome::kLeftPathTooLong;
    ArtistFolderName(folderName, nativeName, kEntryPathSize);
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
    if (!job.spellings.Spell(nativeName, kEntryPathSize)
        || !ComposeDestination(destination, job.settings.outputFolder, nativeName, source)
        || (!job.settings.moveFiles && !TemporaryNameFits(destination))) {
        destination[0] = '\0';
        return EntryOutcome::kLeftPathTooLong;
    }
    return named;
}

EntryOutcome PlanEntry(Job& job, const char* source, char* nativeName,
                       char destination[kEntryPathSize])
{
    return PlaceEntry(job, source, NameEntry(job, source, nativeName), nativeName, destination);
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
            char numbered[kEntryPathSize];
            int number = 2;
            while (number <= kMaxNameNumber
                   && NumberedName(destination, number, numbered, sizeof numbered) && taken(numbered))
                ++number;
            if (number > kMaxNameNumber || !NumberedName(destination, number, numbered, sizeof numbered))
                return EntryOutcome::kLeftDestinationExists;
            std::strcpy(destination, numbered);
        } else if (job.settings.moveFiles) {
            return EntryOutcome::kLeftDestinationExists;
        } else if (job.planned.count(destination) != 0) {
            return EntryOutcome::kLeftTakenByThisJob;
        } else if (!MayReplace(&worker, existing)) {
            return worker.refusedAsOwn ? EntryOutcome::kLeftTakenByThisJob
                                       : EntryOutcome::kLeftDestinationExists;
        } else {
            report.replacedEarlier = true;
        }
    }
    job.planned.insert(destination);
    return filed;
}

