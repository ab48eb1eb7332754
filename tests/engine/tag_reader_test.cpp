// The Linux build's tag reader on real files of each format, their tags
// written by other programs (tests/fixtures/tags/make_samples.sh).
#include "tag_reader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "sort_job.h"
#include "tag_files.h"
#include "test_support.h"

namespace {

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
    // UTF-8 cut inside its last character by the field's 30 bytes, and
    // Windows-1252 that fills the field.
    const std::string ascii28(28, 'a');
    folder.Write("cut2.mp3", Id3v1Tag(ascii28 + "R\xC3\xB3s"));
    folder.Write("cut3of1.mp3", Id3v1Tag(ascii28 + "R\xE2\x82\xAC"));
    folder.Write("cut3of2.mp3", Id3v1Tag(ascii28 + "\xE2\x82\xAC"));
    folder.Write("cut4of3.mp3", Id3v1Tag(std::string(27, 'a') + "\xF0\x9F\x8E\xB8"));
    folder.Write("whole.mp3", Id3v1Tag(ascii28 + "\xC3\xB3"));
    folder.Write("cut after utf8.mp3", Id3v1Tag("Bj\xC3\xB6rk" + std::string(23, 'a') + "\xC3"));
    folder.Write("cp1252 full.mp3", Id3v1Tag("Mot\xF6rhead" + std::string(21, 'a')));
    folder.Write("cp1252 lead.mp3", Id3v1Tag("Mot\xF6rhead" + std::string(20, 'a') + "\xE9"));
    folder.Write("short lead.mp3", Id3v1Tag("Sigur R\xC3"));
    struct Case { const char* file; std::string windows; std::string everyTag; };
    const Case cases[] = {
        // The character the field's end cuts is dropped, and only that one.
        { "cut2.mp3", ascii28 + "R\xC3\x83", ascii28 + "R" },
        { "cut3of1.mp3", ascii28 + "R\xC3\xA2", ascii28 + "R" },
        { "cut3of2.mp3", ascii28 + "\xC3\xA2\xE2\x80\x9A", ascii28 },
        { "cut4of3.mp3", std::string(27, 'a') + "\xC3\xB0\xC5\xB8\xC5\xBD", std::string(27, 'a') },
        { "whole.mp3", ascii28 + "\xC3\x83\xC2\xB3", ascii28 + "\xC3\xB3" },
        { "cut after utf8.mp3", "Bj\xC3\x83\xC2\xB6rk" + std::string(23, 'a') + "\xC3\x83",
          "Bj\xC3\xB6rk" + std::string(23, 'a') },
        // Not UTF-8 before the end, or not at the field's end: as it is.
        { "cp1252 full.mp3", "Mot\xC3\xB6rhead" + std::string(21, 'a'), "Mot\xF6rhead" + std::string(21, 'a') },
        { "cp1252 lead.mp3", "Mot\xC3\xB6rhead" + std::string(20, 'a') + "\xC3\xA9",
          "Mot\xF6rhead" + std::string(20, 'a') + "\xE9" },
        { "short lead.mp3", "Sigur R\xC3\x83", "Sigur R\xC3" },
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

namespace {

const std::string kLongArtist = "The Artist Whose Name Is Longer Than Thirty";

} // namespace

// Real-world MP3s whose audio starts more than a kilobyte after the first
// tag: their type comes from the name, not from a look at their start, and
// their ID3v2 artist wins over the 30-byte ID3v1 cut of it.
TEST(ReadTagArtist, AnMp3WhoseAudioStartsLateIsReadByItsName)
{
    const std::string tag = Id3v23Tag(ArtistFrame(kLongArtist));
    const std::string picture = Id3v23Frame(
        "APIC", std::string("\0image/jpeg\0\x03\0", 14) + PatternBytes(3000, 7));
    const std::string audio = MpegFrames(12) + Id3v1Tag(kLongArtist);
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        { "second tag with a picture.mp3", tag + Id3v23Tag(picture) + audio },
        { "padding before the audio.mp3", tag + std::string(2048, '\0') + audio },
        { "junk before the audio.mp3", tag + std::string(2048, 'J') + audio },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write(c.name, c.bytes);
        EXPECT_EQ(Read(ReadTagArtist, folder.Path(c.name)), kLongArtist);
        // The same bytes under a name TagLib does not know are looked at.
        std::string unnamed = std::string(c.name) + ".bin";
        folder.Write(unnamed, c.bytes);
        EXPECT_EQ(Read(ReadTagArtist, folder.Path(unnamed)), kLongArtist.substr(0, 30));
    }
    // A name that promises a type the content is not still falls back to the
    // content: a FLAC file called .mp3.
    fs::copy_file(Sample("flac.flac"), folder.root() / "flac named.mp3");
    EXPECT_EQ(Read(ReadTagArtist, folder.Path("flac named.mp3")), "Cocteau Twins");
}

// A first tag or header that claims more bytes than the file has. An ID3v2
// tag is skipped, unread, and the file's APE or ID3v1 tag named; an ASF
// header or an MP4 file's first box leaves TagLib out, and the file is read
// for its ID3v1 tag alone. Small files are read whole, the "big" ones past
// that size through a stream.
TEST(ReadTagArtist, ATagLargerThanItsFileIsNotRead)
{
    const std::string audio = MpegFrames(4);
    const std::string id3v1 = Id3v1Tag("Id3v1 Artist");
    std::string lyingId3v2 = Id3v23Tag(ArtistFrame("Tag Artist"));
    lyingId3v2.replace(6, 4, BigEndian(0x0FFFFFFF, 4, 7));   // 256 MiB, in a file of 2 KiB
    // The APE sample: audio, then an APE tag naming "Coil", no ID3v1 tag.
    const std::string ape = ReadWhole(Sample("ape.mp3"));
    const std::string kAsfHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string asf = kAsfHeader + std::string("\x00\x00\x00\x40\x00\x00\x00\x00", 8)   // 1 GiB
                          + std::string(1024, '\0');
    const std::string mp4 = BigEndian(0x7FFFFFF0, 4) + "ftypM4A " + std::string(1024, '\0');
    const std::string big(300000, '\0');
    struct Case { const char* name; std::string bytes; const char* artist; };
    const Case cases[] = {
        { "id3v2 and id3v1.mp3", lyingId3v2 + audio + id3v1, "Id3v1 Artist" },
        { "id3v2 and ape.mp3", lyingId3v2 + ape, "Coil" },
        { "id3v2 alone.mp3", lyingId3v2 + audio, "" },
        { "id3v2 and id3v1.flac", lyingId3v2 + audio + id3v1, "Id3v1 Artist" },
        { "big id3v2 and id3v1.mp3", lyingId3v2 + big + audio + id3v1, "Id3v1 Artist" },
        { "big id3v2 and ape.mp3", lyingId3v2 + big + ape, "Coil" },
        { "asf and id3v1.wma", asf + id3v1, "Id3v1 Artist" },
        { "asf alone.wma", asf, "" },
        { "mp4 and id3v1.m4a", mp4 + id3v1, "Id3v1 Artist" },
        { "mp4 alone.m4a", mp4, "" },
        { "big asf and id3v1.wma", asf + big + id3v1, "Id3v1 Artist" },
        { "big mp4 and id3v1.m4a", mp4 + big + id3v1, "Id3v1 Artist" },
        // Told the truth, the ID3v2 tag is read.
        { "honest.mp3", Id3v23Tag(ArtistFrame("Tag Artist")) + audio + id3v1, "Tag Artist" },
        { "big honest.mp3", Id3v23Tag(ArtistFrame("Tag Artist")) + big + audio + id3v1, "Tag Artist" },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write(c.name, c.bytes);
        EXPECT_EQ(Read(ReadTagArtist, folder.Path(c.name)), c.artist);
    }
}

namespace {

// A file of `size` bytes that begins with `head` and ends with `tail`, the
// rest a hole the file system keeps no blocks for.
void WriteSparse(const std::string& path, const std::string& head, std::uint64_t size,
                 const std::string& tail)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << head;
    }
    fs::resize_file(path, size - tail.size());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
}

TagReadCost CostOf(const std::string& path, TagFields& fields)
{
    TagReadCost cost;
    ReadTagFieldsCounted(path.c_str(), fields, cost);
    return cost;
}

} // namespace

// An MPEG file of 200 MB is searched for tags near its ends alone: TagLib
// would look for an ID3v2 tag byte by byte to the end of a file without an
// audio frame, and an "ID3" anywhere sent it there. Its tags at its ends
// are still found.
TEST(ReadTagFields, ALargeMpegFileIsReadNearItsEndsOnly)
{
    const std::uint64_t size = 200000000;
    const std::string ape = ReadWhole(Sample("ape.mp3"));
    struct Case { const char* name; std::string head; std::string tail; const char* artist; };
    const Case cases[] = {
        { "untagged.mp3", "", "", "" },
        { "untagged.aac", PatternBytes(100000, 5), PatternBytes(100000, 6), "" },
        { "id3v1.mp3", "", Id3v1Tag("Tail Artist"), "Tail Artist" },
        { "ape.aac", "", ape, "Coil" },
        { "id3v2.mp3", Id3v23Tag(ArtistFrame("Head Artist")), "", "Head Artist" },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path(c.name);
        WriteSparse(path, c.head, size, c.tail);
        TagFields fields;
        EXPECT_LT(CostOf(path, fields).bytes, 16u << 20);
        EXPECT_STREQ(fields.artist, c.artist);
        // An "ID3" half way, which makes the file one that may hold a tag.
        {
            std::fstream mark(path, std::ios::binary | std::ios::in | std::ios::out);
            mark.seekp(static_cast<std::streamoff>(size / 2));
            mark << "ID3";
        }
        EXPECT_LT(CostOf(path, fields).bytes, 16u << 20);
        EXPECT_STREQ(fields.artist, c.artist);
        fs::remove(path);
    }
}

// An ASF file whose extended content description claims more bytes than
// the file, or more attributes than it holds (TagLib walks every one it
// counts, past the file's end): not read beyond its header, whose ID3v1
// tag alone counts. Sixteen such files cost no more reads than sixteen
// true ones.
TEST(ReadTagFields, AnAsfHeaderThatCountsMoreThanItHoldsIsNotWalked)
{
    // The sample's extended content description: 142 bytes at 248.
    const std::string sample = ReadWhole(Sample("wma.wma"));
    const std::size_t description = 248;
    ASSERT_EQ(sample.substr(description, 4), "\x40\xA4\xD0\xD2");
    auto crafted = [&](bool size, bool count) {
        std::string bytes = sample;
        if (size)
            bytes.replace(description + 16, 8, std::string("\x8E\0\0\0\0\0\0\xC2", 8));
        if (count)
            bytes.replace(description + 24, 2, "\xFF\xFF");
        return bytes;
    };
    struct Case { const char* name; std::string bytes; const char* artist; };
    const Case cases[] = {
        { "both.wma", crafted(true, true), "" },
        { "size.wma", crafted(true, false), "" },
        { "count.wma", crafted(false, true), "" },
        { "both with id3v1.wma", crafted(true, true) + Id3v1Tag("Id3v1 Artist"), "Id3v1 Artist" },
        { "true.wma", sample, "Boards of Canada" },
    };
    TempFolder folder;
    TagReadCost trueCost;
    for (int i = 0; i < 16; ++i) {
        folder.Write("true.wma", sample);
        TagFields fields;
        ReadTagFieldsCounted(folder.Path("true.wma").c_str(), fields, trueCost);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagReadCost cost;
        for (int i = 0; i < 16; ++i) {
            const std::string name = std::to_string(i) + " " + c.name;
            folder.Write(name, c.bytes);
            TagFields fields;
            ReadTagFieldsCounted(folder.Path(name).c_str(), fields, cost);
            EXPECT_STREQ(fields.artist, c.artist);
        }
        EXPECT_LE(cost.reads, trueCost.reads);
        EXPECT_LE(cost.bytes, trueCost.bytes + 16 * 128);
    }
}

// The job's open file: read for its tags, then handed on at its start and
// still open, small (read whole) or large (through a stream of TagLib's).
TEST(ReadTagArtist, AnOpenFileIsLeftOpenAtItsStart)
{
    TempFolder folder;
    const std::string small = Id3v23Tag(ArtistFrame("Small")) + MpegFrames(4);
    const std::string large = Id3v23Tag(ArtistFrame("Large")) + MpegFrames(800) + Id3v1Tag("End");
    folder.Write("small.mp3", small);
    folder.Write("large.mp3", large);
    for (const char* name : { "small.mp3", "large.mp3" }) {
        SCOPED_TRACE(name);
        FileHandle file = kNoFile;
        FileStamp stamp;
        ASSERT_EQ(OpenToReadWithStamp(folder.Path(name).c_str(), file, stamp), OpenResult::kOpened);
        TagFields fields;
        ReadTagFieldsOfFile(file, stamp, name, nullptr, fields);
        EXPECT_STREQ(fields.artist, std::strcmp(name, "small.mp3") == 0 ? "Small" : "Large");
        char start[3];
        EXPECT_EQ(ReadFromFile(file, start, sizeof start), 3);
        EXPECT_EQ(std::string(start, 3), "ID3");
        CloseFile(file);
    }
}

// Eight threads read every sample at once, over and over, and each gets what
// one thread alone gets: no lock is held around TagLib. Under the
// ThreadSanitizer build (fuzz/README) this is the check that the reads of
// different files share nothing unsafely.
TEST(ReadTagArtist, DifferentFilesAreReadAtOnce)
{
    std::vector<std::string> files;
    std::vector<std::string> expected;
    for (const auto& entry : fs::directory_iterator(VELLORIN_TAG_SAMPLES)) {
        files.push_back(entry.path().string());
        expected.push_back(Read(ReadTagAlbumArtist, files.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t]() {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    std::size_t at = (i + static_cast<std::size_t>(t)) % files.size();
                    if (Read(ReadTagAlbumArtist, files[at]) != expected[at])
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every field, so that one reading can be compared with another.
std::string Describe(const TagFields& fields)
{
    return std::string("artist=") + fields.artist + " albumartist=" + fields.albumArtist
         + " album=" + fields.album + " year=" + fields.year + " genre=" + fields.genre
         + (fields.compilation ? " compilation" : "");
}

std::string ReadInMemory(const std::string& bytes, const std::string& name, bool inFull)
{
    TagFields fields;
    std::memset(&fields, 'x', sizeof fields);
    (inFull ? ReadTagFieldsFromMemoryInFull : ReadTagFieldsFromMemory)(
        bytes.data(), bytes.size(), name.c_str(), fields);
    return Describe(fields);
}

// An ID3v1 block with no field at all: zero text, no year, no track, and
// genre 255, "none".
std::string BlankId3v1Tag(char filler)
{
    return "TAG" + std::string(124, filler) + "\xFF";
}

// The bodies the two ways of reading are compared on: every sample, audio,
// junk and a late ID3v2 tag (name, bytes).
std::vector<std::pair<std::string, std::string>> ComparedBodies()
{
    std::vector<std::pair<std::string, std::string>> bodies;
    for (const auto& entry : fs::directory_iterator(VELLORIN_TAG_SAMPLES))
        bodies.emplace_back(entry.path().filename().string(), FileBytes(entry.path()));
    const std::string junk = PatternBytes(3000, 11);
    bodies.emplace_back("empty", "");
    bodies.emplace_back("short junk", junk.substr(0, 100));
    bodies.emplace_back("junk", junk);
    bodies.emplace_back("audio", MpegFrames(8));
    bodies.emplace_back("junk, then audio", junk + MpegFrames(8));
    bodies.emplace_back("late ID3v2", junk + Id3v23Tag(ArtistFrame("Late Tag")) + MpegFrames(4));
    return bodies;
}

// Every kind of ending: no ID3v1 tag, one with fields, and ones without.
const std::vector<std::string>& ComparedEndings()
{
    static const std::vector<std::string> endings = {
        "",
        Id3v1Tag("Tail Artist"),
        Id3v1Tag("", "Only A Title"),
        BlankId3v1Tag('\0'),
        BlankId3v1Tag(' '),
        "TAG" + std::string(94, '\0') + "A comment" + std::string(21, '\0') + "\xFF",
    };
    return endings;
}

} // namespace

// The reader skips TagLib's parse where a file's bytes already show what it
// would find (an MP3 that holds no "ID3" and no "APETAGEX"): on every
// sample, on audio, junk and a late ID3v2 tag, each with every kind of
// ID3v1 ending and under every MPEG name, it finds what TagLib's whole
// parse finds.
TEST(ReadTagFields, FindsWhatTagLibsWholeParseFinds)
{
    const auto bodies = ComparedBodies();
    const std::string junk = PatternBytes(3000, 11);
    int compared = 0;
    for (const auto& body : bodies) {
        for (const std::string& ending : ComparedEndings()) {
            for (const std::string& name : { body.first, std::string("x.mp3"), std::string("x.MP2"),
                                             std::string("x.aac") }) {
                SCOPED_TRACE(body.first + " + " + std::to_string(ending.size())
                             + " bytes of ID3v1, as " + name);
                const std::string bytes = body.second + ending;
                EXPECT_EQ(ReadInMemory(bytes, name, false), ReadInMemory(bytes, name, true));
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, static_cast<int>(bodies.size()) * 6 * 4);
    // The ways the two could part: a FLAC file called .mp3 is read as FLAC
    // behind an ID3v1 tag without a field, and as MP3 behind one with a field.
    const std::string flac = FileBytes(Sample("flac.flac"));
    EXPECT_EQ(ReadInMemory(flac + BlankId3v1Tag('\0'), "x.mp3", false).substr(0, 21),
              "artist=Cocteau Twins ");
    EXPECT_EQ(ReadInMemory(flac + Id3v1Tag("", "Only A Title"), "x.mp3", false).substr(0, 8),
              "artist= ");
    EXPECT_EQ(ReadInMemory(junk + Id3v23Tag(ArtistFrame("Late Tag")) + MpegFrames(4), "x.mp3",
                           false).substr(0, 16), "artist=Late Tag ");
}

namespace {

// The blocks a file too large to be read whole is searched in.
constexpr std::size_t kSearchBlock = 0x40000;

// `bytes` written to a file and read from it open, as the job reads it, by
// the name `name`.
std::string ReadOpen(TempFolder& folder, const std::string& bytes, const std::string& name,
                         const std::atomic<bool>* stop = nullptr)
{
    folder.Write("file", bytes);
    FileHandle file = kNoFile;
    FileStamp stamp;
    if (OpenToReadWithStamp(folder.Path("file").c_str(), file, stamp) != OpenResult::kOpened)
        return "not opened";
    TagFields fields;
    std::memset(&fields, 'x', sizeof fields);
    ReadTagFieldsOfFile(file, stamp, name.c_str(), stop, fields);
    CloseFile(file);
    return Describe(fields);
}

} // namespace

// A file too large to be read whole is searched for "ID3" and "APETAGEX" in
// blocks instead of by TagLib, and still gives what TagLib's whole parse
// gives: every body of the comparison above padded past that size, and
// tags whose mark lies across two blocks of the search.
TEST(ReadTagFields, ALargeFileFindsWhatTagLibsWholeParseFinds)
{
    TempFolder folder;
    const std::string padding(kSearchBlock + 1000, '\x01');
    int compared = 0;
    for (const auto& body : ComparedBodies()) {
        for (const std::string& ending : ComparedEndings()) {
            for (const std::string& name : { body.first, std::string("x.mp3") }) {
                SCOPED_TRACE(body.first + ", padded, + " + std::to_string(ending.size())
                             + " bytes of ID3v1, as " + name);
                const std::string bytes = body.second + padding + ending;
                EXPECT_EQ(ReadOpen(folder, bytes, name), ReadInMemory(bytes, name, true));
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 100);
    // An ID3v2 tag, and an APE tag whose header is gone, whose marks begin
    // up to seven bytes before a block ends, at the end of the first block
    // and of the second (which starts seven bytes before the first ends).
    std::string ape = FileBytes(Sample("ape.mp3"));
    const std::size_t apeHeader = ape.find("APETAGEX");
    const std::size_t apeFooter = ape.rfind("APETAGEX");
    ASSERT_LT(apeHeader, apeFooter);
    ape.replace(apeHeader, 8, "APEXXXXX");
    const std::string id3v2 = Id3v23Tag(ArtistFrame("Across")) + MpegFrames(4);
    for (std::size_t blockEnd : { kSearchBlock, 2 * kSearchBlock - 7 }) {
        for (std::size_t before = 1; before <= 7; ++before) {
            SCOPED_TRACE(std::to_string(before) + " bytes before " + std::to_string(blockEnd));
            const std::string across = std::string(blockEnd - before, '\x01') + id3v2
                                     + std::string(1000, '\x01') + Id3v1Tag("Tail Artist");
            EXPECT_EQ(ReadOpen(folder, across, "x.mp3").substr(0, 14), "artist=Across ");
            EXPECT_EQ(ReadOpen(folder, across, "x.mp3"), ReadInMemory(across, "x.mp3", true));
            const std::string apeAcross = std::string(blockEnd - before - apeFooter, '\x01') + ape;
            EXPECT_EQ(ReadOpen(folder, apeAcross, "x.mp3").substr(0, 12), "artist=Coil ");
            EXPECT_EQ(ReadOpen(folder, apeAcross, "x.mp3"),
                      ReadInMemory(apeAcross, "x.mp3", true));
        }
    }
}

// A stop raised before the read of a large file holding an ID3v2 tag deep
// inside, where TagLib searches for it byte by byte: TagLib reads nothing
// more, so the tag is not found and only the ID3v1 artist, read before
// TagLib starts, is there.
TEST(ReadTagFields, AStopEndsTheReadOfALargeFile)
{
    TempFolder folder;
    const std::string bytes = std::string(2000000, '\x01') + Id3v23Tag(ArtistFrame("Deep"))
                            + std::string(1000, '\x01') + Id3v1Tag("Tail Artist");
    std::atomic<bool> stop{false};
    EXPECT_EQ(ReadOpen(folder, bytes, "x.mp3", &stop).substr(0, 12), "artist=Deep ");
    stop = true;
    EXPECT_EQ(ReadOpen(folder, bytes, "x.mp3", &stop).substr(0, 19), "artist=Tail Artist ");
}
