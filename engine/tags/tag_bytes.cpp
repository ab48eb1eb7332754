#include "tag_bytes.h"

#include <algorithm>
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

namespace {

const unsigned char kAsfHeaderKind[16] = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,
};
const unsigned char kAsfContentDescription[16] = {
    0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C,
};
const unsigned char kAsfExtendedContentDescription[16] = {
    0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50,
};
const unsigned char kAsfHeaderExtension[16] = {
    0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65,
};
const unsigned char kAsfMetadata[16] = {
    0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA,
};
const unsigned char kAsfMetadataLibrary[16] = {
    0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49, 0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54,
};

bool IsKind(const unsigned char* object, const unsigned char kind[16])
{
    return std::memcmp(object, kind, 16) == 0;
}

// Whether the `count` attributes of an extended content description of
// `size` bytes all fit in it: each a name's length, the name, a type, the
// value's length and the value.
bool ContentAttributesFit(const unsigned char* object, std::uint64_t size, std::uint64_t count)
{
    std::uint64_t at = 26;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (size - at < 2)
            return false;
        const std::uint64_t name = LittleEndian(object + at, 2);
        if (size - at - 2 < name + 4)
            return false;
        const std::uint64_t value = LittleEndian(object + at + 2 + name + 2, 2);
        at += 6 + name;
        if (value > size - at)
            return false;
        at += value;
    }
    return true;
}

// The same for the records of a metadata or metadata library object: each
// a language, a stream, the name's length, a type and the value's length
// (32 bits), then the name and the value.
bool MetadataRecordsFit(const unsigned char* object, std::uint64_t size, std::uint64_t count)
{
    std::uint64_t at = 26;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (size - at < 12)
            return false;
        const std::uint64_t name = LittleEndian(object + at + 4, 2);
        const std::uint64_t value = LittleEndian(object + at + 8, 4);
        at += 12;
        if (name > size - at || value > size - at - name)
            return false;
        at += name + value;
    }
    return true;
}

bool AsfObjectsFit(const unsigned char* objects, std::uint64_t size, std::uint64_t count);

// Whether what one ASF object of the header (`size` bytes, all there)
// claims to hold fits in it: TagLib walks the records these objects count
// through the file, whatever their size says.
bool AsfObjectFits(const unsigned char* object, std::uint64_t size)
{
    if (IsKind(object, kAsfContentDescription)) {
        if (size < 34)
            return false;
        std::uint64_t texts = 0;
        for (int i = 0; i < 5; ++i)
            texts += LittleEndian(object + 24 + 2 * i, 2);
        return texts <= size - 34;
    }
    if (IsKind(object, kAsfExtendedContentDescription))
        return size >= 26 && ContentAttributesFit(object, size, LittleEndian(object + 24, 2));
    if (IsKind(object, kAsfMetadata) || IsKind(object, kAsfMetadataLibrary))
        return size >= 26 && MetadataRecordsFit(object, size, LittleEndian(object + 24, 2));
    if (IsKind(object, kAsfHeaderExtension)) {
        if (size < 46)
            return false;
        std::uint64_t data = LittleEndian(object + 42, 4);
        return data <= size - 46 && AsfObjectsFit(object + 46, data, UINT64_MAX);
    }
    return true;
}

// Whether the objects in `size` bytes, `count` of them at most (or as many
// as there are), each fit there with what they hold.
bool AsfObjectsFit(const unsigned char* objects, std::uint64_t size, std::uint64_t count)
{
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count && (count != UINT64_MAX || at < size); ++i) {
        if (size - at < 24)
            return false;
        std::uint64_t objectSize = LittleEndian(objects + at + 16, 8);
        if (objectSize < 24 || objectSize > size - at || !AsfObjectFits(objects + at, objectSize))
            return false;
        at += objectSize;
    }
    return true;
}

} // namespace

std::uint64_t Id3v2TagSize(const unsigned char* head, std::size_t length)
{
    // Ten bytes of header, the size in four 7-bit bytes, a footer of ten
    // more when flagged.
    if (length < 10 || std::memcmp(head, "ID3", 3) != 0)
        return 0;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (head[i] & 0x7F);
    return size + 10 + ((head[5] & 0x10) ? 10 : 0);
}

std::uint64_t AsfHeaderSize(const unsigned char* head, std::size_t length)
{
    if (length < 24 || !IsKind(head, kAsfHeaderKind))
        return 0;
    return LittleEndian(head + 16, 8);
}

// TagLib would spend long on such a file (an ASF header of a crafted 1 KiB
// file costs it up to a second and tens of megabytes; an extended content
// description that counts 65,535 attributes past the file's end, as long).
bool TagClaimsMoreThanFile(const unsigned char* head, std::size_t length, std::uint64_t fileSize)
{
    // ASF: the header object, its 16-byte kind and then its 64-bit size, the
    // count of the objects in it after four more bytes; all in `head`.
    if (const std::uint64_t header = AsfHeaderSize(head, length)) {
        return header > fileSize || header > length || header < 30
            || !AsfObjectsFit(head + 30, header - 30, LittleEndian(head + 24, 4));
    }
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

bool Id3v2ClaimsMoreThanFile(const unsigned char* head, std::size_t length, std::uint64_t fileSize)
{
    return Id3v2TagSize(head, length) > fileSize;
}

ReadWindow WindowOf(const char* name, const unsigned char* head, std::size_t length,
                    std::uint64_t fileSize)
{
    ReadWindow window = { fileSize, 0, 0 };
    const std::uint64_t id3v2 = Id3v2TagSize(head, length);
    if (id3v2 > fileSize)
        window.maskEnd = 3;
    if (!IsMpegExtension(ExtensionOf(name)))
        return window;
    const std::uint64_t headEnd = kHeadBudget + (id3v2 > fileSize ? 0 : id3v2);
    if (fileSize > kTailBudget && headEnd < fileSize - kTailBudget) {
        window.headEnd = headEnd;
        window.tailStart = fileSize - kTailBudget;
    }
    return window;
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

// Whether the bytes from `start` to `end` of the file `stream` reads hold
// "ID3" or "APETAGEX", read in blocks that overlap by a byte less than the
// longer string, so a string across two blocks is found too. A stop, a
// failed read or a file that shrank ends the search with true: TagLib,
// which is then left to decide, gives up at once on a stop too.
bool StreamHoldsTagMark(TagLib::IOStream* stream, std::uint64_t start, std::uint64_t end)
{
    const std::size_t kOverlap = std::strlen("APETAGEX") - 1;
    for (std::uint64_t offset = start; offset < end;) {
        stream->seek(static_cast<long>(offset));
        const std::uint64_t wanted = std::min<std::uint64_t>(kMarkSearchBlock, end - offset);
        const TagLib::ByteVector block = stream->readBlock(static_cast<unsigned long>(wanted));
        if (block.isEmpty())
            return true;
        if (HoldsTagMark(std::string_view(block.data(), block.size())))
            return true;
        if (offset + block.size() >= end)
            return false;
        if (block.size() <= kOverlap)
            return true;
        offset += block.size() - kOverlap;
    }
    return false;
}

} // namespace

Parse WhatToParseOfStream(TagLib::IOStream* stream, const ReadWindow& window, std::uint64_t size,
                          const char* name)
{
    if (!IsMpegExtension(ExtensionOf(name)) || TagLib::MPEG::File::isSupported(stream))
        return Parse::kWhole;
    const bool split = window.headEnd < window.tailStart;
    if (StreamHoldsTagMark(stream, 0, split ? window.headEnd : size)
        || (split && StreamHoldsTagMark(stream, window.tailStart, size)))
        return Parse::kWhole;
    const unsigned tagSize = static_cast<unsigned>(kId3v1TagSize);
    stream->seek(static_cast<long>(size - tagSize));
    const TagLib::ByteVector tail = stream->readBlock(tagSize);
    if (tail.size() != tagSize)
        return Parse::kWhole;
    return WithoutTagMarks(tail, false);
}

GuardedStream::GuardedStream(TagLib::IOStream& file, const ReadWindow& window,
                             const std::atomic<bool>* stopRequest, TagReadCost& cost)
    : file_(file), window_(window), stopRequest_(stopRequest), cost_(cost)
{
}

TagLib::ByteVector GuardedStream::readBlock(unsigned long length)
{
    const long at = file_.tell();
    if (StopRequested(stopRequest_) || at < 0)
        return TagLib::ByteVector();
    const std::uint64_t start = static_cast<std::uint64_t>(at);
    if (window_.headEnd < window_.tailStart) {
        if (start >= window_.headEnd && start < window_.tailStart)
            return TagLib::ByteVector();
        if (start < window_.headEnd && window_.headEnd - start < length)
            length = static_cast<unsigned long>(window_.headEnd - start);
    }
    TagLib::ByteVector block = file_.readBlock(length);
    ++cost_.reads;
    cost_.bytes += block.size();
    for (std::uint64_t i = start; i < window_.maskEnd && i - start < block.size(); ++i)
        block[static_cast<unsigned>(i - start)] = '\0';
    return block;
}

TagLib::FileName GuardedStream::name() const { return file_.name(); }
void GuardedStream::writeBlock(const TagLib::ByteVector&) {}
void GuardedStream::insert(const TagLib::ByteVector&, unsigned long, unsigned long) {}
void GuardedStream::removeBlock(unsigned long, unsigned long) {}
bool GuardedStream::readOnly() const { return true; }
bool GuardedStream::isOpen() const { return file_.isOpen(); }
void GuardedStream::seek(long offset, Position p) { file_.seek(offset, p); }
void GuardedStream::clear() { file_.clear(); }
long GuardedStream::tell() const { return file_.tell(); }
long GuardedStream::length() { return file_.length(); }
void GuardedStream::truncate(long) {}
