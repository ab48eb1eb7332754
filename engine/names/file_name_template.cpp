/*
 * Makes a file name from tags in two steps: ParseFileNameTemplate checks and stores the template,
 * then TemplateFileName fills it for a file, both by treating it as a single layout level.
 */
#include "file_name_template.h"

#include <cstring>

#include "artist_folder.h"

namespace {

// The shortest room ArtistFolderName takes, so that a marked device word fits.
constexpr std::size_t kShortestNameRoom = 7;

} // namespace

bool ParseFileNameTemplate(const char* text, FileNameTemplate& name, std::string* problem)
{
    // ParseLayout would read a '/' as a second level.
    if (std::strchr(text, '/') || text[0] == '\0') {
        if (problem)
            *problem = text[0] == '\0' ? "an empty name" : "a '/' (a file name is one level)";
        return false;
    }
    FolderLayout level;
    if (!ParseLayout(text, level, problem))
        return false;
    // ParseLayout has matched every '{' to a known field, so finding one is enough.
    if (!std::strchr(level.level[0], '{')) {
        if (problem)
            *problem = "no field (every file would take that one name)";
        return false;
    }
    std::strcpy(name.text, level.level[0]);
    return true;
}

bool TemplateFileName(const TagFields& tags, const FileNameTemplate& name, bool albumArtist,
                      const char* fileName, std::string& made)
{
    if (name.text[0] == '\0')
        return false;
    bool fieldEmpty = false;
    const std::string text = LevelText(tags, name.text, albumArtist, &fieldEmpty);
    if (fieldEmpty)
        return false;
    const char* dot = std::strrchr(fileName, '.');
    const std::string extension = dot && dot != fileName ? dot : "";
    // LevelName must get at least 7 bytes of room, so an extension of 250 bytes or more is
    // refused.
    if (extension.size() + kShortestNameRoom > kFolderNameLimit + 1)
        return false;
    char base[kFolderNameLimit + 1];
    // For ".mp3" the room is 252 bytes with the terminator: 251 of name and 4 of extension make
    // 255.
    if (!LevelName(text, base, kFolderNameLimit + 1 - extension.size()) || base[0] == '\0')
        return false;
    made = base + extension;
    return true;
}
