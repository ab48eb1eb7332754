/*
 * Turns the bytes of a playlist into the bytes it needs once its files, or the playlist itself,
 * have moved, and recognises a playlist that has already been through that. Rewriting splits the
 * bytes into lines, finds the entry in each, resolves it to a normal absolute path, asks the
 * caller's placeOf where that file is now and spells the answer in the entry's own style. Checking
 * splits both playlists the same way and compares them line by line. Nothing here opens a file:
 * what is on disk is known only through the two callbacks.
 */
#include "playlist_text.h"

#include <cstring>
#include <vector>

#include "json_text.h"

namespace {

const char kCannotWrite[] = "an entry's new place cannot be written in the playlist's encoding";

// ASCII only and independent of the locale, so bytes of Latin-1 or UTF-8 names pass through
// unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `prefix` must already be lower case, since only the text is folded. `at` must not lie beyond the
// end of `text`, or the unsigned subtraction wraps.
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix)
{
    std::size_t length = std::strlen(prefix);
    if (text.size() - at < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (Lower(text[at + i]) != prefix[i])
            return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "scheme://" at the start: a URL that no path rule may touch.
bool HasScheme(const std::string& text)
{
    if (text.empty() || !IsLetter(text[0]))
        return false;
    std::size_t at = 1;
    while (at < text.size() && (IsLetter(text[at]) || IsDigit(text[at]) || text[at] == '+'
                                || text[at] == '-' || text[at] == '.'))
        ++at;
    return text.compare(at, 3, "://") == 0;
}

// Gives -1 for a character that is no hex digit.
int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    c = Lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// False for a '%' without two hex digits after it, and for %00, since no path can hold a zero
// byte. `bytes` may then hold a partly decoded path, so callers must check the result. "%C3" gives
// 12 * 16 + 3 = 195.
bool PercentDecode(const std::string& text, std::string& bytes)
{
    bytes.clear();
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            bytes += text[at];
            continue;
        }
        int high = at + 2 < text.size() ? HexValue(text[at + 1]) : -1;
        int low = high >= 0 ? HexValue(text[at + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0))
            return false;
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return true;
}

// Every byte but the unreserved ones and '/' escaped, so any name fits a URL.
std::string PercentEncode(const std::string& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        unsigned char byte = static_cast<unsigned char>(c);
        // The cast above keeps the shifts below in range for bytes over 127, which a signed char
        // would make negative.
        if (IsLetter(c) || IsDigit(c) || std::strchr("-._~/", c) != nullptr) {
            text += c;
        } else {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    return text;
}

// kOther is also what a malformed or remote file URL becomes, so such an entry stays as it was
// written.
enum class EntryKind { kRelative, kAbsolute, kFileUrl, kOther };

// An entry's kind and, for a file, the path it names as written (a URL's
// decoded) and what comes before that path in a URL ("file://localhost").
struct Entry {
    EntryKind kind = EntryKind::kOther;
    std::string path;
    std::string urlPrefix;
};

Entry ReadEntry(const std::string& text)
{
    Entry entry;
    if (StartsWithNoCase(text, 0, "file:")) {
        std::size_t at = 5;
        if (text.compare(at, 2, "//") == 0) {
            std::size_t slash = text.find('/', at + 2);
            std::string host = text.substr(at + 2, slash == std::string::npos ? std::string::npos
                                                                                : slash - at - 2);
            // The added '/' makes the prefix test an exact match: "localhost" passes in any case,
            // "localhost2" does not.
            if (slash == std::string::npos || !(host.empty() || StartsWithNoCase(host + "/", 0, "localhost/")))
                return entry;
            at = slash;
        }
        // The kind is set only after the whole path has decoded; until then the entry counts as
        // kOther and its path is not used.
        if (text.compare(at, 1, "/") == 0 && PercentDecode(text.substr(at), entry.path)) {
            entry.kind = EntryKind::kFileUrl;
            entry.urlPrefix = text.substr(0, at);
        }
        return entry;
    }
    if (HasScheme(text))
        return entry;
    entry.kind = text[0] == '/' ? EntryKind::kAbsolute : EntryKind::kRelative;
    entry.path = text;
    return entry;
}

// Whether a path can stand as an entry of a playlist of `format`: on a line
// of its own, and in .m3u8 in UTF-8.
bool Writable(const std::string& path, PlaylistFormat format)
{
    if (path.find_first_of("\r\n") != std::string::npos)
        return false;
    return format != PlaylistFormat::kM3u8 || IsStrictUtf8(path);
}

// What one RewritePlaylist call carries from line to line. The folders are references to the
// caller's strings, so it must not outlive that call.
struct Rewriter {
    PlaylistFormat format;
    const std::string& oldFolder;
    const std::string& newFolder;
    PlaceOfFile placeOf;
    void* context;
    PlaylistRewrite result;
};

// The entry's new text; `text` itself when it stays.
std::string RewriteEntry(Rewriter& rewriter, const std::string& text)
{
    Entry entry = ReadEntry(text);
    if (entry.kind == EntryKind::kOther)
        return text;
    // Both paths are compared as text below, so `before` is made normal here and placeOf has to
    // answer with a normal path as well.
    std::string before = NormalPath(entry.kind == EntryKind::kRelative ? rewriter.oldFolder + entry.path
                                                                       : entry.path);
    std::string now;
    if (!rewriter.placeOf(rewriter.context, before, now))
        return text;
    bool moved = now != before;
    // A file that stayed put still needs a new entry when the entry is relative and the playlist
    // changed folder. Absolute paths and URLs do not depend on where the playlist lies.
    if (!moved && (entry.kind != EntryKind::kRelative || rewriter.oldFolder == rewriter.newFolder))
        return text;
    // Only a moved file gets this far with a URL. The escaped path is plain ASCII without line
    // breaks, so it needs no Writable check.
    if (entry.kind == EntryKind::kFileUrl) {
        ++rewriter.result.entries;
        return entry.urlPrefix + PercentEncode(now);
    }
    std::string written = entry.kind == EntryKind::kAbsolute ? now : RelativePath(rewriter.newFolder, now);
    // A relative entry that would read as a comment or a URL is spelled
    // from the playlist's own folder.
    if (entry.kind == EntryKind::kRelative && rewriter.format != PlaylistFormat::kPls
        && (written[0] == '#' || HasScheme(written)))
        written = "./" + written;
    // Common when a playlist and its music move together: "01.mp3" beside the list is still
    // "01.mp3", and is not counted as a change.
    if (written == text)
        return text;
    // The failure is only noted here and the remaining lines are still processed; RewritePlaylist
    // then drops the whole result.
    if (!Writable(written, rewriter.format))
        rewriter.result.failure = kCannotWrite;
    ++rewriter.result.entries;
    return written;
}

// The length of a .pls line's "FileN=" key, 0 for any other line.
std::size_t PlsEntryKey(const std::string& line)
{
    if (!StartsWithNoCase(line, 0, "file"))
        return 0;
    std::size_t at = 4;
    while (at < line.size() && IsDigit(line[at]))
        ++at;
    // At least one digit is required: "File12=a.mp3" stops at offset 6 and gives 7, while
    // "File=a.mp3" gives 0.
    return at > 4 && at < line.size() && line[at] == '=' ? at + 1 : 0;
}

std::string RewriteLine(Rewriter& rewriter, const std::string& line)
{
    if (rewriter.format == PlaylistFormat::kPls) {
        std::size_t key = PlsEntryKey(line);
        if (key == 0 || key == line.size())
            return line;
        return line.substr(0, key) + RewriteEntry(rewriter, line.substr(key));
    }
    if (line.empty() || line[0] == '#')
        return line;
    return RewriteEntry(rewriter, line);
}

// A playlist's lines, each without its line end ("\n" or "\r\n", kept
// apart), after a byte order mark, which `mark` receives.
struct Line {
    std::string text;
    std::string end;
};

// Joining the mark and each text with its end gives back the exact input. "a\r\nb" yields "a" with
// "\r\n" and "b" with an empty end; empty input yields no lines.
std::vector<Line> LinesOf(const std::string& bytes, std::string& mark)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    mark.clear();
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        mark = bytes.substr(0, 3);
        at = 3;
    }
    while (at < bytes.size()) {
        std::size_t newline = bytes.find('\n', at);
        std::size_t end = newline == std::string::npos ? bytes.size() : newline;
        std::size_t lineEnd = newline == std::string::npos ? bytes.size() : newline + 1;
        // `lineEnd` was fixed before this step back, so the '\r' goes into the line's end and
        // never into a file name.
        if (end > at && bytes[end - 1] == '\r')
            --end;
        lines.push_back({ bytes.substr(at, end - at), bytes.substr(end, lineEnd - end) });
        at = lineEnd;
    }
    return lines;
}

// The entry text of a line, and where it starts; npos for a line that holds
// none (a comment, an empty line, a .pls line other than FileN=).
std::size_t EntryStart(const std::string& line, PlaylistFormat format)
{
    if (format == PlaylistFormat::kPls) {
        std::size_t key = PlsEntryKey(line);
        return key == 0 || key == line.size() ? std::string::npos : key;
    }
    return line.empty() || line[0] == '#' ? std::string::npos : 0;
}

// The file an entry of a playlist in `folder` leads to, as an absolute
// normal path; empty for an entry that is no file's (a stream URL).
std::string PathOfEntry(const std::string& text, const std::string& folder)
{
    Entry entry = ReadEntry(text);
    if (entry.kind == EntryKind::kOther)
        return std::string();
    return NormalPath(entry.kind == EntryKind::kRelative ? folder + entry.path : entry.path);
}

} // namespace

// `format` is set only when the result is true. A '/' after the last dot means the dot belongs to
// a folder's name, as in "/a.m3u/list".
bool PlaylistFormatOf(const std::string& path, PlaylistFormat& format)
{
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension;
    for (std::size_t at = dot + 1; at < path.size(); ++at)
        extension += Lower(path[at]);
    if (extension == "m3u")
        format = PlaylistFormat::kM3u;
    else if (extension == "m3u8")
        format = PlaylistFormat::kM3u8;
    else if (extension == "pls")
        format = PlaylistFormat::kPls;
    else
        return false;
    return true;
}

// A ".." at the root is dropped, and so is a trailing '/'. "/in/a/../b//x.mp3" becomes
// "/in/b/x.mp3".
std::string NormalPath(const std::string& path)
{
    std::vector<std::string> levels;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string level = path.substr(at, slash - at);
        if (level == "..") {
            if (!levels.empty())
                levels.pop_back();
        } else if (!level.empty() && level != ".") {
            levels.push_back(level);
        }
        at = slash + 1;
    }
    std::string normal;
    for (const std::string& level : levels)
        normal += "/" + level;
    return normal.empty() ? "/" : normal;
}

// From "/music/a/" to "/music/b/x.mp3" the shared part is "/music/", 7 bytes; the one level left
// in the folder gives one "../", so the result is "../b/x.mp3".
std::string RelativePath(const std::string& from, const std::string& to)
{
    std::string folder = from.size() > 1 && from.back() == '/' ? from : from + "/";
    if (folder == "//")
        folder = "/";
    // The longest run of whole levels both begin with.
    std::size_t common = 0;
    // `common` advances only at a '/', so "/music/ab/" and "/music/abc/x" share "/music/" and not
    // part of a name.
    for (std::size_t at = 0; at < folder.size() && at < to.size() && folder[at] == to[at]; ++at)
        if (folder[at] == '/')
            common = at + 1;
    std::string climb;
    for (std::size_t at = common; at < folder.size(); ++at)
        if (folder[at] == '/')
            climb += "../";
    return climb + to.substr(common);
}

PlaylistRewrite RewritePlaylist(const std::string& bytes, PlaylistFormat format,
                                const std::string& oldFolder, const std::string& newFolder,
                                PlaceOfFile placeOf, void* context)
{
    Rewriter rewriter = { format, oldFolder, newFolder, placeOf, context, PlaylistRewrite() };
    std::string& out = rewriter.result.bytes;
    // LinesOf runs once, before the first append, and puts the byte order mark into `out`, so the
    // output starts with the mark the input had.
    for (const Line& line : LinesOf(bytes, out))
        out += RewriteLine(rewriter, line.text) + line.end;
    // One entry that cannot be written voids the whole rewrite, so no caller gets bytes in which
    // only some entries are right.
    if (rewriter.result.failure)
        rewriter.result.bytes.clear();
    return rewriter.result;
}

bool IsRewriteOf(const std::string& source, const std::string& sourceFolder, const std::string& filed,
                 const std::string& filedFolder, PlaylistFormat format, SameFile sameFile, void* context)
{
    std::string sourceMark, filedMark;
    std::vector<Line> was = LinesOf(source, sourceMark), is = LinesOf(filed, filedMark);
    if (sourceMark != filedMark || was.size() != is.size())
        return false;
    for (std::size_t at = 0; at < was.size(); ++at) {
        const Line& before = was[at];
        const Line& after = is[at];
        if (before.end != after.end)
            return false;
        // Identical lines pass without asking sameFile. Comments and stream URLs can pass only
        // here, as they lead to no path.
        if (before.text == after.text)
            continue;
        std::size_t start = EntryStart(before.text, format);
        // Whatever stands before the entry must match byte for byte, so a .pls line may change its
        // value but not its "FileN=" key.
        if (start == std::string::npos || EntryStart(after.text, format) != start
            || before.text.compare(0, start, after.text, 0, start) != 0)
            return false;
        std::string led = PathOfEntry(before.text.substr(start), sourceFolder);
        std::string leads = PathOfEntry(after.text.substr(start), filedFolder);
        if (led.empty() || leads.empty() || !sameFile(context, led, leads))
            return false;
    }
    return true;
}
