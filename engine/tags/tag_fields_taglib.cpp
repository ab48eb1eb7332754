#include "tag_fields_taglib.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "genre_name.h"
#include "id3v1.h"
#include "unicode_text.h"
#include "utf8.h"

namespace {

// The tags of `file` that may name the artist, richest first. TagLib's own
// view of the ID3v1 tag is left out on purpose: that tag is read the way the
// Windows program reads it, bytes unchanged.
std::vector<TagLib::Tag*> TagsInOrder(TagLib::File* file)
{
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return { mpeg->ID3v2Tag(), mpeg->APETag() };
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file))
        return { flac->xiphComment(), flac->ID3v2Tag() };
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return { wav->ID3v2Tag(), wav->InfoTag() };
    if (auto* trueAudio = dynamic_cast<TagLib::TrueAudio::File*>(file))
        return { trueAudio->ID3v2Tag() };
    if (auto* monkeys = dynamic_cast<TagLib::APE::File*>(file))
        return { monkeys->APETag() };
    if (auto* wavPack = dynamic_cast<TagLib::WavPack::File*>(file))
        return { wavPack->APETag() };
    if (auto* musepack = dynamic_cast<TagLib::MPC::File*>(file))
        return { musepack->APETag() };
    // Ogg, MP4, ASF, AIFF and the rest keep one tag, and never an ID3v1 one.
    return { file->tag() };
}

// Whether an ASF flag attribute is set: a true BOOL, a number other than
// 0, or the text "1" or "true".
bool AsfFlagIsSet(const TagLib::ASF::Attribute& flag)
{
    switch (flag.type()) {
    case TagLib::ASF::Attribute::BoolType: return flag.toBool();
    case TagLib::ASF::Attribute::WordType: return flag.toUShort() != 0;
    case TagLib::ASF::Attribute::DWordType: return flag.toUInt() != 0;
    case TagLib::ASF::Attribute::QWordType: return flag.toULongLong() != 0;
    case TagLib::ASF::Attribute::UnicodeType: {
        const TagLib::String text = flag.toString().upper();
        return text == "1" || text == "TRUE";
    }
    default: return false;
    }
}

// TagLib leaves WM/IsCompilation out of an ASF tag's map: it is put in as
// COMPILATION, as TagLib gives TCMP and cpil.
TagLib::PropertyMap AsfPropertiesOf(const TagLib::ASF::Tag* asf)
{
    TagLib::PropertyMap properties = asf->properties();
    const TagLib::ASF::AttributeList flags = asf->attribute("WM/IsCompilation");
    if (!flags.isEmpty())
        properties["COMPILATION"] = TagLib::StringList(AsfFlagIsSet(flags.front()) ? "1" : "0");
    return properties;
}

// Each kind of tag's own property map, with every value of a field and the
// album artist; TagLib's common one holds only the joined basic fields.
TagLib::PropertyMap PropertiesOf(const TagLib::Tag* tag)
{
    if (auto* id3v2 = dynamic_cast<const TagLib::ID3v2::Tag*>(tag))
        return id3v2->properties();
    if (auto* xiph = dynamic_cast<const TagLib::Ogg::XiphComment*>(tag))
        return xiph->properties();
    if (auto* mp4 = dynamic_cast<const TagLib::MP4::Tag*>(tag))
        return mp4->properties();
    if (auto* asf = dynamic_cast<const TagLib::ASF::Tag*>(tag))
        return AsfPropertiesOf(asf);
    if (auto* ape = dynamic_cast<const TagLib::APE::Tag*>(tag))
        return ape->properties();
    return tag->properties();
}

bool IsBlank(const TagLib::String& value)
{
    for (wchar_t c : value) {
        if (c != L' ')
            return false;
    }
    return true;
}

// The property maps of the tags, richest first, each made once.
using TagProperties = std::vector<TagLib::PropertyMap>;

// The first value that is not blank of any of `keys` (spellings of one
// field), in the first tag that has one.
bool FindValue(const TagProperties& tags, std::initializer_list<const char*> keys,
               TagLib::String& value)
{
    for (const TagLib::PropertyMap& properties : tags) {
        for (const char* key : keys) {
            auto found = properties.find(key);
            if (found == properties.end())
                continue;
            for (const TagLib::String& candidate : found->second) {
                if (!IsBlank(candidate)) {
                    value = candidate;
                    return true;
                }
            }
        }
    }
    return false;
}

// Copies UTF-8 `text` into `out`, cut before the first character that would
// not fit `size` with its terminator.
void CopyWholeCharacters(const char* text, char* out, std::size_t size)
{
    std::size_t used = 0;
    unsigned code;
    for (std::size_t length; (length = DecodeUtf8(text + used, code)) > 0
                             && used + length < size;)
        used += length;
    std::memcpy(out, text, used);
    out[used] = '\0';
}

} // namespace

// Copies bytes that need not be UTF-8, cut to fit `size`: at a character
// when they are.
void CopyText(const char* text, char* out, std::size_t size)
{
    if (IsValidUtf8(text)) {
        CopyWholeCharacters(text, out, size);
        return;
    }
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

namespace {

// A tag's text in one form (unicode_text.h), whole before it is cut.
void CopyField(const TagLib::String& value, char out[kTagTextSize])
{
    CopyWholeCharacters(OneFormOf(value.toCString(true)).c_str(), out, kTagTextSize);
}

void CopyFirst(const TagProperties& tags, std::initializer_list<const char*> keys,
               char out[kTagTextSize])
{
    TagLib::String value;
    if (FindValue(tags, keys, value))
        CopyField(value, out);
}

// A number as taggers write one: digits after any spaces, then perhaps
// "/" and the total ("3/12", "03", " 2 / 2"). 0 for no number, and for one
// of more than four digits, which no album has.
constexpr int kMostNumberDigits = 4;

int NumberAt(const TagLib::String& text, unsigned& at)
{
    while (at < text.size() && text[at] == L' ')
        ++at;
    int number = 0;
    int digits = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at, ++digits)
        number = number * 10 + static_cast<int>(text[at] - L'0');
    return digits > 0 && digits <= kMostNumberDigits ? number : 0;
}

// The number of a "number/total" field and, where it has one, its total.
void PickNumber(const TagProperties& tags, const char* key, int& number, int& total)
{
    TagLib::String value;
    if (!FindValue(tags, { key }, value))
        return;
    unsigned at = 0;
    number = NumberAt(value, at);
    while (at < value.size() && value[at] == L' ')
        ++at;
    if (at < value.size() && value[at] == L'/')
        total = NumberAt(value, ++at);
}

} // namespace

// The fields the folders may use, from the richest tag that has each. Every
// common spelling of the album artist counts: TagLib gives ID3v2 TPE2, MP4
// aART, WM/AlbumArtist and APE "Album Artist" as ALBUMARTIST, and keeps the
// spellings Vorbis comments and APE tags also carry as they are.
void PickFields(TagLib::File* file, TagFields& fields)
{
    TagProperties tags;
    for (TagLib::Tag* tag : TagsInOrder(file)) {
        if (!tag)
            continue;
        tags.push_back(PropertiesOf(tag));
        if (fields.year[0] == '\0' && tag->year() != 0)
            std::snprintf(fields.year, sizeof fields.year, "%u", tag->year());
    }
    CopyFirst(tags, { "ARTIST" }, fields.artist);
    CopyFirst(tags, { "ALBUMARTIST", "ALBUM ARTIST", "ALBUM_ARTIST" }, fields.albumArtist);
    CopyFirst(tags, { "ALBUM" }, fields.album);
    CopyFirst(tags, { "TITLE" }, fields.title);
    // TagLib gives TRCK, trkn, WM/TrackNumber and APE Track as TRACKNUMBER,
    // and TPOS, disk, WM/PartOfSet and APE Disc as DISCNUMBER, each as
    // "number/total" where the tag holds a total.
    int trackTotal = 0;
    PickNumber(tags, "TRACKNUMBER", fields.track, trackTotal);
    PickNumber(tags, "DISCNUMBER", fields.disc, fields.discTotal);
    TagLib::String discTotal;
    if (fields.discTotal == 0 && FindValue(tags, { "DISCTOTAL", "TOTALDISCS" }, discTotal)) {
        unsigned at = 0;
        fields.discTotal = NumberAt(discTotal, at);
    }
    TagLib::String genre;
    if (FindValue(tags, { "GENRE" }, genre))
        CopyWholeCharacters(OneFormOf(GenreName(genre.to8Bit(true)).c_str()).c_str(), fields.genre,
                            sizeof fields.genre);
    TagLib::String flag;
    fields.compilation = FindValue(tags, { "COMPILATION" }, flag) && flag != "0";
}

namespace {

// A tagger that writes UTF-8 into an ID3v1 field cuts it at the field's
// 30th byte, maybe inside a character: a field that fills its 30 bytes with
// UTF-8 but for a character begun in its last three loses that character,
// so no mojibake ("Sigur R\xC3") names a folder. A Windows-1252 field of 30
// bytes that ends in a letter from 0xC2 to 0xF4 after ASCII alone reads the
// same, and loses that letter too; any other stays as it is.
void DropCutCharacter(char artist[kArtistTextSize])
{
    const std::size_t length = std::strlen(artist);
    if (length != static_cast<std::size_t>(kArtistFieldSize) || IsValidUtf8(artist))
        return;
    for (std::size_t back = 1; back <= 3; ++back) {
        const unsigned char byte = static_cast<unsigned char>(artist[length - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        const bool lead = byte >= 0xC2 && byte <= 0xF4;
        if (lead && needed > back) {
            artist[length - back] = '\0';
            if (!IsValidUtf8(artist))
                artist[length - back] = static_cast<char>(byte);
        }
        return;
    }
}

} // namespace

// The ID3v1 artist of a file whose richer tags name none, in one form;
// bytes that are not UTF-8 stay as they are: the folder name reads them as
// Windows-1252, as the Windows program does.
void FallBackOnId3v1(const char* id3v1Artist, TagFields& fields)
{
    if (fields.artist[0] != '\0')
        return;
    char artist[kArtistTextSize];
    std::memcpy(artist, id3v1Artist, sizeof artist);
    DropCutCharacter(artist);
    CopyText(OneFormOf(artist).c_str(), fields.artist, sizeof fields.artist);
}
