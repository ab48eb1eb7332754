/*
 * Turns a layout template and a file's tags into a relative folder path. ParseLayout checks the
 * template first, and the later steps rely on its braces being paired and its levels fitting their
 * buffers. LayoutFolder then takes the levels in order: LevelText fills in the fields and tidies
 * what empty ones leave, LevelName turns the text into a folder name, and the names that are not
 * empty are joined. The tidying works on the template's text while it is still apart from the
 * tags' text, so the pieces are joined only afterwards.
 */
#include "folder_layout.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "artist_folder.h"
#include "path_text.h"
#include "platform.h"

const LayoutFieldName kLayoutFields[] = {
    { "{artist}", LayoutField::kArtist, "the artist (see --album-artist)" },
    { "{albumartist}", LayoutField::kAlbumArtist, "the album artist, or else the artist" },
    { "{album}", LayoutField::kAlbum, "the album" },
    { "{year}", LayoutField::kYear, "the year" },
    { "{genre}", LayoutField::kGenre, "one genre, by its name" },
    { "{disc}", LayoutField::kDisc, "'Disc 2' for an album of several discs" },
    { "{track}", LayoutField::kTrack, "the track number in two digits: '07'" },
    { "{title}", LayoutField::kTitle, "the title" },
};
const std::size_t kLayoutFieldCount = sizeof kLayoutFields / sizeof kLayoutFields[0];

namespace {

// The field whose name, braces and all, is the `length` bytes at `text`.
const LayoutFieldName* FindField(const char* text, std::size_t length)
{
    for (const LayoutFieldName& named : kLayoutFields) {
        if (std::strlen(named.name) == length && std::strncmp(text, named.name, length) == 0)
            return &named;
    }
    return nullptr;
}

std::string FieldNames()
{
    std::string names;
    for (const LayoutFieldName& named : kLayoutFields)
        names += (names.empty() ? "" : " ") + std::string(named.name);
    return names;
}

// Returns false in every case, so a check can report and fail in one statement; `problem` may be
// null.
bool Refuse(std::string* problem, const std::string& why)
{
    if (problem)
        *problem = why;
    return false;
}

// Checks one level's template, the `length` bytes at `level`.
bool CheckLevel(const char* level, std::size_t length, std::string* problem)
{
    if (length == 0)
        return Refuse(problem, "an empty level");
    // The limit leaves room for the terminator: 127 bytes pass, 128 do not. ParseLayout copies the
    // level without a further check.
    if (length >= kLevelTextSize)
        return Refuse(problem, "a level longer than " + std::to_string(kLevelTextSize - 1) + " bytes");
    for (std::size_t at = 0; at < length; ++at) {
        if (level[at] == '}')
            return Refuse(problem, "a '}' without its '{'");
        if (level[at] != '{')
            continue;
        // The scan also stops at a second '{', so "{year{album}" is refused as an unclosed brace
        // and not as an unknown field.
        std::size_t end = at + 1;
        while (end < length && level[end] != '}' && level[end] != '{')
            ++end;
        if (end == length || level[end] == '{')
            return Refuse(problem, "a '{' without its '}'");
        if (!FindField(level + at, end + 1 - at))
            return Refuse(problem, "no field " + std::string(level + at, end + 1 - at)
                                   + " (the fields: " + FieldNames() + ")");
        // Continues from the closing brace, which the loop's own step then passes; otherwise it
        // would be taken for a stray '}'.
        at = end;
    }
    return true;
}

// A level's template cut into text and fields, the fields' texts filled in.
struct LevelPiece {
    // Tells tag text from template text: TidyAround edits only neighbours where this is false.
    bool field;
    bool empty;          // a field without text
    std::string text;
};

// Splits a level in order: "{year} - {album}" gives a field, the text " - " and a field. Text runs
// up to the next '{', so two text pieces never stand side by side.
std::vector<LevelPiece> PiecesOf(const TagFields& tags, const char* level, bool albumArtist)
{
    std::vector<LevelPiece> pieces;
    for (const char* at = level; *at; ) {
        const char* close = *at == '{' ? std::strchr(at, '}') : nullptr;
        if (close) {
            const LayoutFieldName* named = FindField(at, static_cast<std::size_t>(close + 1 - at));
            std::string text = named ? FieldText(tags, named->field, albumArtist) : std::string();
            pieces.push_back({ true, text.empty(), text });
            at = close + 1;
            continue;
        }
        // In a template ParseLayout took, `at` is not on a '{' here, so the piece holds at least
        // one byte and the loop moves on.
        const char* next = std::strchr(at, '{');
        std::size_t length = next ? static_cast<std::size_t>(next - at) : std::strlen(at);
        pieces.push_back({ false, false, std::string(at, length) });
        at += length;
    }
    return pieces;
}

// The separators an empty field may leave behind, longest first.
const char* const kSeparators[] = { " - ", ", ", " " };

// The size check comes first because the subtraction would wrap around for a text shorter than
// `end`.
bool EndsWith(const std::string& text, const char* end)
{
    std::size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

bool StartsWith(const std::string& text, const char* start)
{
    return text.compare(0, std::strlen(start), start) == 0;
}

// Around an empty field at `index`: the bracket pair that holds only it,
// then a separator it leaves behind.
void TidyAround(std::vector<LevelPiece>& pieces, std::size_t index)
{
    // Needs template text on both sides. An empty field at either end of the level is left to
    // TrimSeparators, and one beside another field has no separator to share.
    if (index == 0 || index + 1 == pieces.size() || pieces[index - 1].field || pieces[index + 1].field)
        return;
    std::string& before = pieces[index - 1].text;
    std::string& after = pieces[index + 1].text;
    for (const char* pair : { "()", "[]" }) {
        // With "{album} ({year}) {title}" and no year, " (" and ") " each become a single space,
        // which the separator step below then reduces to one.
        if (!before.empty() && before.back() == pair[0] && !after.empty() && after.front() == pair[1]) {
            before.pop_back();
            after.erase(0, 1);
        }
    }
    // A separator the empty field leaves doubled, or against a bracket of
    // the text ("(live {year})"), goes.
    const bool closes = !after.empty() && (after.front() == ')' || after.front() == ']');
    const bool opens = !before.empty() && (before.back() == '(' || before.back() == '[');
    for (const char* separator : kSeparators) {
        const std::size_t length = std::strlen(separator);
        // In "{artist} - {year} - {title}" without a year, the first " - " goes and the second
        // stays. Trying the longest separator first matters: a lone space would match the end of "
        // - " and leave " -" behind.
        if (EndsWith(before, separator) && (closes || StartsWith(after, separator))) {
            before.erase(before.size() - length);
            break;
        }
        if (opens && StartsWith(after, separator)) {
            after.erase(0, length);
            break;
        }
    }
}

// Separators at either end of `text`, as often as they are there.
void TrimSeparators(std::string& text)
{
    // Repeats until a pass cuts nothing, as one cut can expose another: "  - Live" loses a space
    // in the first pass and " - " in the second.
    for (bool cut = true; cut; ) {
        cut = false;
        for (const char* separator : kSeparators) {
            const std::size_t length = std::strlen(separator);
            if (StartsWith(text, separator)) {
                text.erase(0, length);
                cut = true;
            }
            if (EndsWith(text, separator)) {
                text.erase(text.size() - length);
                cut = true;
            }
        }
    }
}

} // namespace

// The result points into `tags` or at a literal, so it must not be used after `tags` is gone.
const char* AlbumArtistOf(const TagFields& tags)
{
    if (tags.albumArtist[0] != '\0')
        return tags.albumArtist;
    return tags.compilation ? "Various Artists" : tags.artist;
}

bool ParseLayout(const char* text, FolderLayout& layout, std::string* problem)
{
    // Built in a local copy, so a refused text leaves the caller's `layout` as it was.
    FolderLayout parsed;
    parsed.levels = 0;
    for (const char* level = text;; ) {
        const char* end = std::strchr(level, '/');
        std::size_t length = end ? static_cast<std::size_t>(end - level) : std::strlen(level);
        // Tested before the level is stored, so a ninth level never reaches the array. A text
        // ending in '/' comes round once more with length 0, and CheckLevel refuses it.
        if (parsed.levels == kMostLevels)
            return Refuse(problem, "more than " + std::to_string(kMostLevels) + " levels");
        if (!CheckLevel(level, length, problem))
            return false;
        std::memcpy(parsed.level[parsed.levels], level, length);
        parsed.level[parsed.levels][length] = '\0';
        ++parsed.levels;
        if (!end)
            break;
        level = end + 1;
    }
    layout = parsed;
    return true;
}

bool LayoutNames(const FolderLayout& layout, LayoutField field)
{
    for (const LayoutFieldName& named : kLayoutFields) {
        if (named.field != field)
            continue;
        for (int level = 0; level < layout.levels; ++level) {
            // The braces are part of the search, so "{artist}" is not found inside
            // "{albumartist}".
            if (std::strstr(layout.level[level], named.name))
                return true;
        }
    }
    return false;
}

std::string FieldText(const TagFields& tags, LayoutField field, bool albumArtist)
{
    // Holds the longest result exactly: "Disc 2147483647" is 15 characters and the terminator.
    char number[16] = "";
    switch (field) {
    case LayoutField::kArtist: return albumArtist ? AlbumArtistOf(tags) : tags.artist;
    case LayoutField::kAlbumArtist: return AlbumArtistOf(tags);
    case LayoutField::kAlbum: return tags.album;
    case LayoutField::kYear: return tags.year;
    case LayoutField::kGenre: return tags.genre;
    case LayoutField::kTitle: return tags.title;
    case LayoutField::kDisc:
        // Disc 1 of 2 gives "Disc 1", and disc 2 without a total gives "Disc 2"; disc 1 of 1, or
        // without a total, gives nothing.
        if (tags.disc > 0 && (tags.discTotal > 1 || (tags.discTotal == 0 && tags.disc > 1)))
            std::snprintf(number, sizeof number, "Disc %d", tags.disc);
        return number;
    case LayoutField::kTrack:
        if (tags.track > 0)
            std::snprintf(number, sizeof number, "%02d", tags.track);
        return number;
    }
    return "";
}

std::string LevelText(const TagFields& tags, const char* level, bool albumArtist, bool* fieldEmpty)
{
    std::vector<LevelPiece> pieces = PiecesOf(tags, level, albumArtist);
    bool anyEmpty = false;
    // Goes left to right on pieces already edited, so neighbouring gaps close one by one:
    // "{artist} - {year} - {disc} - {title}" with neither year nor disc ends with a single " - ".
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (pieces[index].empty) {
            anyEmpty = true;
            TidyAround(pieces, index);
        }
    }
    std::string text;
    for (const LevelPiece& piece : pieces)
        text += piece.text;
    // Only what an empty field left: a level of text alone stays as written.
    if (anyEmpty)
        TrimSeparators(text);
    if (fieldEmpty)
        *fieldEmpty = anyEmpty;
    return text;
}

bool LevelName(const std::string& text, char* name, std::size_t size)
{
    // The platform's bytes first, so the rule and its cut see the name as
    // the file system will.
    char native[kPathTextSize];
    if (!NativeFolderName(text.c_str(), native, sizeof native))
        return false;
    ArtistFolderName(native, name, size);
    return true;
}

bool LayoutFolder(const TagFields& tags, const FolderLayout& layout, bool albumArtist,
                  char* folder, std::size_t size)
{
    // AppendText looks for the terminator, so the buffer has to start as an empty string.
    std::memset(folder, 0, size);
    for (int level = 0; level < layout.levels; ++level) {
        char name[kFolderNameLimit + 1];
        if (!LevelName(LevelText(tags, layout.level[level], albumArtist), name, sizeof name))
            return false;
        // Skipped before a separator is added, so an empty level leaves no doubled or trailing
        // one.
        if (name[0] == '\0')
            continue;
        // On failure `folder` may already hold the earlier levels, so it is usable only when the
        // result is true.
        if ((folder[0] != '\0' && !AppendSeparator(folder, size)) || !AppendText(folder, size, name))
            return false;
    }
    return true;
}
