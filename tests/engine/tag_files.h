// Tag bytes and tagged files the Linux tag reader's tests build: raw ID3v2
// tags and MPEG audio made byte by byte, and copies of the samples
// (tests/fixtures/tags) whose tags TagLib rewrites.
#pragma once

#include <cstddef>
#include <string>

#include <taglib/tpropertymap.h>

#include "tag_reader.h"
#include "test_support.h"

// The path of the sample `name`.
std::string Sample(const std::string& name);

// `value` in `bytes` bytes, most significant first, `bitsPerByte` bits each
// (7 for an ID3v2 tag's size).
std::string BigEndian(std::size_t value, int bytes, int bitsPerByte = 8);

// An ID3v2.3 frame and a tag holding `frames`, as a tagger writes them.
std::string Id3v23Frame(const std::string& id, const std::string& data);
std::string Id3v23Tag(const std::string& frames);
// A text frame (ISO-8859-1) and the artist's.
std::string TextFrame(const std::string& id, const std::string& text);
std::string ArtistFrame(const std::string& artist);

// `count` MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz, 417 bytes each.
std::string MpegFrames(int count);

// A copy of the sample `sample` as `name` in `folder`, its tags' fields set
// through TagLib to `properties` (its property names: "GENRE", "TRACKNUMBER").
// Its path; empty, with a test failure, where TagLib did not save it.
std::string TaggedCopy(const TempFolder& folder, const std::string& sample, const std::string& name,
                       const TagLib::PropertyMap& properties);

// The fields ReadTagFields gives for `path`, its texts over a filling of 'x'.
TagFields FieldsOf(const std::string& path);
