// What the Linux tag reader decides from a file's raw bytes before TagLib
// parses it (tag_reader.h): whether its first structure lies about its size,
// whether an MPEG file can hold a tag other than ID3v1 at all, and the
// stream TagLib reads through. The fields are picked in
// tag_reader_taglib.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <taglib/tbytevector.h>
#include <taglib/tiostream.h>

#include "tag_reader.h"

// A file name's extension in lower case, without its dot; empty without one.
std::string ExtensionOf(const char* name);

// The extensions TagLib's MPEG type is opened for: MP3, MP2 and ADTS AAC.
bool IsMpegExtension(const std::string& extension);

// The size of the ID3v2 tag `head` (`length` bytes) begins with, with its
// header and footer; 0 where it begins none.
std::uint64_t Id3v2TagSize(const unsigned char* head, std::size_t length);

// Whether a file's first bytes begin an ID3v2 tag that claims more bytes
// than the whole file (`fileSize`) has. TagLib would take that many for the
// tag; the reader hides the tag from it instead (ReadWindow), and reads the
// file's APE and ID3v1 tags.
bool Id3v2ClaimsMoreThanFile(const unsigned char* head, std::size_t length, std::uint64_t fileSize);

// The size an ASF header object claims, where `head` begins one; else 0.
std::uint64_t AsfHeaderSize(const unsigned char* head, std::size_t length);

// The most of an ASF header a file too large to be read whole is read for
// TagClaimsMoreThanFile: a header larger than this counts as lying.
constexpr std::uint64_t kAsfHeaderMost = 16 << 20;

// The bytes of an MPEG file (by its name) that TagLib and the search for
// tag marks may read: this many from its start, after any honest ID3v2 tag
// there, and this many before its end. TagLib searches such a file byte by
// byte for an ID3v2 tag until an audio frame is found, to its end in a file
// of junk; its tags are at its ends. A tag between the two goes unread.
constexpr std::uint64_t kHeadBudget = 2 << 20;
constexpr std::uint64_t kTailBudget = 4 << 20;

// Which bytes of a file its stream gives TagLib: the bytes before
// `headEnd`, and those from `tailStart` on, all of them where the two meet;
// the bytes before `maskEnd` read as zeros (the mark of a lying ID3v2 tag).
struct ReadWindow {
    std::uint64_t headEnd;
    std::uint64_t tailStart;
    std::uint64_t maskEnd;
};

// The window of a file called `name` of `fileSize` bytes whose first bytes
// are `head`.
ReadWindow WindowOf(const char* name, const unsigned char* head, std::size_t length,
                    std::uint64_t fileSize);

// TagLib reads a file only through the virtual calls of its IOStream, so
// the one way to bound what it reads is a stream of its own kind: the one
// class here that derives from another, as TagLib demands. It reads `file`
// within `window` and counts what it reads into `cost`; a read outside the
// window, and every read once `stopRequest` is raised, gives nothing, which
// each of TagLib's loops over a file takes for its end. It never writes.
class GuardedStream : public TagLib::IOStream {
public:
    GuardedStream(TagLib::IOStream& file, const ReadWindow& window,
                  const std::atomic<bool>* stopRequest, TagReadCost& cost);

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override;
    void removeBlock(unsigned long start, unsigned long length) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p) override;
    void clear() override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    TagLib::IOStream& file_;
    ReadWindow window_;
    const std::atomic<bool>* stopRequest_;
    TagReadCost& cost_;
};

// How much of the parse a file needs.
enum class Parse {
    kWhole,
    kContentOnly,   // its name's type finds no tag at all
    kNothing,       // neither its name's type nor its content finds a field
};

// What the parse of `data`, all of a file called `name` (`stream` holds the
// same bytes), needs, told without TagLib's parse by name where that is sure.
Parse WhatToParse(const TagLib::ByteVector& data, const char* name, TagLib::IOStream* stream);

// The same for a file of `size` bytes too large to be read whole, read
// through `stream` (a GuardedStream of `window`): an MPEG file whose first
// kilobyte after any ID3v2 tag holds an audio frame costs TagLib's search
// nothing, and is parsed without a look through it.
Parse WhatToParseOfStream(TagLib::IOStream* stream, const ReadWindow& window, std::uint64_t size,
                          const char* name);
