// What the Linux tag reader decides from a file's raw bytes before TagLib
// parses it (tag_reader.h): whether its first structure lies about its size,
// whether an MPEG file can hold a tag other than ID3v1 at all, and the
// stream TagLib reads through. The fields are picked in
// tag_reader_taglib.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <taglib/tbytevector.h>
#include <taglib/tfilestream.h>

#include "platform.h"

// A file name's extension in lower case, without its dot; empty without one.
std::string ExtensionOf(const char* name);

// The extensions TagLib's MPEG type is opened for: MP3, MP2 and ADTS AAC.
bool IsMpegExtension(const std::string& extension);

// How much of the parse a file needs.
enum class Parse {
    kWhole,
    kContentOnly,   // its name's type finds no tag at all
    kNothing,       // neither its name's type nor its content finds a field
};

// What the parse of `data`, all of a file called `name` (`stream` holds the
// same bytes), needs, told without TagLib's parse by name where that is sure.
Parse WhatToParse(const TagLib::ByteVector& data, const char* name, TagLib::IOStream* stream);

// The same for a file too large to be read whole, read through `stream`
// from the open `file`.
Parse WhatToParseOfFile(FileHandle file, const FileStamp& stamp, const char* name,
                        TagLib::IOStream* stream, const std::atomic<bool>* stopRequest);

// TagLib reads a file only through the virtual calls of its IOStream, so
// the one way to make its search of a large file give up at a stop is a
// stream of its own kind: the one class here that derives from another, as
// TagLib demands. Once the stop is raised every read gives nothing, which
// each of TagLib's loops over a file takes for its end.
class StoppableFileStream : public TagLib::FileStream {
public:
    StoppableFileStream(int descriptor, const std::atomic<bool>* stopRequest);
    TagLib::ByteVector readBlock(unsigned long length) override;

private:
    const std::atomic<bool>* stopRequest_;
};
