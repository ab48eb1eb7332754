/*
 * Checks how an artist name is cut out of a fixed-width ID3v1 field and how it is found in a whole
 * file. Parse and ReadFrom each hand the engine a buffer filled with 'x' and turn it into a
 * string, so an unwritten result shows up as a mismatch. The first table feeds raw fields to
 * ParseArtistField; the second writes each case to a file of its own and reads it through
 * ReadArtist.
 */
#include "id3v1.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::string Parse(const std::string& field)
{
    char artist[kArtistTextSize];
    std::memset(artist, 'x', sizeof artist);   // the parser must terminate it itself
    ParseArtistField(field.data(), artist);
    return artist;
}

std::string Field(const std::string& head, char fill)
{
    // The head must not be longer than the field: the subtraction is unsigned and would wrap to a
    // huge count.
    return head + std::string(kArtistFieldSize - head.size(), fill);
}

TEST(ParseArtistField, CutsAtZeroAndTrailingSpacesOnly)
{
    struct Case { const char* name; std::string field; std::string expected; };
    const Case cases[] = {
        { "letters then spaces", Field("Abcde", ' '), "Abcde" },
        { "letters then zeros", Field("Abcde", '\0'), "Abcde" },
        { "all spaces", Field("", ' '), "" },
        { "all zeros", Field("", '\0'), "" },
        { "leading space kept", Field(" Abba", '\0'), " Abba" },
        { "inner spaces kept", Field("The  Band ", ' '), "The  Band" },
        { "thirty letters, no zero", std::string(30, 'Q'), std::string(30, 'Q') },
        { "zero ends the text", std::string("AB\0CDEF", 7) + std::string(23, 'G'), "AB" },
        { "high bytes kept", Field("Bj\xF6rk", '\0'), "Bj\xF6rk" },
        { "spaces before a zero removed", Field("Abc  ", '\0'), "Abc" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No length goes to the parser, so a short case would be read past its end. "AB\0CDEF"
        // counts 7 bytes with its zero, plus 23 makes 30.
        ASSERT_EQ(c.field.size(), static_cast<std::size_t>(kArtistFieldSize));
        EXPECT_EQ(Parse(c.field), c.expected);
    }
}

std::string ReadFrom(const std::string& path)
{
    char artist[kArtistTextSize];
    std::memset(artist, 'x', sizeof artist);
    ReadArtist(path.c_str(), artist);
    return artist;
}

TEST(ReadArtist, FindsTheTagAtTheEndOfTheFile)
{
    TempFolder folder;
    struct Case { const char* name; std::string bytes; std::string expected; };
    const std::string tag = Id3v1Tag("Nina Simone");
    const std::string id3v2Only = "ID3\x03\x00\x00\x00\x00\x00\x10" + std::string(300, 'a');
    // A tag counts only as the last 128 bytes: 127 bytes fail even when they start with TAG, and
    // so does a whole tag with 500 bytes after it.
    const Case cases[] = {
        { "tag after audio", PatternBytes(5000, 1) + tag, "Nina Simone" },
        { "exactly 128 bytes", tag, "Nina Simone" },
        { "127 bytes never a tag", tag.substr(1), "" },
        { "127 bytes starting with TAG", tag.substr(0, 127), "" },
        { "blank artist", PatternBytes(400, 2) + Id3v1Tag(std::string(30, ' ')), "" },
        { "no marker", PatternBytes(4000, 3) + "TAX" + tag.substr(3), "" },
        { "ID3v2 only", id3v2Only, "" },
        { "marker elsewhere in the file", tag + PatternBytes(500, 4), "" },
        { "empty file", "", "" },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "file" + std::to_string(index++) + ".mp3";
        folder.Write(name, c.bytes);
        EXPECT_EQ(ReadFrom(folder.Path(name)), c.expected);
    }
}

TEST(ReadArtist, MissingFileOrFolderGivesEmptyText)
{
    TempFolder folder;
    folder.MakeFolder("a folder");
    EXPECT_EQ(ReadFrom(folder.Path("nothing here.mp3")), "");
    EXPECT_EQ(ReadFrom(folder.Path("a folder")), "");
}

} // namespace
