#include "tag_reader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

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
        return asf->properties();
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
    CopyFirst(tags, { "GENRE" }, fields.genre);
    TagLib::String flag;
    fields.compilation = FindValue(tags, { "COMPILATION" }, flag) && flag != "0";
}

// The last 128 bytes of the open file of `fileSize` bytes, as the ID3v1
// reader takes them.
void ReadId3v1(int fd, off_t fileSize, char artist[kArtistTextSize])
{
    std::memset(artist, 0, kArtistTextSize);
    char block[kId3v1TagSize];
    if (fileSize < kId3v1TagSize
        || pread(fd, block, sizeof block, fileSize - kId3v1TagSize) != kId3v1TagSize)
        return;
    ParseTagBlock(block, artist);
}

// TagLib does not promise that two files may be parsed at once, so the
// job's workers take turns with it; opening and the ID3v1 read stay apart.
std::mutex g_tagLibTurn;

void ReadFromTags(int fd, TagFields& fields)
{
    std::lock_guard<std::mutex> turn(g_tagLibTurn);
    // The stream takes the descriptor over and closes it; TagLib finds the
    // format from the content, since the stream carries no name.
    TagLib::FileStream stream(fd, true);
    if (!stream.isOpen()) {
        close(fd);
        return;
    }
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull() || !ref.file()->isValid())
        return;
    PickFields(ref.file(), fields);
}

} // namespace

void ReadTagFields(const char* path, TagFields& fields)
{
    std::memset(&fields, 0, sizeof fields);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return;
    }
    // Read before TagLib takes the descriptor, for the files whose richer
    // tags name no artist.
    char id3v1Artist[kArtistTextSize];
    ReadId3v1(fd, info.st_size, id3v1Artist);
    ReadFromTags(fd, fields);
    // Bytes that are not UTF-8 stay as they are: the folder name reads them
    // as Windows-1252, as the Windows program does.
    if (fields.artist[0] == '\0')
        CopyText(OneFormOf(id3v1Artist).c_str(), fields.artist, sizeof fields.artist);
}

void ReadTagArtist(const char* path, char* artist, std::size_t size)
{
    TagFields fields;
    ReadTagFields(path, fields);
    CopyText(fields.artist, artist, size);
}

void ReadTagAlbumArtist(const char* path, char* artist, std::size_t size)
{
    TagFields fields;
    ReadTagFields(path, fields);
    CopyText(AlbumArtistOf(fields), artist, size);
}

void ReadWindowsId3v1Fields(const char* path, TagFields& fields)
{
    ReadId3v1Fields(path, fields);
    char artist[kArtistTextSize];
    std::memcpy(artist, fields.artist, sizeof artist);
    // 30 bytes of Windows-1252 are at most 90 of UTF-8.
    Windows1252ToUtf8(artist, fields.artist, sizeof fields.artist);
}
