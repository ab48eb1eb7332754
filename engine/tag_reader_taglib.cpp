#include "tag_reader.h"

#include <cstring>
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

// The first value of `key` in the first tag that has one that is not blank.
bool FindValue(const std::vector<TagLib::Tag*>& tags, const char* key, TagLib::String& value)
{
    for (TagLib::Tag* tag : tags) {
        if (!tag)
            continue;
        TagLib::PropertyMap properties = PropertiesOf(tag);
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
    return false;
}

// Copies UTF-8 `text` into `artist`, cut before the first character that
// would not fit `size` with its terminator.
void CopyWholeCharacters(const char* text, char* artist, std::size_t size)
{
    std::size_t used = 0;
    unsigned code;
    for (std::size_t length; (length = DecodeUtf8(text + used, code)) > 0
                             && used + length < size;)
        used += length;
    std::memcpy(artist, text, used);
    artist[used] = '\0';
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

bool ReadFromTags(int fd, bool albumArtist, char* artist, std::size_t size)
{
    std::lock_guard<std::mutex> turn(g_tagLibTurn);
    // The stream takes the descriptor over and closes it; TagLib finds the
    // format from the content, since the stream carries no name.
    TagLib::FileStream stream(fd, true);
    if (!stream.isOpen()) {
        close(fd);
        return false;
    }
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull() || !ref.file()->isValid())
        return false;
    std::vector<TagLib::Tag*> tags = TagsInOrder(ref.file());
    TagLib::String value;
    bool found = (albumArtist && FindValue(tags, "ALBUMARTIST", value))
              || FindValue(tags, "ARTIST", value);
    if (!found)
        return false;
    CopyWholeCharacters(value.toCString(true), artist, size);
    return artist[0] != '\0';
}

void ReadWithTagLib(const char* path, bool albumArtist, char* artist, std::size_t size)
{
    std::memset(artist, 0, size);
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
    if (ReadFromTags(fd, albumArtist, artist, size))
        return;
    std::strncpy(artist, id3v1Artist, size - 1);
}

} // namespace

void ReadTagArtist(const char* path, char* artist, std::size_t size)
{
    ReadWithTagLib(path, false, artist, size);
}

void ReadTagAlbumArtist(const char* path, char* artist, std::size_t size)
{
    ReadWithTagLib(path, true, artist, size);
}
