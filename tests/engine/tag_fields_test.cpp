// The fields the Linux build's tag reader picks from each format's tags:
// the genre as one name, and the compilation flag. The tagged files are
// copies of the samples (tests/fixtures/tags) that TagLib retags, and raw
// ID3v2.3 tags made byte by byte, in the spellings taggers write.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/asffile.h>

#include "genre_name.h"
#include "id3v1.h"
#include "tag_files.h"
#include "test_support.h"

namespace {

// The samples TagLib retags, each (the sample, its name as retagged):
// ID3v2.4, Vorbis comments in FLAC, Ogg and Opus, MP4, ASF and the APE tag
// of a WavPack file.
const char* const kRetagged[][2] = {
    { "id3v23.mp3", "id3v24.mp3" }, { "flac.flac", "flac.flac" }, { "vorbis.ogg", "ogg.ogg" },
    { "opus.opus", "opus.opus" }, { "m4a.m4a", "m4a.m4a" }, { "wma.wma", "wma.wma" },
    { "wavpack.wv", "ape.wv" },
};

TEST(GenreName, TakesOneGenreByItsName)
{
    struct Case { const char* text; const char* genre; };
    const Case cases[] = {
        // The ID3v1 list's numbers, bare and as ID3v2.3 references.
        { "17", "Rock" }, { "(17)", "Rock" }, { "(17)Rock", "Rock" }, { "(0)Blues", "Blues" },
        { "0", "Blues" }, { "(17)(13)", "Rock" }, { "(191)", "Psybient" },
        // A number the list lacks: the text after it, or the text as it is.
        { "(999)Grime", "Grime" }, { "(999)", "(999)" }, { "255", "255" }, { "2019", "2019" },
        // ID3v2.3's words and its escape of a leading parenthesis.
        { "(RX)", "Remix" }, { "(CR)", "Cover" }, { "((Live)", "(Live)" },
        // A list cut at ";": its first genre, spaces dropped.
        { "Rock; Pop", "Rock" }, { "Rock;Pop", "Rock" }, { " ; Jazz;Rock", "Jazz" },
        { "17; 13", "Rock" }, { "  Ambient  ", "Ambient" },
        // "/" cuts only between names of the list.
        { "Rock/Pop", "Rock" }, { "rock/pop", "rock" }, { "Rock / Pop / Jazz", "Rock" },
        { "AC/DC Tribute", "AC/DC Tribute" }, { "Rock/AC/DC", "Rock/AC/DC" },
        { "Pop/Funk", "Pop/Funk" }, { "Drum/Bass", "Drum/Bass" },
        // A comma separates nothing.
        { "Rock, Pop", "Rock, Pop" }, { "Folk, World, & Country", "Folk, World, & Country" },
        { "", "" }, { "Trip-Hop", "Trip-Hop" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GenreName(c.text), c.genre);
    }
}

// Every format that carries a genre, written by TagLib in its own way, and
// ID3v2.3 written as taggers of that version write it.
TEST(ReadTagFields, ReadsTheGenreAlikeInEveryFormat)
{
    struct Case { std::vector<std::string> values; const char* genre; };
    const Case cases[] = {
        { { "(17)" }, "Rock" }, { { "17" }, "Rock" }, { { "(17)Rock" }, "Rock" },
        { { "(0)Blues" }, "Blues" },
        { { "Rock; Pop" }, "Rock" }, { { "Rock;Pop" }, "Rock" }, { { "Rock/Pop" }, "Rock" },
        { { "Rock, Pop" }, "Rock, Pop" }, { { "AC/DC Tribute" }, "AC/DC Tribute" },
        // Several values in one field: the first.
        { { "Jazz", "Rock" }, "Jazz" }, { { "(8)", "(17)" }, "Jazz" },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        TagLib::StringList values;
        std::string joined;
        for (const std::string& value : c.values) {
            values.append(TagLib::String(value, TagLib::String::UTF8));
            joined += (joined.empty() ? "" : "\\0") + value;
        }
        for (const auto& format : kRetagged) {
            // TagLib reads back an ASF file it gave two values of one
            // attribute with the two the other way round.
            if (c.values.size() > 1 && std::string(format[1]) == "wma.wma")
                continue;
            SCOPED_TRACE(joined + " in " + format[1]);
            TagLib::PropertyMap properties;
            properties["GENRE"] = values;
            properties["ARTIST"] = TagLib::StringList("Artist");
            const std::string path = TaggedCopy(folder, format[0], format[1], properties);
            EXPECT_STREQ(FieldsOf(path).genre, c.genre);
            EXPECT_STREQ(FieldsOf(path).artist, "Artist");
        }
        SCOPED_TRACE(joined + " in ID3v2.3");
        std::string text;
        for (const std::string& value : c.values)
            text += (text.empty() ? "" : std::string(1, '\0')) + value;
        folder.Write("id3v23.mp3", Id3v23Tag(TextFrame("TCON", text)) + MpegFrames(4));
        EXPECT_STREQ(FieldsOf(folder.Path("id3v23.mp3")).genre, c.genre);
    }
}

// ASF's WM/IsCompilation, in each type a tagger stores it as, is the
// compilation flag: with no album artist the file goes under "Various
// Artists".
TEST(ReadTagFields, TakesAsfsCompilationFlag)
{
    using Attribute = TagLib::ASF::Attribute;
    struct Case { const char* name; Attribute flag; bool compilation; };
    const Case cases[] = {
        { "true BOOL", Attribute(true), true },
        { "false BOOL", Attribute(false), false },
        { "DWORD 1", Attribute(1u), true },
        { "DWORD 0", Attribute(0u), false },
        { "QWORD 1", Attribute(1ull), true },
        { "WORD 1", Attribute(static_cast<unsigned short>(1)), true },
        { "text 1", Attribute(TagLib::String("1")), true },
        { "text true", Attribute(TagLib::String("True")), true },
        { "text 0", Attribute(TagLib::String("0")), false },
        { "text false", Attribute(TagLib::String("false")), false },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Path("flagged.wma");
        fs::copy_file(Sample("wma.wma"), path, fs::copy_options::overwrite_existing);
        {
            TagLib::ASF::File file(path.c_str(), false);
            file.tag()->removeItem("WM/AlbumArtist");
            file.tag()->setAttribute("WM/IsCompilation", c.flag);
            ASSERT_TRUE(file.save());
        }
        TagFields fields = FieldsOf(path);
        EXPECT_EQ(fields.compilation, c.compilation);
        char folderArtist[kTagTextSize];
        ReadTagAlbumArtist(path.c_str(), folderArtist, sizeof folderArtist);
        EXPECT_STREQ(folderArtist, c.compilation ? "Various Artists" : "Boards of Canada");
    }
    EXPECT_FALSE(FieldsOf(Sample("wma.wma")).compilation);
}

// The title, track and disc of every format, as TagLib writes each of
// them, as taggers write ID3v2.3, and the totals Vorbis comments keep apart.
TEST(ReadTagFields, ReadsTheTitleTrackAndDiscInEveryFormat)
{
    struct Case {
        const char* name;
        TagLib::PropertyMap properties;   // besides ARTIST
        const char* title;
        int track, disc, discTotal;
    };
    auto map = [](std::initializer_list<std::pair<const char*, const char*>> fields) {
        TagLib::PropertyMap properties;
        for (const auto& field : fields)
            properties[field.first] = TagLib::StringList(TagLib::String(field.second, TagLib::String::UTF8));
        return properties;
    };
    const Case cases[] = {
        { "number and total", map({ { "TITLE", "Sépia" }, { "TRACKNUMBER", "3/12" }, { "DISCNUMBER", "2/3" } }),
          "Sépia", 3, 2, 3 },
        { "numbers alone", map({ { "TRACKNUMBER", "7" }, { "DISCNUMBER", "1" } }), "", 7, 1, 0 },
        { "no numbers", map({ { "TITLE", "Untitled" } }), "Untitled", 0, 0, 0 },
    };
    TempFolder folder;
    for (const Case& c : cases) {
        for (const auto& format : kRetagged) {
            SCOPED_TRACE(std::string(c.name) + " in " + format[1]);
            TagLib::PropertyMap properties = c.properties;
            properties["ARTIST"] = TagLib::StringList("Artist");
            const TagFields fields = FieldsOf(TaggedCopy(folder, format[0], format[1], properties));
            EXPECT_STREQ(fields.title, c.title);
            EXPECT_EQ(fields.track, c.track);
            EXPECT_EQ(fields.disc, c.disc);
            EXPECT_EQ(fields.discTotal, c.discTotal);
        }
    }
    // Raw tags as taggers write them: zeros before a number, spaces around
    // the "/", a total of its own, text that is no number.
    struct Raw { const char* name; std::string bytes; int track, disc, discTotal; };
    const Raw raws[] = {
        { "padded.mp3", Id3v23Tag(TextFrame("TRCK", "07/12") + TextFrame("TPOS", " 2 / 2")) + MpegFrames(4),
          7, 2, 2 },
        { "words.mp3", Id3v23Tag(TextFrame("TRCK", "A1") + TextFrame("TPOS", "12345")) + MpegFrames(4),
          0, 0, 0 },
    };
    for (const Raw& raw : raws) {
        SCOPED_TRACE(raw.name);
        folder.Write(raw.name, raw.bytes);
        const TagFields fields = FieldsOf(folder.Path(raw.name));
        EXPECT_EQ(fields.track, raw.track);
        EXPECT_EQ(fields.disc, raw.disc);
        EXPECT_EQ(fields.discTotal, raw.discTotal);
    }
    for (const char* totalKey : { "DISCTOTAL", "TOTALDISCS" }) {
        SCOPED_TRACE(totalKey);
        const TagFields fields = FieldsOf(TaggedCopy(folder, "flac.flac", "totals.flac",
            map({ { "ARTIST", "Artist" }, { "DISCNUMBER", "1" }, { totalKey, "2" } })));
        EXPECT_EQ(fields.disc, 1);
        EXPECT_EQ(fields.discTotal, 2);
    }
}

// The ID3v1 readers give the artist alone: an ID3v1.1 track byte and the
// title field are not read, as the Windows program reads neither.
TEST(ReadId3v1Fields, GivesNoTitleTrackOrDisc)
{
    TempFolder folder;
    std::string tag = Id3v1Tag("Artist", "Title");
    tag[126] = 7;   // ID3v1.1: a zero, then the track
    folder.Write("v11.mp3", MpegFrames(2) + tag);
    for (TagReader reader : { ReadId3v1Fields, ReadWindowsId3v1Fields }) {
        TagFields fields;
        std::memset(&fields, 'x', sizeof fields);
        reader(folder.Path("v11.mp3").c_str(), fields);
        EXPECT_STREQ(fields.artist, "Artist");
        EXPECT_STREQ(fields.title, "");
        EXPECT_EQ(fields.track, 0);
        EXPECT_EQ(fields.disc, 0);
        EXPECT_EQ(fields.discTotal, 0);
    }
}

} // namespace
