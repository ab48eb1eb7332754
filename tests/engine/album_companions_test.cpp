// An album's files as --companions files them (FileCompanions, a pure
// function of the named queue), the disc and artwork folders it knows by
// their names, and the disc folders that give their music a {disc}.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "music_files.h"
#include "platform.h"
#include "sort_job_state.h"

namespace {

// `levels` with '/' as this platform's separator: a destination folder.
std::string Folder(const std::string& levels)
{
    std::string folder = levels;
    for (char& c : folder) {
        if (c == '/')
            c = kPathSeparator;
    }
    return folder;
}

// `path` below an input folder, in this platform's separators.
std::string Native(const std::string& path)
{
    // The "/in/" prefix goes through Folder too, so its slashes are converted along with the rest.
    // Where kPathSeparator is '/', the path comes back unchanged.
    return Folder("/in/" + path);
}

// Each name is put to both functions, so a row also checks that a disc name is not taken for
// artwork and the reverse. A row with 0 and false, such as "Artists", must be refused by both.
TEST(AlbumFolders, KnowsDiscAndArtworkFoldersByTheirNames)
{
    // A disc of 0 means "no disc folder". That is why "CD 0" is listed among the names that are
    // not discs: its number could not be told from having none.
    struct Case { const char* name; int disc; bool artwork; };
    // What follows the digits decides as much as the word before them: a space or a dot may
    // follow, so "CD2 (Bonus)" gives 2 and "cd1.flac" gives 1, but a letter directly after them
    // makes "CD1of2" give 0. Four digits, as in "Disc 1234", are refused as well.
    const Case cases[] = {
        // Discs: CD, Disc or Disk, spaces, underscores or a hyphen, digits.
        { "CD1", 1, false }, { "cd 2", 2, false }, { "CD02", 2, false }, { "Disc 3", 3, false },
        { "disk4", 4, false }, { "DISC_5", 5, false }, { "CD-6", 6, false },
        { "Disc 1 - Live at Leeds", 1, false }, { "CD2 (Bonus)", 2, false }, { "cd1.flac", 1, false },
        // Not discs: no number, letters after it, a word that only begins so.
        { "CD", 0, false }, { "Discography", 0, false }, { "CD1of2", 0, false }, { "CDs 1", 0, false },
        { "Disc 1234", 0, false }, { "Disco 2", 0, false }, { "Best of CD1", 0, false }, { "CD 0", 0, false },
        // Artwork, in any case, and only by the whole name.
        { "Scans", 0, true }, { "ARTWORK", 0, true }, { "covers", 0, true }, { "Booklet", 0, true },
        { "Art", 0, true }, { "Artists", 0, false }, { "Cover", 0, false }, { "Scans 2", 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiscFolderNumber(c.name), c.disc);
        EXPECT_EQ(IsArtworkFolder(c.name), c.artwork);
    }
}

// One queued file of a case. The first four fields build the NamedEntry given to FileCompanions;
// the last is what the test expects of it afterwards.
struct Entry {
    const char* path;    // below the input folder, '/' between names
    const char* named;   // the folder NameEntry gave it ("" none)
    // Discs of one album differ in `named` but agree here: "X/Set/Disc 1" and "X/Set/Disc 2" both
    // have "X/Set". This is what lets a cover above the disc folders find one common destination.
    const char* album;   // music: that folder with {disc} left empty
    bool filed;          // NameEntry's outcome is a filed one
    // Null and "" are different expectations. Null means folder and outcome stay as they were; ""
    // means the file is filed directly in the output folder.
    const char* takes;   // the folder it is to take; null: it keeps its own
};

// A case is one whole queue, handed over in a single call. It may hold several albums, as the
// artwork case does with Album and Set, and each must be settled without disturbing the other.
struct CompanionCase {
    const char* name;
    std::vector<Entry> entries;
};

// Checks folder and outcome together for each file of a queue. Music rows are checked like the
// others, so a call that moved the music itself, instead of only what lies beside it, would fail
// too.
TEST(FileCompanions, FilesAnAlbumsOtherFilesWithItsMusic)
{
    // The cases turn on whether the music in reach agrees on an album. In "Set", discs 1 and 2
    // share "X/Set", so cover.jpg goes there while each set.cue follows its own disc. In "Mixed",
    // "X/One" and "Y/Two" share nothing, so the cover keeps its own folder. One music file that
    // stays, as in Set/CD1, is enough to hold back the files above the discs, yet CD2's cue still
    // follows CD2's music.
    const CompanionCase cases[] = {
        { "a plain album: its other files with its music", {
            { "Album/01.flac", "X/Album", "X/Album", true, "X/Album" },
            { "Album/cover.jpg", "", "", true, "X/Album" },
            { "Album/rip.log", "", "", true, "X/Album" } } },
        { "an album without other files: nothing changes", {
            { "Album/01.flac", "X/Album", "X/Album", true, "X/Album" },
            { "Album/02.flac", "X/Album", "X/Album", true, "X/Album" } } },
        { "two discs and {disc}: covers above to the album, each cue to its disc", {
            { "Set/CD1/01.flac", "X/Set/Disc 1", "X/Set", true, "X/Set/Disc 1" },
            { "Set/CD2/01.flac", "X/Set/Disc 2", "X/Set", true, "X/Set/Disc 2" },
            { "Set/cover.jpg", "", "", true, "X/Set" },
            { "Set/CD1/set.cue", "", "", true, "X/Set/Disc 1" },
            { "Set/CD2/set.cue", "", "", true, "X/Set/Disc 2" } } },
        { "two discs without {disc}: everything into the album folder", {
            { "Set/Disc 1 - Live/01.flac", "X/Set", "X/Set", true, "X/Set" },
            { "Set/Disc 2 - Studio/01.flac", "X/Set", "X/Set", true, "X/Set" },
            { "Set/folder.jpg", "", "", true, "X/Set" },
            { "Set/Disc 1 - Live/set.cue", "", "", true, "X/Set" },
            { "Set/Disc 2 - Studio/set.cue", "", "", true, "X/Set" } } },
        { "artwork folders: kept as folders of the album's, or of the disc's", {
            { "Album/01.flac", "X/Album", "X/Album", true, "X/Album" },
            { "Album/Scans/page1.jpg", "", "", true, "X/Album/Scans" },
            { "Album/Scans/Booklet/page2.jpg", "", "", true, "X/Album/Scans/Booklet" },
            { "Set/CD1/01.flac", "X/Set/Disc 1", "X/Set", true, "X/Set/Disc 1" },
            { "Set/CD2/01.flac", "X/Set/Disc 2", "X/Set", true, "X/Set/Disc 2" },
            { "Set/Artwork/back.jpg", "", "", true, "X/Set/Artwork" },
            { "Set/CD1/covers/cd.jpg", "", "", true, "X/Set/Disc 1/covers" } } },
        { "a disc folder that holds only its Scans, and a disc without music", {
            { "Set/CD1/01.flac", "X/Set", "X/Set", true, "X/Set" },
            { "Set/CD2/Scans/cd2.jpg", "", "", true, "X/Set/Scans" },
            { "Set/CD3/notes.txt", "", "", true, "X/Set" } } },
        { "an album folder called Art holds music: it is no artwork folder", {
            { "Artist/Art/01.flac", "X/Art", "X/Art", true, "X/Art" },
            { "Artist/Art/cover.jpg", "", "", true, "X/Art" } } },
        { "one folder of two discs by their tags: the album folder", {
            { "Set/01.flac", "X/Set/Disc 1", "X/Set", true, "X/Set/Disc 1" },
            { "Set/02.flac", "X/Set/Disc 2", "X/Set", true, "X/Set/Disc 2" },
            { "Set/cover.jpg", "", "", true, "X/Set" } } },
        { "a folder whose music goes to two albums: its other files keep their own", {
            { "Mixed/01.flac", "X/One", "X/One", true, "X/One" },
            { "Mixed/02.flac", "Y/Two", "Y/Two", true, "Y/Two" },
            { "Mixed/cover.jpg", "", "", true, nullptr },
            { "Mixed/Scans/page.jpg", "", "", true, nullptr } } },
        { "discs of two albums: each disc's own files with its music, those above stay", {
            { "Box/CD1/01.flac", "X/One", "X/One", true, "X/One" },
            { "Box/CD2/01.flac", "Y/Two", "Y/Two", true, "Y/Two" },
            { "Box/cover.jpg", "", "", true, nullptr },
            { "Box/CD2/two.cue", "", "", true, "Y/Two" } } },
        { "music of a disc that stays: the album is not whole", {
            { "Set/CD1/01.flac", "X/Set/Disc 1", "X/Set", false, nullptr },
            { "Set/CD2/01.flac", "X/Set/Disc 2", "X/Set", true, "X/Set/Disc 2" },
            { "Set/cover.jpg", "", "", true, nullptr },
            { "Set/CD1/set.cue", "", "", true, nullptr },
            { "Set/CD2/set.cue", "", "", true, "X/Set/Disc 2" } } },
        { "discs beside another album: the folder above keeps its own files", {
            { "Artist/CD1/01.flac", "X/Set", "X/Set", true, "X/Set" },
            { "Artist/CD2/01.flac", "X/Set", "X/Set", true, "X/Set" },
            { "Artist/Other/01.flac", "X/Other", "X/Other", true, "X/Other" },
            { "Artist/bio.txt", "", "", true, nullptr },
            { "Artist/Scans/photo.jpg", "", "", true, nullptr },
            { "Artist/CD1/set.cue", "", "", true, "X/Set" } } },
        { "folders without music: their files keep their own", {
            { "Notes/readme.txt", "", "", true, nullptr },
            { "Notes/Scans/page.jpg", "", "", true, nullptr },
            { "Empty/CD1/cd.jpg", "", "", true, nullptr } } },
        { "a file left by its own naming stays left", {
            { "Album/01.flac", "X/Album", "X/Album", true, "X/Album" },
            { "Album/cover.jpg", "", "", false, nullptr } } },
        { "an album into the output folder itself", {
            { "Album/01.flac", "", "", true, "" },
            { "Album/Scans/page.jpg", "", "", true, "Scans" },
            { "Album/cover.jpg", "Own", "", true, "" } } },
    };
    for (const CompanionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NamedEntry> entries;
        for (const Entry& e : c.entries) {
            NamedEntry entry;
            entry.source = Native(e.path);
            // The outcome is derived from the row: not filed gives kLeftUnreadable, a folder such
            // as "X/Album" gives kFiledInArtistFolder, and "" gives kFiledInOutputFolder.
            entry.named = !e.filed ? EntryOutcome::kLeftUnreadable
                        : e.named[0] ? EntryOutcome::kFiledInArtistFolder : EntryOutcome::kFiledInOutputFolder;
            entry.nativeName = Folder(e.named);
            entry.albumName = Folder(e.album);
            entries.push_back(entry);
        }
        // FileCompanions changes the entries in place, so a copy is needed to show that the rows
        // expecting null were left alone.
        const std::vector<NamedEntry> before = entries;
        FileCompanions(entries);
        // An assertion that ends the test, since the loop below uses one index for `entries`,
        // `before` and the case's rows.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(c.entries[i].path);
            EXPECT_EQ(entries[i].source, before[i].source);
            // Must come before `takes` is used below: Folder takes a std::string, which cannot be
            // made from a null pointer.
            if (!c.entries[i].takes) {
                EXPECT_EQ(entries[i].nativeName, before[i].nativeName);
                EXPECT_TRUE(entries[i].named == before[i].named);
                continue;
            }
            EXPECT_EQ(entries[i].nativeName, Folder(c.entries[i].takes));
            // The outcome has to follow the new folder. Album/cover.jpg in the last case starts in
            // "Own" as kFiledInArtistFolder and takes "", so it must end as kFiledInOutputFolder.
            EXPECT_TRUE(entries[i].named == (c.entries[i].takes[0] ? EntryOutcome::kFiledInArtistFolder
                                                                  : EntryOutcome::kFiledInOutputFolder));
        }
    }
}

// Only disc folders with music, more than one below one folder, give their
// music a disc; the count is theirs.
TEST(DiscFoldersOf, FindsTheDiscFoldersOfAlbumsOfSeveral)
{
    // Only Set qualifies, with three disc folders that hold music. Single has one disc folder, and
    // in Cues only CD2 holds music, so neither gives its music a disc. The two tracks in Set/CD1
    // count as one folder.
    const std::vector<std::string> sources = {
        Native("Set/CD1/01.flac"), Native("Set/CD1/02.flac"), Native("Set/CD 2/01.flac"),
        Native("Set/Disc 3 - Bonus/01.mp3"), Native("Set/cover.jpg"),
        Native("Single/CD1/01.flac"),                                  // one disc folder
        Native("Cues/CD1/a.cue"), Native("Cues/CD2/01.flac"),          // CD1 holds no music
        Native("Album/01.flac"), Native("Album/Scans/page.jpg"),
    };
    // The keys are disc folder paths that end in a separator, as the expected map spells them.
    const std::map<std::string, FolderDisc> discs = DiscFoldersOf(sources);
    std::map<std::string, std::pair<int, int>> found;
    for (const auto& disc : discs)
        found[disc.first] = { disc.second.number, disc.second.discs };
    const std::map<std::string, std::pair<int, int>> expected = {
        { Native("Set/CD1/"), { 1, 3 } }, { Native("Set/CD 2/"), { 2, 3 } },
        { Native("Set/Disc 3 - Bonus/"), { 3, 3 } },
    };
    // Comparing whole maps also fails on a folder that should not be there, such as Single/CD1 or
    // Cues/CD2.
    EXPECT_EQ(found, expected);
}

} // namespace
