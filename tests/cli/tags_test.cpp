// vellorin-sort on real music files of every common format, their tags
// written by other programs (tests/fixtures/tags), with each tag choice.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sort_process.h"
#include "test_support.h"

namespace {

const char* const kSamples[] = {
    "aiff.aiff", "ape.mp3", "both.mp3", "broken.flac", "flac.flac", "id3v1.mp3", "id3v22.mp3", "id3v23.mp3",
    "id3v24.mp3", "m4a.m4a", "opus.opus", "several.mp3", "v2title.mp3", "vorbis.ogg", "wav.wav",
    "wavpack.wv", "wma.wma",
};

void CopySamples(const TempFolder& folder)
{
    folder.MakeFolder("in");
    for (const char* sample : kSamples)
        fs::copy_file(std::string(VELLORIN_TAG_SAMPLES) + "/" + sample, folder.Path("in") + "/" + sample);
}

TEST(VellorinSortTags, EachTagChoiceFilesRealFilesIntoTheirArtistsFolders)
{
    const std::set<std::string> everyTag = {
        "Autechre/aiff.aiff", "Coil/ape.mp3", "Tag Two/both.mp3", "Still Read/broken.flac",
        "Cocteau Twins/flac.flac", "Nina Simone/id3v1.mp3", "Can/id3v22.mp3",
        "Mot\xC3\xB6rhead/id3v23.mp3", "Sigur R\xC3\xB3s/id3v24.mp3", "Kraftwerk/m4a.m4a",
        "Massive Attack/opus.opus", "Bj\xC3\xB6rk/several.mp3", "Air/v2title.mp3",
        "Portishead/vorbis.ogg", "Aphex Twin/wav.wav", "Stereolab/wavpack.wv",
        "Boards of Canada/wma.wma" };
    struct Case { const char* name; std::vector<std::string> options; std::set<std::string> tree; };
    const Case cases[] = {
        { "every tag, the default", {}, everyTag },
        { "album artist", { "--album-artist" }, {
            "Autechre/aiff.aiff", "Threshold House/ape.mp3", "Tag Two/both.mp3", "Still Read/broken.flac",
            "4AD Various/flac.flac", "Nina Simone/id3v1.mp3", "Can/id3v22.mp3", "Mot\xC3\xB6rhead/id3v23.mp3",
            "Various Artists/id3v24.mp3", "Kling Klang/m4a.m4a", "Massive Attack/opus.opus",
            "Compilation Artists/several.mp3", "Air/v2title.mp3", "Portishead/vorbis.ogg",
            "Aphex Twin/wav.wav", "Stereolab/wavpack.wv", "Warp Various/wma.wma" } },
        // The Windows program's reader: only the ID3v1 tags count.
        { "ID3v1 alone", { "--tags=id3v1" }, {
            "aiff.aiff", "ape.mp3", "Tag One/both.mp3", "Still Read/broken.flac", "flac.flac",
            "Nina Simone/id3v1.mp3", "id3v22.mp3", "id3v23.mp3", "id3v24.mp3", "m4a.m4a", "opus.opus",
            "several.mp3", "Air/v2title.mp3", "vorbis.ogg", "wav.wav", "wavpack.wv", "wma.wma" } },
        { "the last choice counts", { "--tags=id3v1", "--tags=all" }, everyTag },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        CopySamples(folder);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(folder.Path("in"));
        arguments.push_back(folder.Path("out"));

        ProgramOutput run = RunSort(arguments, folder.Path());

        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(FilesBelow(folder.Path("out")), c.tree);
    }
}

// The FLAC sample with its Vorbis comment made of `comments` ("KEY=value").
std::string FlacWith(const std::vector<std::string>& comments)
{
    std::string sample = ReadWhole(std::string(VELLORIN_TAG_SAMPLES) + "/flac.flac");
    // "fLaC", then blocks of a flag-and-type byte and a 24-bit length; the
    // first is the stream information, the audio follows the last.
    std::size_t at = 4;
    bool last = false;
    while (!last) {
        last = (static_cast<unsigned char>(sample[at]) & 0x80) != 0;
        at += 4 + ((static_cast<unsigned char>(sample[at + 1]) << 16)
                   | (static_cast<unsigned char>(sample[at + 2]) << 8)
                   | static_cast<unsigned char>(sample[at + 3]));
    }
    auto littleEndian = [](std::size_t n) {
        return std::string{ static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 24) };
    };
    std::string body = littleEndian(4) + "test" + littleEndian(comments.size());
    for (const std::string& comment : comments)
        body += littleEndian(comment.size()) + comment;
    std::string header = { static_cast<char>(0x84), static_cast<char>(body.size() >> 16),
                           static_cast<char>(body.size() >> 8), static_cast<char>(body.size()) };
    std::string streamInfo = sample.substr(4, 4 + 34);
    streamInfo[0] = 0;   // no longer the last block
    return "fLaC" + streamInfo + header + body + sample.substr(at);
}

// The Windows program reads an ID3v1 tag's bytes as Windows-1252, even UTF-8
// ones; with --tags=id3v1 so does the Linux build, and only there.
TEST(VellorinSortTags, Id3v1AloneIsReadAsTheWindowsProgramReadsIt)
{
    struct Case { const char* name; std::vector<std::string> options; std::string folder; };
    const Case cases[] = {
        { "ID3v1 alone", { "--tags=id3v1" }, "Mot\xC3\x83\xC2\xB6rhead" },
        { "every tag", { "--tags=all" }, "Mot\xC3\xB6rhead" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("in/utf8.mp3", PatternBytes(500, 1) + Id3v1Tag("Mot\xC3\xB6rhead"));
        folder.Write("in/cp1252.mp3", PatternBytes(500, 2) + Id3v1Tag("Mot\xF6rhead"));
        std::vector<std::string> arguments = c.options;
        arguments.push_back(folder.Path("in"));
        arguments.push_back(folder.Path("out"));

        ProgramOutput run = RunSort(arguments, folder.Path());

        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(FilesBelow(folder.Path("out")), (std::set<std::string>{
            c.folder + "/utf8.mp3", "Mot\xC3\xB6rhead/cp1252.mp3" }));
    }
}

// A device word before a long artist: the name with its mark is cut to what
// the file system takes, so the real run makes the folder the dry run plans.
TEST(VellorinSortTags, ALongDeviceNameIsCutAfterItsMark)
{
    TempFolder folder;
    std::string artist = "CON." + std::string(300, 'y');
    folder.Write("in/device.flac", FlacWith({ "ARTIST=" + artist }));
    std::string expected = "CON_." + std::string(250, 'y') + "/device.flac";

    ProgramOutput plan = RunSort({ "--dry-run", folder.Path("in"), folder.Path("out") }, folder.Path());
    ProgramOutput real = RunSort({ folder.Path("in"), folder.Path("out") }, folder.Path());

    EXPECT_EQ(plan.exitCode, 0) << plan.out << plan.err;
    EXPECT_NE(plan.out.find(folder.Path("out") + "/" + expected), std::string::npos) << plan.out;
    EXPECT_EQ(real.exitCode, 0) << real.out << real.err;
    EXPECT_EQ(FilesBelow(folder.Path("out")), std::set<std::string>{ expected });
}

// --audio-only takes every format of a collection: DSD, TTA, Speex, TAK and
// the like, in any case.
TEST(VellorinSortTags, AudioOnlyTakesEveryMusicFormat)
{
    TempFolder folder;
    const char* const music[] = { "a.dsf", "b.dff", "c.tta", "d.spx", "e.tak", "f.wv", "g.mpc", "h.ape",
                                  "i.opus", "j.m4b", "k.OFR", "l.mod" };
    for (const char* name : music)
        folder.Write(std::string("in/") + name, PatternBytes(300, 3) + Id3v1Tag("Artist"));
    folder.Write("in/cover.jpg", PatternBytes(300, 4));

    ProgramOutput run = RunSort({ "--audio-only", folder.Path("in"), folder.Path("out") }, folder.Path());

    // What --audio-only leaves out is counted, not an error.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::set<std::string> expected;
    for (const char* name : music)
        expected.insert(std::string("Artist/") + name);
    EXPECT_EQ(FilesBelow(folder.Path("out")), expected);
    EXPECT_NE(run.out.find("not music"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(folder.Path("in/cover.jpg")));
}

// Levels of a layout: each through the folder-name rule, an empty one left
// out, the case rule at every level, and the file keeps its name.
TEST(VellorinSortTags, ALayoutMakesEveryLevelByTheSameRules)
{
    TempFolder folder;
    folder.Write("in/1.flac", FlacWith({ "ARTIST=AC/DC", "ALBUM=Back in Black", "DATE=1980", "GENRE=Rock" }));
    folder.Write("in/2.flac", FlacWith({ "ARTIST=ac/dc", "ALBUM=BACK IN BLACK", "GENRE=ROCK" }));
    folder.Write("in/3.flac", FlacWith({ "ARTIST=AC/DC", "GENRE=Rock" }));
    folder.Write("in/4.flac", FlacWith({ "ALBUM=Untitled." }));
    folder.Write("in/5.flac", FlacWith({}));
    folder.MakeFolder("out/rock");

    ProgramOutput run = RunSort({ "--layout", "{genre}/{artist}/{album}", folder.Path("in"), folder.Path("out") },
                                folder.Path());

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(FilesBelow(folder.Path("out")), (std::set<std::string>{
        "rock/AC_DC/Back in Black/1.flac", "rock/AC_DC/Back in Black/2.flac", "rock/AC_DC/3.flac",
        "Untitled/4.flac", "5.flac" }));
}

// Text around the fields, {disc} for a set of several discs only, {track}
// and {title}: what the tags give reaches the folders, in a dry run as in
// the job.
TEST(VellorinSortTags, ALayoutOfTextDiscsTracksAndTitles)
{
    TempFolder folder;
    folder.Write("in/a.flac", FlacWith({ "ARTIST=Can", "ALBUM=Tago Mago", "DATE=1971", "DISCNUMBER=1/2",
                                         "TRACKNUMBER=3", "TITLE=Oh Yeah" }));
    folder.Write("in/b.flac", FlacWith({ "ARTIST=Can", "ALBUM=Tago Mago", "DATE=1971", "DISCNUMBER=2",
                                         "DISCTOTAL=2", "TRACKNUMBER=1/3", "TITLE=Halleluhwah" }));
    folder.Write("in/c.flac", FlacWith({ "ARTIST=Can", "ALBUM=Ege Bamyasi", "DISCNUMBER=1/1", "TITLE=Vitamin C" }));
    const std::vector<std::string> layout = { "--layout", "{artist}/{year} - {album}/{disc}/{track} {title}" };
    std::vector<std::string> dry = layout;
    dry.insert(dry.end(), { "-n", "-v", folder.Path("in"), folder.Path("out") });
    ProgramOutput planned = RunSort(dry, folder.Path());
    EXPECT_EQ(planned.exitCode, 0) << planned.out << planned.err;
    std::vector<std::string> job = layout;
    job.insert(job.end(), { folder.Path("in"), folder.Path("out") });
    ProgramOutput run = RunSort(job, folder.Path());

    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::set<std::string> expected = {
        "Can/1971 - Tago Mago/Disc 1/03 Oh Yeah/a.flac",
        "Can/1971 - Tago Mago/Disc 2/01 Halleluhwah/b.flac",
        "Can/Ege Bamyasi/Vitamin C/c.flac" };
    EXPECT_EQ(FilesBelow(folder.Path("out")), expected);
    for (const std::string& path : expected)
        EXPECT_NE(planned.out.find(path), std::string::npos) << path << "\n" << planned.out;
}

// A level that is a link is never used, at any depth: nothing is written
// where it points.
TEST(VellorinSortTags, ALowerLevelThatIsALinkIsNotUsed)
{
    TempFolder folder;
    folder.Write("in/1.flac", FlacWith({ "ARTIST=Coil", "ALBUM=Scatology" }));
    folder.MakeFolder("out/Coil");
    folder.MakeFolder("elsewhere");
    fs::create_directory_symlink(folder.Path("elsewhere"), folder.Path("out/Coil/Scatology"));

    ProgramOutput run = RunSort({ "--layout", "{artist}/{album}", folder.Path("in"), folder.Path("out") },
                                folder.Path());

    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("artist folder is a link"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_empty(folder.Path("elsewhere")));
    EXPECT_TRUE(fs::exists(folder.Path("in/1.flac")));
}

// Every file below `folder` with its bytes, by its path below it.
std::map<std::string, std::string> FilesWithBytes(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& file : FilesBelow(folder))
        files[file] = ReadWhole(folder + "/" + file);
    return files;
}

// The lines of `text` that begin with `start`, sorted: several workers
// report in the order they finish.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (line.compare(0, start.size(), start) == 0)
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// --rename gives music its name from its tags, in a copy and a move, with
// one worker and with eight: the extension as spelled, the folder-name rule,
// its own name where a field is empty, other files keep theirs, and the
// second file to take a name stays where it is (one that differs only in
// case is another name); a playlist leads to the new names. The dry run says what the
// job does, line for line; the undo gives every file back, name for name
// and byte for byte.
TEST(VellorinSortTags, RenameNamesMusicFromItsTagsAndTheUndoGivesBackEveryName)
{
    struct Case { const char* name; bool move; const char* jobs; const char* secondLeft; };
    const Case cases[] = {
        { "copy, one worker", false, "1", "another file of this job has that name" },
        { "copy, eight workers", false, "8", "another file of this job has that name" },
        { "move, one worker", true, "1", "destination already exists" },
        { "move, eight workers", true, "8", "destination already exists" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("in/a.flac", FlacWith({ "ARTIST=Can", "TRACKNUMBER=3", "TITLE=Oh Yeah" }));
        folder.Write("in/Live/B.FLAC", FlacWith({ "ARTIST=Can", "TRACKNUMBER=5/7", "TITLE=Mother Sky: Live" }));
        folder.Write("in/c.flac", FlacWith({ "ARTIST=Can", "TITLE=Vitamin C" }));
        folder.Write("in/d.flac", FlacWith({ "ARTIST=Can", "TRACKNUMBER=03", "TITLE=Oh Yeah", "DATE=1971" }));
        folder.Write("in/e.flac", FlacWith({ "ARTIST=Can", "TRACKNUMBER=3", "TITLE=OH YEAH" }));
        folder.Write("in/Live/cover.jpg", "not music");
        folder.Write("in/list.m3u", "a.flac\nLive/B.FLAC\n");
        const std::map<std::string, std::string> before = FilesWithBytes(folder.Path("in"));
        std::vector<std::string> options = { "--rename", "{track} - {title}", "--jobs", c.jobs };
        if (c.move)
            options.push_back("-m");
        std::vector<std::string> dry = options;
        dry.insert(dry.end(), { "-n", folder.Path("in"), folder.Path("out") });
        std::vector<std::string> job = options;
        job.insert(job.end(), { "-v", "--log", folder.Path("job.log"), folder.Path("in"), folder.Path("out") });

        ProgramOutput planned = RunSort(dry, folder.Path());
        ProgramOutput run = RunSort(job, folder.Path());

        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(planned.exitCode, run.exitCode) << planned.out << planned.err;
        EXPECT_EQ(FilesBelow(folder.Path("out")), (std::set<std::string>{
            "Can/03 - Oh Yeah.flac", "Can/05 - Mother Sky_ Live.FLAC", "Can/c.flac", "Can/03 - OH YEAH.flac",
            "cover.jpg", "list.m3u" }));
        EXPECT_HOLDS(folder.Path("out/Can/03 - Oh Yeah.flac"), before.at("a.flac"));
        // The playlist's entries lead to the new names.
        EXPECT_HOLDS(folder.Path("out/list.m3u"), "Can/03 - Oh Yeah.flac\nCan/05 - Mother Sky_ Live.FLAC\n");
        EXPECT_HOLDS(folder.Path("in/d.flac"), before.at("d.flac"));
        const std::vector<std::string> lines = LinesFrom(run.out, folder.Path("in"));
        EXPECT_EQ(LinesFrom(planned.out, folder.Path("in")), lines) << planned.out << run.out;
        EXPECT_NE(std::find(lines.begin(), lines.end(), folder.Path("in/a.flac") + " -> "
                            + folder.Path("out/Can/03 - Oh Yeah.flac")), lines.end()) << run.out;
        EXPECT_NE(run.out.find(std::string("d.flac: ") + c.secondLeft), std::string::npos) << run.out;

        ProgramOutput undo = RunSort({ "--undo", folder.Path("job.log") }, folder.Path());

        EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
        EXPECT_EQ(FilesWithBytes(folder.Path("in")), before);
        EXPECT_EQ(FilesBelow(folder.Path("out")), std::set<std::string>());
    }
}

TEST(VellorinSortTags, AnUnknownTagChoiceIsAUsageError)
{
    TempFolder folder;
    folder.MakeFolder("in");
    for (const char* option : { "--tags=id3v2", "--tags", "--tags=" }) {
        SCOPED_TRACE(option);
        ProgramOutput run = RunSort({ option, folder.Path("in"), folder.Path("out") }, folder.Path());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("option '--tags'"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(folder.Path("out")));
    }
}

} // namespace
