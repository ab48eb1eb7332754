// Feeds arbitrary bytes, as a whole file in memory, to both tag readers
// (each past its open, where the job's reads of real files go on), and checks
// that the TagLib reader finds what TagLib's whole parse finds, and what
// becomes of the artist: the ID3v1 reader gives at most 30 bytes, only
// from a tag; the TagLib reader gives a terminated text that fits; and every
// folder name made from either follows the portable rule and stays one level
// directly below the output folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "artist_folder.h"
#include "case_fold.h"
#include "id3v1.h"
#include "platform.h"
#include "sort_job.h"
#include "tag_reader.h"
#include "utf8.h"

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether Windows would take `name` for a device: the part before the first
// dot, trailing spaces ignored, is a device word.
bool IsDeviceName(const char* name)
{
    std::string stem(name, std::strcspn(name, "."));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        c = Upper(c);
    for (const char* word : { "CON", "PRN", "AUX", "NUL" }) {
        if (stem == word)
            return true;
    }
    for (const char* port : { "COM", "LPT" }) {
        if (stem.size() < 4 || stem.compare(0, 3, port) != 0)
            continue;
        std::string number = stem.substr(3);
        if ((number.size() == 1 && ((number[0] >= '0' && number[0] <= '9') || number == "\xB9"
                                    || number == "\xB2" || number == "\xB3"))
            || number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3")
            return true;
    }
    return false;
}

void CheckFolderName(const char* name)
{
    std::size_t length = std::strlen(name);
    for (const char* c = name; *c != '\0'; ++c) {
        Check(static_cast<unsigned char>(*c) >= 0x20, "folder name holds a control byte");
        Check(std::strchr("\\/:*?\"<>|", *c) == nullptr, "folder name holds a refused character");
    }
    if (length == 0)
        return;
    Check(name[length - 1] != '.' && name[length - 1] != ' ', "folder name ends in a dot or space");
    Check(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0, "folder name is a dot name");
    Check(!IsDeviceName(name), "folder name is a device name");
}

// From artist text to the name on disk, checking each step.
void CheckNames(const char* artist, std::size_t artistLength)
{
    char name[kFolderNameLimit + 1];
    ArtistFolderName(artist, name, sizeof name);
    CheckFolderName(name);
    Check(std::strlen(name) <= artistLength + 1, "folder name grew by more than the device mark");
    Check(std::strlen(name) <= kFolderNameLimit, "folder name longer than every file system takes");

    char native[4 * kArtistNameSize];
    if (NativeFolderName(name, native, sizeof native)) {
        CheckFolderName(native);
        Check(IsValidUtf8(native), "native folder name is not UTF-8");
        // Folding is a mapping onto a fixed point: folding twice changes nothing.
        unsigned code;
        for (const char* c = native; *c != '\0';) {
            std::size_t step = DecodeUtf8(c, code);
            Check(step > 0, "undecodable UTF-8");
            Check(SimpleCaseFold(SimpleCaseFold(code)) == SimpleCaseFold(code), "folding twice differs");
            c += step;
        }
    }
}

// The name the input goes by, which picks TagLib's type for it: every type
// the reader knows by name, and one it does not, so the look at the content
// is fuzzed too. The input's first byte chooses.
const char* NameFor(const std::uint8_t* data, std::size_t size)
{
    static const char* const kNames[] = {
        "a.mp3", "a.flac", "a.ogg", "a.oga", "a.opus", "a.spx", "a.m4a", "a.wma", "a.aiff",
        "a.wav", "a.ape", "a.wv", "a.mpc", "a.tta", "a.bin",
    };
    return kNames[size == 0 ? 0 : data[0] % (sizeof kNames / sizeof kNames[0])];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);

    // The ID3v1 reader, after its read of the last 128 bytes: the tag there,
    // 30 bytes at most.
    char artist[kArtistTextSize];
    std::memset(artist, 'x', sizeof artist);
    artist[0] = '\0';
    if (size >= static_cast<std::size_t>(kId3v1TagSize))
        ParseTagBlock(bytes + size - kId3v1TagSize, artist);
    Check(std::memchr(artist, '\0', sizeof artist) != nullptr, "artist text not terminated");
    Check(std::strlen(artist) <= static_cast<std::size_t>(kArtistFieldSize), "artist longer than 30 bytes");
    if (size < 128 || std::memcmp(data + size - 128, "TAG", 3) != 0)
        Check(artist[0] == '\0', "artist read without a tag");
    CheckNames(artist, std::strlen(artist));

    // The TagLib reader from memory, as a file's read goes on after its
    // open, with the ID3v1 one behind it; the artist and the album artist.
    bool claimsTooMuch = TagClaimsMoreThanFile(data, size, size);
    TagFields fields;
    std::memset(&fields, 'x', sizeof fields);
    ReadTagFieldsFromMemory(bytes, size, NameFor(data, size), fields);
    // What the reader leaves out of TagLib's parse changes nothing.
    TagFields inFull;
    std::memset(&inFull, 'x', sizeof inFull);
    ReadTagFieldsFromMemoryInFull(bytes, size, NameFor(data, size), inFull);
    Check(std::strcmp(fields.artist, inFull.artist) == 0
              && std::strcmp(fields.albumArtist, inFull.albumArtist) == 0
              && std::strcmp(fields.album, inFull.album) == 0
              && std::strcmp(fields.year, inFull.year) == 0
              && std::strcmp(fields.genre, inFull.genre) == 0
              && fields.compilation == inFull.compilation,
          "the reader's shortcut gave other fields than TagLib's whole parse");
    for (const char* rich : { static_cast<const char*>(fields.artist), AlbumArtistOf(fields) }) {
        Check(std::memchr(rich, '\0', kTagTextSize) != nullptr, "tag text not terminated");
        if (artist[0] != '\0')
            Check(rich[0] != '\0', "an ID3v1 artist was lost");
        if (claimsTooMuch && artist[0] == '\0')
            Check(rich[0] == '\0', "a tag larger than its file was read");
        CheckNames(rich, std::strlen(rich));
    }
    return 0;
}
