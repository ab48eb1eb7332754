// The rewrite of a playlist's text: which lines are entries, how each kind
// of entry is written for its file's new place, and what stays byte for byte.
#include "playlist_text.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

// The job's files: where each went; "/in/stays.mp3" is a file it left.
bool FakePlace(void*, const std::string& before, std::string& now)
{
    static const std::map<std::string, std::string> places = {
        { "/in/Music/a b.mp3", "/out/Alpha/a b.mp3" },
        { "/in/Music/caf\xe9.mp3", "/out/Beta/caf\xe9.mp3" },
        { "/in/Music/#1.mp3", "/out/Alpha/#1.mp3" },
        { "/in/stays.mp3", "/in/stays.mp3" },
    };
    auto found = places.find(before);
    if (found == places.end())
        return false;
    now = found->second;
    return true;
}

struct Case {
    const char* name;
    PlaylistFormat format;
    const char* newFolder;
    std::string before;
    std::string after;   // empty: nothing can be written
    int entries;
};

TEST(PlaylistText, EntriesLeadWhereTheirFilesWent)
{
    const Case cases[] = {
        // Relative entries stay relative, to the playlist's new folder.
        { "relative", PlaylistFormat::kM3u, "/out/", "../Music/a b.mp3\n", "Alpha/a b.mp3\n", 1 },
        { "same folder", PlaylistFormat::kM3u, "/out/Alpha/", "../Music/a b.mp3\n", "a b.mp3\n", 1 },
        { "file left", PlaylistFormat::kM3u, "/out/Alpha/", "../stays.mp3\n", "../../in/stays.mp3\n", 1 },
        { "absolute", PlaylistFormat::kM3u, "/out/", "/in/Music/a b.mp3\r\n", "/out/Alpha/a b.mp3\r\n", 1 },
        { "absolute left", PlaylistFormat::kM3u, "/out/", "/in/stays.mp3\n", "/in/stays.mp3\n", 0 },
        { "url", PlaylistFormat::kM3u8, "/out/", "file:///in/Music/a%20b.mp3\n",
          "file:///out/Alpha/a%20b.mp3\n", 1 },
        { "url of localhost", PlaylistFormat::kM3u, "/out/", "file://localhost/in/Music/caf%E9.mp3\n",
          "file://localhost/out/Beta/caf%E9.mp3\n", 1 },
        // What leads nowhere, and what is no entry, stays byte for byte.
        { "stream and missing", PlaylistFormat::kM3u, "/out/", "http://radio/x\n../gone.mp3\n",
          "http://radio/x\n../gone.mp3\n", 0 },
        { "comments", PlaylistFormat::kM3u, "/out/", "#EXTM3U\r\n#EXTINF:1,Caf\xe9\r\n../Music/a b.mp3",
          "#EXTM3U\r\n#EXTINF:1,Caf\xe9\r\nAlpha/a b.mp3", 1 },
        { "byte order mark", PlaylistFormat::kM3u8, "/out/", "\xef\xbb\xbf../Music/a b.mp3\n",
          "\xef\xbb\xbf" "Alpha/a b.mp3\n", 1 },
        { "pls", PlaylistFormat::kPls, "/out/", "[playlist]\nFile1=../Music/a b.mp3\nTitle1=../Music/a b.mp3\n",
          "[playlist]\nFile1=Alpha/a b.mp3\nTitle1=../Music/a b.mp3\n", 1 },
        // A name that would read as a comment is spelled from the folder.
        { "leading hash", PlaylistFormat::kM3u, "/out/Alpha/", "../Music/#1.mp3\n", "./#1.mp3\n", 1 },
        // Latin-1 bytes go into .m3u as they are, never into .m3u8.
        { "latin-1 m3u", PlaylistFormat::kM3u, "/out/", "../Music/caf\xe9.mp3\n", "Beta/caf\xe9.mp3\n", 1 },
        { "latin-1 m3u8", PlaylistFormat::kM3u8, "/out/", "../Music/caf\xe9.mp3\n", "", 1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PlaylistRewrite rewrite = RewritePlaylist(test.before, test.format, "/in/lists/", test.newFolder,
                                                  FakePlace, nullptr);
        EXPECT_EQ(rewrite.bytes, test.after);
        EXPECT_EQ(rewrite.failure != nullptr, test.after.empty());
        EXPECT_EQ(rewrite.entries, test.entries);
    }
}

TEST(PlaylistText, PathsBetweenFolders)
{
    EXPECT_EQ(NormalPath("/in//lists/./../Music/a.mp3"), "/in/Music/a.mp3");
    EXPECT_EQ(NormalPath("/../.."), "/");
    EXPECT_EQ(RelativePath("/out/Alpha/", "/out/Alpha/a.mp3"), "a.mp3");
    EXPECT_EQ(RelativePath("/out/A/", "/out/AB/a.mp3"), "../AB/a.mp3");
    EXPECT_EQ(RelativePath("/", "/in/a.mp3"), "in/a.mp3");
    PlaylistFormat format;
    EXPECT_TRUE(PlaylistFormatOf("/in/Mix.M3U8", format) && format == PlaylistFormat::kM3u8);
    EXPECT_FALSE(PlaylistFormatOf("/in/m3u.d/list", format));
}

} // namespace

namespace {

// Files of the same bytes: each source's file and its copy.
bool FakeSameFile(void*, const std::string& a, const std::string& b)
{
    std::string place;
    return FakePlace(nullptr, a, place) && place == b;
}

// A copy run again knows a playlist it rewrote for its copies, and only it.
TEST(PlaylistText, ARewriteIsKnownForItselfAndNothingElse)
{
    const std::string source = "#EXTM3U\r\n#EXTINF:1,A\r\nMusic/a b.mp3\r\nhttp://radio/x\r\n";
    PlaylistRewrite rewrite = RewritePlaylist(source, PlaylistFormat::kM3u, "/in/", "/out/lists/",
                                              FakePlace, nullptr);
    ASSERT_EQ(rewrite.entries, 1);
    struct Case { const char* name; std::string filed; bool known; };
    const Case cases[] = {
        { "as rewritten", rewrite.bytes, true },
        { "a comment changed", "#EXTM3U\r\n#EXTINF:2,A\r\n../Alpha/a b.mp3\r\nhttp://radio/x\r\n", false },
        { "an entry led elsewhere", "#EXTM3U\r\n#EXTINF:1,A\r\n../Beta/caf\xe9.mp3\r\nhttp://radio/x\r\n", false },
        { "a stream changed", "#EXTM3U\r\n#EXTINF:1,A\r\n../Alpha/a b.mp3\r\nhttp://radio/y\r\n", false },
        { "line ends changed", "#EXTM3U\n#EXTINF:1,A\n../Alpha/a b.mp3\nhttp://radio/x\n", false },
        { "an entry more", rewrite.bytes + "../Alpha/a b.mp3\r\n", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsRewriteOf(source, "/in/", c.filed, "/out/lists/", PlaylistFormat::kM3u, FakeSameFile, nullptr),
                  c.known);
    }
}

} // namespace
