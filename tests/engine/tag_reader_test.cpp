// The Linux build's tag reader on real files of each format, their tags
// written by other programs (tests/fixtures/tags/make_samples.sh).
#include "tag_reader.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "sort_job.h"
#include "test_support.h"

namespace {

std::string Sample(const std::string& name)
{
    return std::string(VELLORIN_TAG_SAMPLES) + "/" + name;
}

std::string Read(ArtistReader reader, const std::string& path, std::size_t size = kArtistNameSize)
{
    std::string artist(size, 'x');
    reader(path.c_str(), &artist[0], size);
    return artist.c_str();
}

TEST(ReadTagArtist, FindsTheArtistInEveryFormat)
{
    struct Case { const char* file; std::string artist; std::string albumArtist; };
    const Case cases[] = {
        // MP3: each ID3v2 version and APE; ID3v2 before ID3v1.
        { "id3v22.mp3", "Can", "Can" },
        { "id3v23.mp3", "Mot\xC3\xB6rhead", "Mot\xC3\xB6rhead" },
        { "id3v24.mp3", "Sigur R\xC3\xB3s", "Various Artists" },
        { "ape.mp3", "Coil", "Threshold House" },
        { "both.mp3", "Tag Two", "Tag Two" },
        // Only ID3v1 names the artist: its bytes, exactly as the Windows program reads them.
        { "id3v1.mp3", "Nina Simone", "Nina Simone" },
        { "v2title.mp3", "Air", "Air" },
        // Several values in one field: the first.
        { "several.mp3", "Bj\xC3\xB6rk", "Compilation Artists" },
        { "flac.flac", "Cocteau Twins", "4AD Various" },
        // The formats' own tags.
        { "vorbis.ogg", "Portishead", "Portishead" },
        { "opus.opus", "Massive Attack", "Massive Attack" },
        { "m4a.m4a", "Kraftwerk", "Kling Klang" },
        { "wma.wma", "Boards of Canada", "Warp Various" },
        { "wav.wav", "Aphex Twin", "Aphex Twin" },
        { "aiff.aiff", "Autechre", "Autechre" },
        { "wavpack.wv", "Stereolab", "Stereolab" },
        // What TagLib cannot parse is read for its ID3v1 tag.
        { "broken.flac", "Still Read", "Still Read" },
        { "broken.m4a", "Still Read", "Still Read" },
        { "make_samples.sh", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Read(ReadTagArtist, Sample(c.file)), c.artist);
        EXPECT_EQ(Read(ReadTagAlbumArtist, Sample(c.file)), c.albumArtist);
    }
}

TEST(ReadTagFields, TakesEverySpellingOfTheAlbumArtistAndTheCompilationFlag)
{
    struct Case {
        const char* file;
        std::string artist, albumArtist, album, year, genre;
        bool compilation;
        std::string folderArtist;   // AlbumArtistOf, what --album-artist files under
    };
    const Case cases[] = {
        // Vorbis comments and ID3v2 TXXX spell it in ways TagLib leaves as they are.
        { "albumartist-space.flac", "Alpha", "Spaced Crew", "One", "", "", false, "Spaced Crew" },
        { "albumartist-underscore.flac", "Beta", "Underscored Crew", "", "", "", false, "Underscored Crew" },
        { "albumartist-txxx.mp3", "Gamma", "Frame Crew", "", "", "", false, "Frame Crew" },
        { "flac.flac", "Cocteau Twins", "4AD Various", "", "", "", false, "4AD Various" },
        { "m4a.m4a", "Kraftwerk", "Kling Klang", "", "", "", false, "Kling Klang" },
        { "wma.wma", "Boards of Canada", "Warp Various", "", "", "", false, "Warp Various" },
        { "ape.mp3", "Coil", "Threshold House", "", "", "", false, "Threshold House" },
        // A compilation without an album artist, flagged in each format's way.
        { "compilation.flac", "Delta", "", "Now 99", "1997", "Electronic", true, "Various Artists" },
        { "compilation.mp3", "Epsilon", "", "Now 99", "", "", true, "Various Artists" },
        { "compilation.m4a", "Eta", "", "Now 99", "", "", true, "Various Artists" },
        { "not-compilation.flac", "Zeta", "", "", "", "", false, "Zeta" },
        // ID3v1 alone: the artist, nothing else.
        { "id3v1.mp3", "Nina Simone", "", "", "", "", false, "Nina Simone" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TagFields fields;
        std::memset(&fields, 'x', sizeof fields);
        ReadTagFields(Sample(c.file).c_str(), fields);
        EXPECT_EQ(fields.artist, c.artist);
        EXPECT_EQ(fields.albumArtist, c.albumArtist);
        EXPECT_EQ(fields.album, c.album);
        EXPECT_EQ(fields.year, c.year);
        EXPECT_EQ(fields.genre, c.genre);
        EXPECT_EQ(fields.compilation, c.compilation);
        EXPECT_EQ(Read(ReadTagAlbumArtist, Sample(c.file)), c.folderArtist);
    }
}

TEST(ReadTagFields, PutsTheTextInOneFormWithoutFormatCharacters)
{
    // NFD "Beyonce" and a combining acute; a BOM, a zero-width space and a
    // right-to-left override around NFC "Beyoncé".
    EXPECT_EQ(Read(ReadTagArtist, Sample("nfd.flac")), "Beyonc\xC3\xA9");
    EXPECT_EQ(Read(ReadTagArtist, Sample("format-chars.mp3")), "Beyonc\xC3\xA9");
}

TEST(ReadWindowsId3v1Fields, ReadsTheBytesAsWindows1252EvenWhenTheyAreUtf8)
{
    TempFolder folder;
    folder.Write("utf8.mp3", Id3v1Tag("Mot\xC3\xB6rhead"));
    folder.Write("cp1252.mp3", Id3v1Tag("Mot\xF6rhead \x80"));
    struct Case { const char* file; std::string windows; std::string everyTag; };
    const Case cases[] = {
        // The Windows program shows UTF-8 bytes as two Windows-1252 letters.
        { "utf8.mp3", "Mot\xC3\x83\xC2\xB6rhead", "Mot\xC3\xB6rhead" },
        // Windows-1252 bytes: the same letters either way once named (the
        // richer reader keeps the bytes, the folder name reads them alike).
        { "cp1252.mp3", "Mot\xC3\xB6rhead \xE2\x82\xAC", "Mot\xF6rhead \x80" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TagFields fields;
        ReadWindowsId3v1Fields(folder.Path(c.file).c_str(), fields);
        EXPECT_EQ(fields.artist, c.windows);
        EXPECT_EQ(Read(ReadTagArtist, folder.Path(c.file)), c.everyTag);
    }
}

TEST(ReadTagArtist, ALongValueIsCutAtACharacter)
{
    std::string letters;
    for (int i = 0; i < 150; ++i)
        letters += "\xC3\xB6";
    EXPECT_EQ(Read(ReadTagArtist, Sample("long.flac")), letters.substr(0, 254));
    EXPECT_EQ(Read(ReadTagArtist, Sample("long.flac"), 8), letters.substr(0, 6));
}

TEST(ReadTagArtist, WhatIsNotARegularFileGivesEmptyTextWithoutWaiting)
{
    TempFolder folder;
    std::string fifo = folder.Path("swapped.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // A reader that blocked would never return: wait for it on another thread.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    std::thread([done, fifo]() { done->set_value(Read(ReadTagArtist, fifo)); }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the reader waits on a FIFO";
    EXPECT_EQ(result.get(), "");

    EXPECT_EQ(Read(ReadTagArtist, folder.Path()), "");
    EXPECT_EQ(Read(ReadTagArtist, folder.Path("missing.mp3")), "");
    folder.Write("empty.mp3", "");
    EXPECT_EQ(Read(ReadTagArtist, folder.Path("empty.mp3")), "");
    folder.Write("exactly a tag.mp3", Id3v1Tag("Tag Alone"));
    EXPECT_EQ(Read(ReadTagArtist, folder.Path("exactly a tag.mp3")), "Tag Alone");
}

TEST(ReadTagArtist, LeavesNothingOpen)
{
    auto openCount = []() {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++count;
        }
        return count;
    };
    int before = openCount();
    for (int round = 0; round < 20; ++round) {
        for (const char* file : { "id3v24.mp3", "flac.flac", "m4a.m4a", "broken.flac", "wma.wma" })
            Read(ReadTagArtist, Sample(file));
    }
    EXPECT_EQ(openCount(), before);
}

} // namespace
