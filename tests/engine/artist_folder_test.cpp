#include "artist_folder.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_layout.h"
#include "platform.h"

namespace {

// The buffer starts full of 'x' rather than zeros, so a result without its own terminator would
// show as extra bytes. The size counts the terminator and must be at least 1. The default of 300
// is more than the names in the first two tables need, so nothing is cut there.
std::string FolderNameOf(const std::string& artist, std::size_t size = 300)
{
    std::vector<char> name(size, 'x');
    ArtistFolderName(artist.c_str(), name.data(), name.size());
    return name.data();
}

// Refused bytes become '_' one for one, and a run of dots and spaces at the end goes. So "Who?."
// ends as "Who_", while "../../etc" keeps its dots, which are not at the end, and becomes the
// single name ".._.._etc". A name may come out empty.
TEST(ArtistFolderName, StaysOneFolderBelowTheOutputFolder)
{
    struct Case { const char* name; std::string artist; std::string expected; };
    // The 0x01 row's text is written in two pieces because a hex escape takes in every hex digit
    // after it: "\x01b" would be the one byte 0x1B.
    const Case cases[] = {
        // Ordinary names pass unchanged, spaces and case included.
        { "plain", "Miles Davis", "Miles Davis" },
        { "leading space", " Air", " Air" },
        { "high bytes", "Mot\xF6rhead", "Mot\xF6rhead" },
        { "thirty bytes", std::string(30, 'z'), std::string(30, 'z') },
        // Separators and drive or stream colons can never make a path.
        { "slash", "AC/DC", "AC_DC" },
        { "backslash", "AC\\DC", "AC_DC" },
        { "climbs out", "../../etc", ".._.._etc" },
        { "climbs out with backslashes", "..\\..\\Windows", ".._.._Windows" },
        { "drive letter", "C:evil", "C_evil" },
        { "absolute drive path", "C:\\Windows", "C__Windows" },
        { "stream name", "song:stream", "song_stream" },
        { "root", "/", "_" },
        // What Windows refuses in a name, and every control byte, becomes '_'.
        { "question and star", "What? Who*", "What_ Who_" },
        { "quotes, angles and bar", "\"Me\" <x>|", "_Me_ _x__" },
        { "tab and newline", "Tab\tNew\nLine", "Tab_New_Line" },
        { "byte 0x01 and 0x1F", "a\x01" "b\x1F", "a_b_" },
        { "DEL and high bytes kept", "a\x7F\x80\xFF", "a\x7F\x80\xFF" },
        { "refused then trailing dot", "Who?.", "Who_" },
        // Trailing dots and spaces go, so "." and ".." cannot be formed.
        { "dot", ".", "" },
        { "dot dot", "..", "" },
        { "dots and spaces", ". . .", "" },
        { "trailing dot", "Mr.", "Mr" },
        { "trailing space and dot", "Dr. Dre .", "Dr. Dre" },
        { "leading dots kept", "...And You Will", "...And You Will" },
        { "empty", "", "" },
        { "only refused bytes", "?*", "__" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderNameOf(c.artist), c.expected);
    }
}

// A file name is filed onto a Windows file system only as it is, so the
// question is whether the rule would change it.
TEST(WindowsHoldsName, OnlyWhatTheFolderNameRuleLeavesAsItIs)
{
    struct Case { const char* name; bool held; };
    const Case cases[] = {
        { "01 - Song.mp3", true },
        { ".hidden start", true },
        { "Bj\xC3\xB6rk \xE3\x81\x82.flac", true },
        { "what?.mp3", false },
        { "co:lon.mp3", false },
        { "q\"<>|*.mp3", false },
        { "back\\slash.mp3", false },
        { "tab\t.mp3", false },
        { "ends in a dot.", false },
        { "ends in a space ", false },
        { "CON", false },
        { "nul.txt", false },
        { "COM\xC2\xB9.mp3", false },
        { "CONCERT.mp3", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowsHoldsName(c.name), c.held);
    }
}

} // namespace

namespace {

// The mark goes straight after the word, ahead of what follows it: "aux  .txt" becomes "aux_
// .txt". In "CON?" the '_' that stands for the refused byte already makes it an ordinary name, so
// no second mark is added.
TEST(ArtistFolderName, DeviceNamesGetAMarkAfterTheDeviceWord)
{
    struct Case { const char* name; std::string artist; std::string expected; };
    const Case cases[] = {
        // Every device word, alone, in any case.
        { "CON", "CON", "CON_" },
        { "prn", "prn", "prn_" },
        { "Aux", "Aux", "Aux_" },
        { "nUl", "nUl", "nUl_" },
        { "COM1", "COM1", "COM1_" },
        { "com9", "com9", "com9_" },
        { "COM0", "COM0", "COM0_" },
        { "LPT1", "LPT1", "LPT1_" },
        { "LPT9 before a dot", "LPT9.mp3", "LPT9_.mp3" },
        { "superscript one, Windows-1252", "COM\xB9", "COM\xB9_" },
        { "superscript two, UTF-8", "LPT\xC2\xB2", "LPT\xC2\xB2_" },
        // Before a dot, or with spaces after the word.
        { "before a dot", "con.x", "con_.x" },
        { "two dots", "NUL.tar.gz", "NUL_.tar.gz" },
        { "trailing spaces", "CON   ", "CON_" },
        { "spaces before the dot", "aux  .txt", "aux_  .txt" },
        { "trailing dot dropped first", "PRN.", "PRN_" },
        { "leading space is not a device", " CON", " CON" },
        // Longer words and other numbers are ordinary names.
        { "CONSOLE", "CONSOLE", "CONSOLE" },
        { "COM10", "COM10", "COM10" },
        { "COM", "COM", "COM" },
        { "LPT", "LPT", "LPT" },
        { "NULL", "NULL", "NULL" },
        { "CON with more", "CON X", "CON X" },
        { "refused byte after the word", "CON?", "CON_" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderNameOf(c.artist), c.expected);
    }
}

// A buffer of 256 holds 255 bytes of name. "CON." and 300 y's give "CON_." (5 bytes) and 250 y's.
// "aux." and 251 z's would just fit unmarked, but the mark takes a byte, so one z is lost. In the
// two-byte row, 5 bytes and 125 letters of 2 bytes fill the 255 exactly.
TEST(ArtistFolderName, IsCutToWhatFitsAfterTheDeviceMark)
{
    const std::string longArtist(255, 'a');
    std::string ys(300, 'y');
    struct Case { const char* name; std::string artist; std::size_t size; std::string expected; };
    const Case cases[] = {
        { "the whole limit", longArtist, 256, longArtist },
        { "longer than the buffer", longArtist, 10, std::string(9, 'a') },
        { "the mark fits", "CON", 5, "CON_" },
        { "not a device, cut", "CONX", 5, "CONX" },
        { "trailing dot and space dropped after the cut", "ab. cd", 5, "ab" },
        // A device word before a long name: the mark counts in the limit.
        { "device word and 300 bytes", "CON." + ys, 256, "CON_." + ys.substr(0, 250) },
        { "device word and 251 bytes", "aux." + std::string(251, 'z'), 256,
          "aux_." + std::string(250, 'z') },
        { "dot left last by the cut goes", "CON." + std::string(250, 'y') + ".z", 256,
          "CON_." + std::string(250, 'y') },
        // A UTF-8 name is cut at a character, so it stays UTF-8.
        { "two-byte letters", "NUL." + [] { std::string s; for (int i = 0; i < 130; ++i) s += "\xC3\xB6"; return s; }(),
          256, "NUL_." + [] { std::string s; for (int i = 0; i < 125; ++i) s += "\xC3\xB6"; return s; }() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = FolderNameOf(c.artist, c.size);
        EXPECT_EQ(name, c.expected);
        // Checked apart from the table, so a wrong expected value cannot hide a name that leaves
        // no byte for the terminator.
        EXPECT_LE(name.size(), c.size - 1);
    }
}

} // namespace

namespace {

// Fields not set here stay zero, so they read as empty text. strcpy checks no length: the
// arguments must fit the tag fields. The year is the same for all cases and shows only in a layout
// that has {year}.
TagFields Fields(const char* artist, const char* albumArtist, const char* album, bool compilation = false)
{
    TagFields tags = {};
    std::strcpy(tags.artist, artist);
    std::strcpy(tags.albumArtist, albumArtist);
    std::strcpy(tags.album, album);
    std::strcpy(tags.year, "1980");
    tags.compilation = compilation;
    return tags;
}

// The levels of a layout, each through the folder-name rule on its own; an
// empty level is left out; {artist} is the album artist with --album-artist.
TEST(LayoutFolder, MakesEachLevelByTheFolderNameRule)
{
    // The cases hold pointers to these layouts, so the layouts must outlive the table. A failed
    // parse ends the test before any case uses them.
    FolderLayout byAlbum;
    ASSERT_TRUE(ParseLayout("{albumartist}/{album}", byAlbum));
    // Left as constructed and never parsed: the rows that use it expect the default layout to act
    // as {artist}.
    FolderLayout byArtist;
    FolderLayout byYear;
    ASSERT_TRUE(ParseLayout("{year}/{artist}", byYear));
    const std::string sep(1, kPathSeparator);
    struct Case {
        const char* name; TagFields tags; const FolderLayout* layout; bool albumArtist; std::string folder;
    };
    // {albumartist} takes the album artist, else "Various Artists" for a compilation, else the
    // artist. {artist} follows that order only when the flag is set, which is why the same
    // compilation gives "A" without it.
    const Case cases[] = {
        { "album artist and album", Fields("A", "Crew", "Film"), &byAlbum, false, "Crew" + sep + "Film" },
        { "no album artist: the artist", Fields("A", "", "Film"), &byAlbum, false, "A" + sep + "Film" },
        { "a compilation", Fields("A", "", "Now", true), &byAlbum, false, "Various Artists" + sep + "Now" },
        { "a compilation's own album artist", Fields("A", "DJ", "Mix", true), &byAlbum, false, "DJ" + sep + "Mix" },
        { "each level its own rule", Fields("AC/DC", "", "Live: 1991.."), &byAlbum, false,
          "AC_DC" + sep + "Live_ 1991" },
        { "a device word at a lower level", Fields("A", "", "con"), &byAlbum, false, "A" + sep + "con_" },
        { "an empty level is left out", Fields("A", "", ""), &byAlbum, false, "A" },
        { "a level of nothing but dots", Fields("...", "", "Film"), &byAlbum, false, "Film" },
        { "no tags at all", Fields("", "", ""), &byAlbum, false, "" },
        { "default: the artist", Fields("A", "Crew", "Film"), &byArtist, false, "A" },
        { "default with --album-artist", Fields("A", "Crew", "Film"), &byArtist, true, "Crew" },
        { "compilation with --album-artist", Fields("A", "", "Now", true), &byArtist, true, "Various Artists" },
        { "compilation without it", Fields("A", "", "Now", true), &byArtist, false, "A" },
        { "the year", Fields("A", "", ""), &byYear, false, "1980" + sep + "A" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char folder[600];
        // Success is expected even when every level is empty and the folder is an empty string.
        ASSERT_TRUE(LayoutFolder(c.tags, *c.layout, c.albumArtist, folder, sizeof folder));
        EXPECT_EQ(std::string(folder), c.folder);
    }
    // "Crew" alone needs 5 bytes with its terminator. The call must fail rather than give a
    // shortened path, which would name a different folder.
    char small[4];
    EXPECT_FALSE(LayoutFolder(Fields("Crew", "", "Film"), byAlbum, false, small, sizeof small));
}

// A level's text: each field in its place; an empty field takes with it a
// bracket pair around it alone and a separator it leaves doubled or at an
// end; text of the user's stays where no field is empty.
TEST(LevelText, PutsTheFieldsInTheTextAndTidiesWhatAnEmptyOneLeaves)
{
    TagFields full = Fields("Nina Simone", "", "Pastel Blues");
    full.track = 7;
    full.disc = 2;
    full.discTotal = 2;
    std::strcpy(full.title, "Sinnerman");
    std::strcpy(full.genre, "Jazz");
    TagFields bare = Fields("Nina Simone", "", "Pastel Blues");
    bare.year[0] = '\0';
    struct Case { const char* level; const TagFields* tags; const char* text; };
    const Case cases[] = {
        // Every field filled.
        { "{year} - {album}", &full, "1980 - Pastel Blues" },
        { "{album} ({year})", &full, "Pastel Blues (1980)" },
        { "{album} [{disc}]", &full, "Pastel Blues [Disc 2]" },
        { "{track} {title}", &full, "07 Sinnerman" },
        { "{genre}, {artist}", &full, "Jazz, Nina Simone" },
        { "Music", &full, "Music" },
        { " {album} ", &full, " Pastel Blues " },
        // A separator left at either end goes, as often as it is there.
        { "{year} - {album}", &bare, "Pastel Blues" },
        { "{album} - {year}", &bare, "Pastel Blues" },
        { "{genre}, {album}", &bare, "Pastel Blues" },
        { "{track} {title}", &bare, "" },
        { "{year} - {genre} - {album}", &bare, "Pastel Blues" },
        // A bracket pair around the empty field alone, and the space before it.
        { "{album} ({year})", &bare, "Pastel Blues" },
        { "{album} [{disc}]", &bare, "Pastel Blues" },
        { "({year}) {album}", &bare, "Pastel Blues" },
        { "{album} (live {year})", &bare, "Pastel Blues (live)" },
        { "{album} [{genre}, live]", &bare, "Pastel Blues [live]" },
        // A separator doubled in the middle is one.
        { "{artist} - {year} - {album}", &bare, "Nina Simone - Pastel Blues" },
        { "{artist}, {year}, {album}", &bare, "Nina Simone, Pastel Blues" },
        { "{album} ({year}) {disc}", &full, "Pastel Blues (1980) Disc 2" },
        { "{album} ({year}) [{disc}]", &bare, "Pastel Blues" },
        // Nothing of a level but separators: nothing.
        { "{year} - {disc}", &bare, "" },
        { "Live {year}", &bare, "Live" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        FolderLayout layout;
        ASSERT_TRUE(ParseLayout(c.level, layout));
        EXPECT_EQ(LevelText(*c.tags, layout.level[0], false), c.text);
    }
}

// {disc} only where the album has more than one disc; {track} in two
// digits at least.
TEST(FieldText, NamesADiscOfSeveralAndATrackInTwoDigits)
{
    struct Case { int disc, discTotal, track; const char* discText; const char* trackText; };
    const Case cases[] = {
        { 1, 2, 7, "Disc 1", "07" },
        { 2, 2, 12, "Disc 2", "12" },
        { 2, 0, 123, "Disc 2", "123" },   // a disc 2 has a disc 1
        { 1, 0, 1, "", "01" },            // one disc, as far as the tags say
        { 1, 1, 0, "", "" },
        { 0, 3, 0, "", "" },
        { 3, 2, 0, "Disc 3", "" },
        { 0, 0, 0, "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disc) + "/" + std::to_string(c.discTotal) + " track "
                     + std::to_string(c.track));
        TagFields tags = {};
        tags.disc = c.disc;
        tags.discTotal = c.discTotal;
        tags.track = c.track;
        EXPECT_EQ(FieldText(tags, LayoutField::kDisc, false), c.discText);
        EXPECT_EQ(FieldText(tags, LayoutField::kTrack, false), c.trackText);
    }
}

// Text around fields and text alone go through the folder-name rule with
// the fields; a level left empty is left out; every field of the table
// parses, and is found by LayoutNames.
TEST(LayoutFolder, TextAroundTheFieldsFollowsTheFolderNameRuleToo)
{
    const std::string sep(1, kPathSeparator);
    TagFields tags = Fields("AC/DC", "", "Live: 1991");
    tags.disc = 1;
    tags.discTotal = 2;
    TagFields single = tags;
    single.discTotal = 1;
    struct Case { const char* layout; const TagFields* tags; std::string folder; };
    const Case cases[] = {
        { "Music/{artist}", &tags, "Music" + sep + "AC_DC" },
        { "{artist}: {year}/{album}/{disc}", &tags, "AC_DC_ 1980" + sep + "Live_ 1991" + sep + "Disc 1" },
        { "{artist}/{album}/{disc}", &single, "AC_DC" + sep + "Live_ 1991" },
        { "{album} [{disc}]", &single, "Live_ 1991" },
        { "Music?/{genre}", &single, "Music_" },
        { "{genre} ...", &single, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        FolderLayout layout;
        ASSERT_TRUE(ParseLayout(c.layout, layout));
        char folder[600];
        ASSERT_TRUE(LayoutFolder(*c.tags, layout, false, folder, sizeof folder));
        EXPECT_EQ(std::string(folder), c.folder);
    }
    for (std::size_t i = 0; i < kLayoutFieldCount; ++i) {
        SCOPED_TRACE(kLayoutFields[i].name);
        FolderLayout layout;
        ASSERT_TRUE(ParseLayout((std::string("x/(") + kLayoutFields[i].name + ")").c_str(), layout));
        EXPECT_TRUE(LayoutNames(layout, kLayoutFields[i].field));
        EXPECT_FALSE(LayoutNames(FolderLayout(), kLayoutFields[i].field)
                     && kLayoutFields[i].field != LayoutField::kArtist);
    }
}

} // namespace
