// vellorin-sort on real music files of every common format, their tags
// written by other programs (tests/fixtures/tags), with each tag choice.
#include <filesystem>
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
