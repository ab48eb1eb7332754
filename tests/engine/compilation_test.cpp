// The compilation rule of --album-artist: a source folder's music that
// shares one album title and names no album artist, by three or more
// different track artists, is one compilation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sort_job_state.h"

namespace {

// Sets just the three fields these cases vary and leaves the rest of TrackTags at its defaults.
// The last argument is a flag that an album artist is present, not its name.
TrackTags Track(const char* artist, const char* album, bool albumArtist = false)
{
    TrackTags track;
    track.artist = artist;
    track.album = album;
    track.hasAlbumArtist = albumArtist;
    return track;
}

TEST(CompilationFolder, OneAlbumByThreeArtistsOrMoreWithoutAnAlbumArtist)
{
    // The cases that expect false mostly fall short in one condition while the others hold.
    // Distinct named artists are counted, not tracks: Alpha, Beta, Alpha, Delta is four tracks but
    // three artists, so true, while Alpha, Beta and an empty artist make two, so false.
    struct Case {
        const char* what;
        std::vector<TrackTags> tracks;
        bool compilation;
    } cases[] = {
        { "a compilation", { Track("Alpha", "Hits"), Track("Beta", "Hits"), Track("Gamma", "Hits") }, true },
        { "a compilation, one artist twice",
          { Track("Alpha", "Hits"), Track("Beta", "Hits"), Track("Alpha", "Hits"), Track("Delta", "Hits") }, true },
        { "a normal album", { Track("Alpha", "Songs"), Track("Alpha", "Songs"), Track("Alpha", "Songs") }, false },
        { "two artists only", { Track("Alpha", "Duets"), Track("Beta", "Duets"), Track("Alpha", "Duets") }, false },
        { "an album with an album artist",
          { Track("Alpha", "Hits", true), Track("Beta", "Hits"), Track("Gamma", "Hits") }, false },
        { "mixed album titles", { Track("Alpha", "Hits"), Track("Beta", "Hits"), Track("Gamma", "More Hits") },
          false },
        { "no album title", { Track("Alpha", ""), Track("Beta", ""), Track("Gamma", "") }, false },
        { "untagged artists do not count", { Track("Alpha", "Hits"), Track("Beta", "Hits"), Track("", "Hits") },
          false },
        { "no music", {}, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row,
        // each under its traced name.
        EXPECT_EQ(IsCompilationFolder(test.tracks), test.compilation);
    }
}

} // namespace
