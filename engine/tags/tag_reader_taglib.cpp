#include "tag_reader.h"

#include <cstring>
#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <taglib/apefile.h>
#include <taglib/aifffile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>

#include "id3v1.h"
#include "platform.h"
#include "tag_bytes.h"
#include "tag_fields_taglib.h"
#include "stop_request.h"
#include "utf8.h"

namespace {

// The file as TagLib's own type for its extension, where it has one and
// TagLib takes the file as that type: the name says more than the first
// kilobyte does (an MP3 whose audio starts after a second tag, padding or
// junk is no MP3 to a look at its start). Null otherwise.
TagLib::File* OpenByExtension(TagLib::IOStream* stream, const char* name)
{
    const std::string extension = ExtensionOf(name);
    TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
    TagLib::File* file = nullptr;
    if (IsMpegExtension(extension))
        file = new TagLib::MPEG::File(stream, frames, false);
    else if (extension == "flac")
        file = new TagLib::FLAC::File(stream, frames, false);
    else if (extension == "ogg")
        file = new TagLib::Ogg::Vorbis::File(stream, false);
    else if (extension == "oga")
        file = new TagLib::Ogg::FLAC::File(stream, false);
    else if (extension == "opus")
        file = new TagLib::Ogg::Opus::File(stream, false);
    else if (extension == "spx")
        file = new TagLib::Ogg::Speex::File(stream, false);
    else if (extension == "m4a" || extension == "m4b" || extension == "m4p" || extension == "m4r"
             || extension == "mp4" || extension == "3g2" || extension == "m4v")
        file = new TagLib::MP4::File(stream, false);
    else if (extension == "wma" || extension == "asf")
        file = new TagLib::ASF::File(stream, false);
    else if (extension == "aif" || extension == "aiff" || extension == "aifc")
        file = new TagLib::RIFF::AIFF::File(stream, false);
    else if (extension == "wav")
        file = new TagLib::RIFF::WAV::File(stream, false);
    else if (extension == "ape")
        file = new TagLib::APE::File(stream, false);
    else if (extension == "wv")
        file = new TagLib::WavPack::File(stream, false);
    else if (extension == "mpc")
        file = new TagLib::MPC::File(stream, false);
    else if (extension == "tta")
        file = new TagLib::TrueAudio::File(stream, frames, false);
    if (file && !file->isValid()) {
        delete file;
        file = nullptr;
    }
    return file;
}

// The fields of the file `stream` holds as the type its content shows,
// taken only where they name an artist.
void ReadByContent(TagLib::IOStream* stream, TagFields& fields)
{
    stream->seek(0);
    TagLib::FileRef byContent(stream, false);
    if (byContent.isNull() || !byContent.file()->isValid())
        return;
    TagFields found;
    std::memset(&found, 0, sizeof found);
    PickFields(byContent.file(), found);
    if (found.artist[0] != '\0')
        fields = found;
}

// The fields of the file `stream` holds, as the type its name gives and,
// where that finds no tag at all, as the type its content shows (a FLAC file
// called .mp3); a file of its name's type with a tag is that type, and is
// parsed once. Everything after the open is here, so the fuzz target, which
// reads from memory, takes the same path.
void ReadFromStream(TagLib::IOStream* stream, const char* name, TagFields& fields)
{
    {
        std::unique_ptr<TagLib::File> byName(OpenByExtension(stream, name));
        if (byName) {
            PickFields(byName.get(), fields);
            const TagLib::Tag* any = byName->tag();
            if (fields.artist[0] != '\0' || (any && !any->isEmpty()))
                return;
        }
    }
    ReadByContent(stream, fields);
}


// What `what` says of ReadFromStream, on the file `stream` holds.
void ReadAsDecided(TagLib::IOStream* stream, const char* name, Parse what, TagFields& fields)
{
    switch (what) {
    case Parse::kWhole: ReadFromStream(stream, name, fields); break;
    case Parse::kContentOnly: ReadByContent(stream, fields); break;
    case Parse::kNothing: break;
    }
}

// The fields of a whole file in memory, as ReadOpenFile reads them; with
// `inFull`, TagLib parses what WhatToParse would leave out. A file whose
// first structure lies about its size is read for its ID3v1 tag alone.
void ReadFromBytes(const TagLib::ByteVector& data, const char* name, TagReadCost& cost,
                   TagFields& fields, bool inFull = false)
{
    std::memset(&fields, 0, sizeof fields);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    char id3v1Artist[kArtistTextSize] = {};
    if (data.size() >= static_cast<unsigned>(kId3v1TagSize))
        ParseTagBlock(data.data() + data.size() - kId3v1TagSize, id3v1Artist);
    if (!TagClaimsMoreThanFile(bytes, data.size(), data.size())) {
        TagLib::ByteVectorStream inMemory(data);
        GuardedStream stream(inMemory, WindowOf(name, bytes, data.size(), data.size()), nullptr, cost);
        ReadAsDecided(&stream, name, inFull ? Parse::kWhole : WhatToParse(data, name, &stream),
                      fields);
    }
    FallBackOnId3v1(id3v1Artist, fields);
}

// A file up to this size is read whole by one call and parsed from memory;
// a larger one through a stream on the same open file.
constexpr std::uint64_t kWholeReadSize = 0x40000;

// Whether the first structure of the open `file` (whose first bytes are
// `head`) lies about its size: an ASF file's whole header is read for it.
bool OpenFileClaimsMoreThanFile(FileHandle file, std::uint64_t size, const unsigned char* head,
                                std::size_t length, TagReadCost& cost)
{
    const std::uint64_t asfHeader = AsfHeaderSize(head, length);
    if (asfHeader == 0 || asfHeader > size)
        return TagClaimsMoreThanFile(head, length, size);
    if (asfHeader > kAsfHeaderMost)
        return true;
    std::vector<unsigned char> header(static_cast<std::size_t>(asfHeader));
    long got = ReadFromFileAt(file, 0, reinterpret_cast<char*>(header.data()), header.size());
    ++cost.reads;
    cost.bytes += got > 0 ? static_cast<std::uint64_t>(got) : 0;
    return got != static_cast<long>(header.size())
        || TagClaimsMoreThanFile(header.data(), header.size(), size);
}

// The fields of the open regular file `file`, which is left open at its
// start for whoever reads it next. A file read whole is parsed from memory
// in milliseconds; a stop cuts short the reading of a larger one.
void ReadOpenFile(FileHandle file, const FileStamp& stamp, const char* path,
                  const std::atomic<bool>* stopRequest, TagReadCost& cost, TagFields& fields)
{
    std::memset(&fields, 0, sizeof fields);
    if (stamp.size <= kWholeReadSize) {
        TagLib::ByteVector data(static_cast<unsigned>(stamp.size), '\0');
        long got = ReadFromFileAt(file, 0, data.data(), data.size());
        ++cost.reads;
        cost.bytes += data.size();
        if (got == static_cast<long>(data.size()))
            ReadFromBytes(data, path, cost, fields);
        return;
    }
    unsigned char head[32];
    if (ReadFromFileAt(file, 0, reinterpret_cast<char*>(head), sizeof head)
        != static_cast<long>(sizeof head))
        return;
    char id3v1Artist[kArtistTextSize] = {};
    ReadArtistOfFile(file, stamp, path, id3v1Artist, sizeof id3v1Artist);
    if (OpenFileClaimsMoreThanFile(file, stamp.size, head, sizeof head, cost)) {
        FallBackOnId3v1(id3v1Artist, fields);
        return;
    }
    // TagLib's stream closes what it is given, so it gets a second
    // descriptor of the same open file, which shares its position: that
    // goes back to the start for whoever reads the file next.
    int fd = static_cast<int>(file);
    int second = dup(fd);
    if (second < 0)
        return;
    {
        TagLib::FileStream onDisk(second, true);
        if (!onDisk.isOpen()) {
            close(second);
        } else {
            const ReadWindow window = WindowOf(path, head, sizeof head, stamp.size);
            GuardedStream stream(onDisk, window, stopRequest, cost);
            ReadAsDecided(&stream, path, WhatToParseOfStream(&stream, window, stamp.size, path),
                          fields);
        }
    }
    lseek(fd, 0, SEEK_SET);
    FallBackOnId3v1(id3v1Artist, fields);
}

} // namespace

void ReadTagFieldsOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                         const std::atomic<bool>* stopRequest, TagFields& fields)
{
    TagReadCost cost;
    ReadOpenFile(file, stamp, path, stopRequest, cost, fields);
}

void ReadTagFieldsCounted(const char* path, TagFields& fields, TagReadCost& cost)
{
    std::memset(&fields, 0, sizeof fields);
    FileHandle file = kNoFile;
    FileStamp stamp;
    if (OpenToReadWithStamp(path, file, stamp) != OpenResult::kOpened)
        return;
    ReadOpenFile(file, stamp, path, nullptr, cost, fields);
    CloseFile(file);
}

void ReadTagFields(const char* path, TagFields& fields)
{
    TagReadCost cost;
    ReadTagFieldsCounted(path, fields, cost);
}

void ReadTagFieldsFromMemory(const char* data, std::size_t length, const char* name,
                             TagFields& fields)
{
    TagReadCost cost;
    ReadFromBytes(TagLib::ByteVector(data, static_cast<unsigned>(length)), name, cost, fields);
}

void ReadTagFieldsFromMemoryInFull(const char* data, std::size_t length, const char* name,
                                   TagFields& fields)
{
    TagReadCost cost;
    ReadFromBytes(TagLib::ByteVector(data, static_cast<unsigned>(length)), name, cost, fields, true);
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

namespace {

// The ID3v1 artist read as Windows-1252, over the raw bytes in `fields`.
void AsWindows1252(TagFields& fields)
{
    char artist[kArtistTextSize];
    std::memcpy(artist, fields.artist, sizeof artist);
    // 30 bytes of Windows-1252 are at most 90 of UTF-8.
    Windows1252ToUtf8(artist, fields.artist, sizeof fields.artist);
}

} // namespace

void ReadWindowsId3v1Fields(const char* path, TagFields& fields)
{
    ReadId3v1Fields(path, fields);
    AsWindows1252(fields);
}

void ReadWindowsId3v1FieldsOfFile(FileHandle file, const FileStamp& stamp, const char* path,
                                  const std::atomic<bool>* stopRequest, TagFields& fields)
{
    ReadId3v1FieldsOfFile(file, stamp, path, stopRequest, fields);
    AsWindows1252(fields);
}

void ReadWindowsId3v1FieldsFromMemory(const char* data, std::size_t length, const char* name,
                                      TagFields& fields)
{
    ReadId3v1FieldsFromMemory(data, length, name, fields);
    AsWindows1252(fields);
}
