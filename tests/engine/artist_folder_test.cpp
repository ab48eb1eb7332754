#include "artist_folder.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string FolderNameOf(const std::string& artistText)
{
    char artist[kArtistTextSize] = {};
    std::memcpy(artist, artistText.data(), artistText.size());
    char name[kArtistTextSize];
    std::memset(name, 'x', sizeof name);
    ArtistFolderName(artist, name);
    return name;
}

TEST(ArtistFolderName, StaysOneFolderBelowTheOutputFolder)
{
    struct Case { const char* name; std::string artist; std::string expected; };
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
        // Trailing dots and spaces go, so "." and ".." cannot be formed.
        { "dot", ".", "" },
        { "dot dot", "..", "" },
        { "dots and spaces", ". . .", "" },
        { "trailing dot", "Mr.", "Mr" },
        { "trailing space and dot", "Dr. Dre .", "Dr. Dre" },
        { "leading dots kept", "...And You Will", "...And You Will" },
        { "empty", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderNameOf(c.artist), c.expected);
    }
}

} // namespace
