#include "tag_bytes.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

#include "id3v1.h"
#include "stop_request.h"
#include "tag_reader.h"

std::string ExtensionOf(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    std::string extension;
    for (const char* c = dot ? dot + 1 : ""; *c != '\0'; ++c)
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return extension;
}

bool IsMpegExtension(const std::string& extension)
{
    return extension == "mp3" || extension == "mp2" || extension == "aac";
}

namespace {

std::uint64_t LittleEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

// TagLib would spend long on such a file (an ASF header of a crafted 1 KiB
// file costs it up to a second and tens of megabytes).
bool TagClaimsMoreThanFile(const unsigned char* head, std::size_t length, std::uint64_t fileSize)
{
    // ID3v2: ten bytes of header, the size in four 7-bit bytes, a footer of
    // ten more when flagged.
    if (length >= 10 && std::memcmp(head, "ID3", 3) == 0) {
        std::uint64_t size = 0;
        for (int i = 6; i < 10; ++i)
            size = size << 7 | (head[i] & 0x7F);
        size += 10 + ((head[5] & 0x10) ? 10 : 0);
        return size > fileSize;
    }
    // ASF: the header object, its 16-byte kind and then its 64-bit size.
    static const unsigned char kAsfHeader[16] = {
        0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,
    };
    if (length >= 24 && std::memcmp(head, kAsfHeader, sizeof kAsfHeader) == 0)
        return LittleEndian(head + 16, 8) > fileSize;
    // MP4: the first box, its 32-bit size (1: a 64-bit size follows) and kind.
    if (length >= 16 && std::memcmp(head + 4, "ftyp", 4) == 0) {
        std::uint64_t size = static_cast<std::uint64_t>(head[0]) << 24 | head[1] << 16
                           | head[2] << 8 | head[3];
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | head[i];
        }
        return size > fileSize;
    }
    return false;
}

namespace {

// Whether `bytes` hold one of the two strings where TagLib's parse of an
// MPEG file can find a tag other than ID3v1 (see WithoutTagMarks).
bool HoldsTagMark(std::string_view bytes)
{
    return bytes.find("ID3") != std::string_view::npos
        || bytes.find("APETAGEX") != std::string_view::npos;
}

// What ReadFromStream parses of an MPEG file (by its name) whose bytes hold
// neither "ID3" nor "APETAGEX"; `tail` ends where the file ends, with its
// last 128 bytes at least where it has them, and `mpegContent` says whether
// TagLib takes the content for MPEG. TagLib searches an MPEG file that does
// not start with an ID3v2 tag or an audio frame byte by byte for either, to
// its end when there is no frame: nearly all the time a tag read of an
// untagged file takes. That search, and the look for an APE tag, can only
// find something where the bytes read "ID3" or "APETAGEX". Without either,
// the file's one tag is ID3v1, which TagLib reads from those 128 bytes alone
// (the same parse as of a file that holds only them): one with any field
// ends the read. Without one, the content decides, and content that TagLib
// takes for MPEG is the same MPEG file again.
Parse WithoutTagMarks(const TagLib::ByteVector& tail, bool mpegContent)
{
    const unsigned tagSize = static_cast<unsigned>(kId3v1TagSize);
    if (tail.size() >= tagSize && tail.containsAt("TAG", tail.size() - tagSize)) {
        TagLib::ByteVectorStream last(tail.mid(tail.size() - tagSize));
        TagLib::MPEG::File parsed(&last, TagLib::ID3v2::FrameFactory::instance(), false);
        if (!parsed.tag()->isEmpty())
            return Parse::kNothing;
    }
    return mpegContent ? Parse::kNothing : Parse::kContentOnly;
}

} // namespace

// What ReadFromStream would parse of `data`, all of a file called `name`
// (`stream` holds the same bytes), told without TagLib's parse by name
// where that is sure.
Parse WhatToParse(const TagLib::ByteVector& data, const char* name, TagLib::IOStream* stream)
{
    if (!IsMpegExtension(ExtensionOf(name)) || HoldsTagMark(std::string_view(data.data(), data.size())))
        return Parse::kWhole;
    return WithoutTagMarks(data, TagLib::MPEG::File::isSupported(stream));
}

namespace {

// The blocks a large file is searched in for "ID3" and "APETAGEX".
constexpr std::size_t kMarkSearchBlock = 0x40000;

// Whether the open file `file` of `size` bytes holds "ID3" or "APETAGEX",
// read in blocks that overlap by a byte less than the longer string, so a
// string across two blocks is found too. A stop, a failed read or a file
// that shrank ends the search with true: TagLib, which is then left to
// decide, gives up at once on a stop too.
bool FileHoldsTagMark(FileHandle file, std::uint64_t size, const std::atomic<bool>* stopRequest)
{
    const std::size_t kOverlap = std::strlen("APETAGEX") - 1;
    std::vector<char> block(kMarkSearchBlock);
    for (std::uint64_t offset = 0; offset < size;) {
        if (StopRequested(stopRequest))
            return true;
        long got = ReadFromFileAt(file, offset, block.data(), block.size());
        if (got <= 0)
            return true;
        if (HoldsTagMark(std::string_view(block.data(), static_cast<std::size_t>(got))))
            return true;
        if (offset + static_cast<std::uint64_t>(got) >= size)
            return false;
        if (static_cast<std::size_t>(got) <= kOverlap)
            return true;
        offset += static_cast<std::uint64_t>(got) - kOverlap;
    }
    return false;
}

} // namespace

// WhatToParse for a file too large to be read whole, read through `stream`
// from the open `file`. An MPEG file whose first kilobyte after any ID3v2
// tag holds an audio frame costs TagLib's search nothing, and is parsed
// without a look through all of it.
Parse WhatToParseOfFile(FileHandle file, const FileStamp& stamp, const char* name,
                        TagLib::IOStream* stream, const std::atomic<bool>* stopRequest)
{
    if (!IsMpegExtension(ExtensionOf(name)) || TagLib::MPEG::File::isSupported(stream)
        || FileHoldsTagMark(file, stamp.size, stopRequest))
        return Parse::kWhole;
    const unsigned tagSize = static_cast<unsigned>(kId3v1TagSize);
    TagLib::ByteVector tail(tagSize, '\0');
    if (ReadFromFileAt(file, stamp.size - tagSize, tail.data(), tagSize) != static_cast<long>(tagSize))
        return Parse::kWhole;
    return WithoutTagMarks(tail, false);
}

StoppableFileStream::StoppableFileStream(int descriptor, const std::atomic<bool>* stopRequest)
    : TagLib::FileStream(descriptor, true), stopRequest_(stopRequest)
{
}

TagLib::ByteVector StoppableFileStream::readBlock(unsigned long length)
{
    if (StopRequested(stopRequest_))
        return TagLib::ByteVector();
    return TagLib::FileStream::readBlock(length);
}
