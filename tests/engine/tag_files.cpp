/*
 * Builds ID3v2 data from the inside out: text goes into a frame and frames into a tag, each layer
 * prefixing the size of what it wraps. TaggedCopy instead has TagLib rewrite a copied sample, and
 * FieldsOf runs the reader on a path.
 */
#include "tag_files.h"

#include <cstring>

#include <gtest/gtest.h>
#include <taglib/fileref.h>

std::string Sample(const std::string& name)
{
    return std::string(VELLORIN_TAG_SAMPLES) + "/" + name;
}

// Bits of `value` beyond `bytes * bitsPerByte` are dropped. With 7 bits, 300 in four bytes gives
// 00 00 02 2C, as 2 * 128 + 44.
std::string BigEndian(std::size_t value, int bytes, int bitsPerByte)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (i * bitsPerByte)) & ((1u << bitsPerByte) - 1));
    return out;
}

std::string Id3v23Frame(const std::string& id, const std::string& data)
{
    // The size counts `data` alone, not the ten header bytes; the two zero bytes are the flags.
    return id + BigEndian(data.size(), 4) + std::string(2, '\0') + data;
}

std::string Id3v23Tag(const std::string& frames)
{
    // The explicit length keeps the literal's zero bytes.
    return std::string("ID3\x03\x00\x00", 6) + BigEndian(frames.size(), 4, 7) + frames;
}

std::string TextFrame(const std::string& id, const std::string& text)
{
    return Id3v23Frame(id, std::string(1, '\0') + text);
}

std::string ArtistFrame(const std::string& artist)
{
    return TextFrame("TPE1", artist);
}

std::string MpegFrames(int count)
{
    std::string frame = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
    std::string frames;
    for (int i = 0; i < count; ++i)
        frames += frame;
    return frames;
}

std::string TaggedCopy(const TempFolder& folder, const std::string& sample, const std::string& name,
                       const TagLib::PropertyMap& properties)
{
    const std::string path = folder.Path(name);
    fs::copy_file(Sample(sample), path, fs::copy_options::overwrite_existing);
    TagLib::FileRef file(path.c_str(), false);
    bool saved = !file.isNull();
    if (saved) {
        // setProperties returns what the format could not store, so anything left counts as a
        // failure.
        TagLib::PropertyMap left = file.file()->setProperties(properties);
        saved = left.isEmpty() && file.save();
    }
    EXPECT_TRUE(saved) << "TagLib did not tag " << name;
    return saved ? path : std::string();
}

TagFields FieldsOf(const std::string& path)
{
    TagFields fields;
    // The filling exposes a text the reader leaves unwritten or unterminated.
    std::memset(&fields, 'x', sizeof fields);
    ReadTagFields(path.c_str(), fields);
    return fields;
}
