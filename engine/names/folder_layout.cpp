#include "folder_layout.h"

#include <cstring>

#include "artist_folder.h"
#include "path_text.h"
#include "platform.h"

namespace {

struct NamedField {
    const char* name;
    LayoutField field;
};
const NamedField kFields[] = {
    { "{artist}", LayoutField::kArtist },
    { "{albumartist}", LayoutField::kAlbumArtist },
    { "{album}", LayoutField::kAlbum },
    { "{year}", LayoutField::kYear },
    { "{genre}", LayoutField::kGenre },
};

bool ParseLevel(const char* text, std::size_t length, LayoutField& field)
{
    for (const NamedField& named : kFields) {
        if (std::strlen(named.name) == length && std::strncmp(text, named.name, length) == 0) {
            field = named.field;
            return true;
        }
    }
    return false;
}

} // namespace

const char* AlbumArtistOf(const TagFields& tags)
{
    if (tags.albumArtist[0] != '\0')
        return tags.albumArtist;
    return tags.compilation ? "Various Artists" : tags.artist;
}

bool ParseLayout(const char* text, FolderLayout& layout)
{
    FolderLayout parsed;
    parsed.levels = 0;
    for (const char* level = text;; ) {
        const char* end = std::strchr(level, '/');
        std::size_t length = end ? static_cast<std::size_t>(end - level) : std::strlen(level);
        if (parsed.levels == kMostLevels || !ParseLevel(level, length, parsed.fields[parsed.levels]))
            return false;
        ++parsed.levels;
        if (!end)
            break;
        level = end + 1;
    }
    layout = parsed;
    return true;
}

const char* LevelText(const TagFields& tags, LayoutField field, bool albumArtist)
{
    switch (field) {
    case LayoutField::kArtist: return albumArtist ? AlbumArtistOf(tags) : tags.artist;
    case LayoutField::kAlbumArtist: return AlbumArtistOf(tags);
    case LayoutField::kAlbum: return tags.album;
    case LayoutField::kYear: return tags.year;
    case LayoutField::kGenre: return tags.genre;
    }
    return "";
}

bool LayoutFolder(const TagFields& tags, const FolderLayout& layout, bool albumArtist,
                  char* folder, std::size_t size)
{
    std::memset(folder, 0, size);
    for (int level = 0; level < layout.levels; ++level) {
        // The platform's bytes first, so the rule and its cut see the name
        // as the file system will.
        char native[kPathTextSize];
        char name[kFolderNameLimit + 1];
        if (!NativeFolderName(LevelText(tags, layout.fields[level], albumArtist), native, sizeof native))
            return false;
        ArtistFolderName(native, name, sizeof name);
        if (name[0] == '\0')
            continue;
        if ((folder[0] != '\0' && !AppendSeparator(folder, size)) || !AppendText(folder, size, name))
            return false;
    }
    return true;
}
