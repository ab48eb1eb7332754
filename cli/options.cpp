/*
 * Turns argv into an Options value or a one-line usage error, and builds the help text.
 * ParseOptions runs getopt_long over the option tables and hands each code to TakeOption, which
 * sets a field and remembers in sortOnly the first option that an undo does not take. Rules that
 * span several options wait in CheckCombinations until the loop is over, so the order of arguments
 * does not matter to them; CheckFolders then assigns the two folders. The parser works through
 * getopt's global variables (optind, optopt, optarg), so two threads must not parse at once.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "music_files.h"

namespace {

// Codes of the options that have no short form.
enum LongOnly {
    // Starting at 256 keeps these codes above every character value, so none can be mistaken for a
    // short option such as 'm' (109). RefusedOption tests `optopt >= kOptLog`, so kOptLog has to
    // stay the lowest.
    kOptLog = 256,
    kOptUndo,
    kOptJson,
    kOptTags,
    kOptAlbumArtist,
    kOptKeepBoth,
    kOptReplace,
    kOptAudioOnly,
    kOptJobs,
    kOptLayout,
    kOptRename,
    kOptCompanions,
    kOptIncludeJunk,
    kOptExclude,
};

// A leading ':' makes getopt_long tell a missing value (':') from an
// unknown option ('?'); it prints nothing itself.
const char kShortOptions[] = ":mnvqhV";

// A null third member makes getopt_long return the fourth, which is the code TakeOption switches
// on. A new option needs a row here and a case there, and one without a letter needs a LongOnly
// code too. The row of nulls ends the table for getopt_long and for the loop in OptionName.
const struct option kLongOptions[] = {
    { "move", no_argument, nullptr, 'm' },
    { "dry-run", no_argument, nullptr, 'n' },
    { "verbose", no_argument, nullptr, 'v' },
    { "quiet", no_argument, nullptr, 'q' },
    { "help", no_argument, nullptr, 'h' },
    { "version", no_argument, nullptr, 'V' },
    { "log", required_argument, nullptr, kOptLog },
    { "undo", required_argument, nullptr, kOptUndo },
    { "json", no_argument, nullptr, kOptJson },
    { "tags", required_argument, nullptr, kOptTags },
    { "album-artist", no_argument, nullptr, kOptAlbumArtist },
    { "keep-both", no_argument, nullptr, kOptKeepBoth },
    { "replace", no_argument, nullptr, kOptReplace },
    { "audio-only", no_argument, nullptr, kOptAudioOnly },
    { "include-junk", no_argument, nullptr, kOptIncludeJunk },
    { "exclude", required_argument, nullptr, kOptExclude },
    { "jobs", required_argument, nullptr, kOptJobs },
    { "layout", required_argument, nullptr, kOptLayout },
    { "rename", required_argument, nullptr, kOptRename },
    { "companions", no_argument, nullptr, kOptCompanions },
    { nullptr, 0, nullptr, 0 },
};

// "--move" or "-m" for the option with code `code`, as the user would write it.
std::string OptionName(int code)
{
    for (const struct option* entry = kLongOptions; entry->name; ++entry) {
        if (entry->val == code)
            return std::string("--") + entry->name;
    }
    return std::string("-") + static_cast<char>(code);
}

// The option a rejected argument names: the text up to any '='.
std::string ArgumentName(const char* argument)
{
    const char* equals = std::strchr(argument, '=');
    return equals ? std::string(argument, equals) : std::string(argument);
}

// Accepts plain decimal digits from 1 to kMostJobs and writes `jobs` only on success.
bool ParseJobs(const char* text, int& jobs)
{
    // strtol would skip leading spaces and take a sign, so ' 4' and '+4' are turned away here. An
    // empty value fails too, since its first character is the terminating zero.
    if (text[0] < '0' || text[0] > '9')
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // `end` stops at the first character that is not a digit: '8x' leaves it on 'x' and is
    // refused. Zero is refused because Options::jobs uses 0 for the default number of workers.
    // With kMostJobs at 64, '64' passes and '65' does not.
    if (errno != 0 || *end != '\0' || value < 1 || value > kMostJobs)
        return false;
    jobs = static_cast<int>(value);
    return true;
}

// The match is exact and case-sensitive, so 'ID3v1' is refused, and `tags` then keeps its earlier
// value.
bool ParseTags(const char* text, TagSource& tags)
{
    if (std::strcmp(text, "all") == 0)
        tags = TagSource::kAll;
    else if (std::strcmp(text, "id3v1") == 0)
        tags = TagSource::kId3v1;
    else
        return false;
    return true;
}

// Takes one option with its value; false with `error` for a bad value.
// `sortOnly` keeps the first option given that only a sort job takes.
bool TakeOption(int code, const char* value, Options& options, std::string& sortOnly,
                std::string& error)
{
    // How a case ends matters: `return true` marks an option that an undo takes as well, or that
    // asks for help or the version, while `break` goes on to the lines below the switch that
    // record a sort-only option. A new case must pick the right one, or CheckCombinations will let
    // it pass with --undo or refuse it wrongly.
    switch (code) {
    case 'm': options.moveFiles = true; break;
    case 'n': options.dryRun = true; return true;
    case 'v': options.verbose = true; return true;
    case 'q': options.quiet = true; return true;
    case 'h': options.showHelp = true; return true;
    case 'V': options.showVersion = true; return true;
    // The pointer from argv is kept as it is, so argv has to outlive `options`. When the option is
    // repeated, the last value wins.
    case kOptLog: options.logFile = value; return true;
    case kOptUndo: options.undoFile = value; return true;
    case kOptJson: options.json = true; return true;
    case kOptTags:
        if (!ParseTags(value, options.tags)) {
            error = std::string("option '--tags' takes 'all' or 'id3v1', not '") + value + "'";
            return false;
        }
        break;
    case kOptAlbumArtist: options.albumArtist = true; break;
    case kOptKeepBoth: options.keepBoth = true; break;
    case kOptReplace: options.replace = true; break;
    case kOptAudioOnly: options.audioOnly = true; break;
    case kOptIncludeJunk: options.includeJunk = true; break;
    // Unlike the other options with a value, a repeated --exclude adds to the earlier ones.
    case kOptExclude: options.exclude.push_back(value); break;
    case kOptLayout:
        if (!ParseLayout(value, options.layout, &error)) {
            error = "option '--layout': " + error + " in '" + value + "'";
            return false;
        }
        break;
    case kOptRename:
        if (!ParseFileNameTemplate(value, options.rename, &error)) {
            error = "option '--rename': " + error + " in '" + value + "'";
            return false;
        }
        break;
    case kOptCompanions: options.companions = true; break;
    case kOptJobs:
        if (!ParseJobs(value, options.jobs)) {
            error = std::string("option '--jobs' takes a number from 1 to ")
                  + std::to_string(kMostJobs) + ", not '" + value + "'";
            return false;
        }
        break;
    }
    // Reached by `break` alone. The first name is kept, so `--layout X --move --undo LOG` is
    // refused over '--layout'.
    if (sortOnly.empty())
        sortOnly = OptionName(code);
    return true;
}

// The message for what getopt_long refused: `result` is '?' or ':'. For an
// unknown long option optopt is 0; for a value given to a long option that
// takes none, it is that option's code.
std::string RefusedOption(int result, char** argv)
{
    if (result == ':')
        return "option '" + OptionName(optopt) + "' needs a value";
    // getopt_long has already stepped past the bad argument, so it sits at optind - 1.
    if (optopt == 0)
        return "unknown option '" + ArgumentName(argv[optind - 1]) + "'";
    // A refused option that is in the tables was given a value it does not take: `--move=x` leaves
    // 'm' in optopt, `--json=x` leaves kOptJson. The search starts after the leading ':' so that
    // `-:` is not taken for a known letter.
    bool known = optopt >= kOptLog || std::strchr(kShortOptions + 1, optopt) != nullptr;
    if (known)
        return "option '" + OptionName(optopt) + "' takes no value";
    return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
}

// Options that cannot be used together, checked once all are read.
bool CheckCombinations(const Options& options, const std::string& sortOnly, int folderCount,
                       std::string& error)
{
    if (options.json && (options.verbose || options.quiet)) {
        error = std::string("option '--json' cannot be used with '")
              + (options.verbose ? "--verbose" : "--quiet") + "'";
        return false;
    }
    if (options.verbose && options.quiet) {
        error = "options '--verbose' and '--quiet' cannot be used together";
        return false;
    }
    // A move never replaces a file, and keeping both never needs to.
    if (options.replace && (options.moveFiles || options.keepBoth)) {
        error = std::string("option '--replace' cannot be used with '")
              + (options.moveFiles ? "--move" : "--keep-both") + "'";
        return false;
    }
    // The other files are just what --audio-only leaves out.
    if (options.companions && options.audioOnly) {
        error = "options '--companions' and '--audio-only' cannot be used together";
        return false;
    }
    // sortOnly is non-empty when TakeOption met an option that belongs to a sort job alone.
    // --dry-run, --log and the output options do not set it, so an undo accepts them.
    if (options.undoFile && !sortOnly.empty()) {
        error = "option '" + sortOnly + "' cannot be used with '--undo'";
        return false;
    }
    // Has to come before CheckFolders, which returns early for an undo and would drop the extra
    // arguments without a word.
    if (options.undoFile && folderCount > 0) {
        error = "'--undo' takes no folders: the log names them";
        return false;
    }
    return true;
}

bool CheckFolders(char** folders, int folderCount, Options& options, std::string& error)
{
    // An empty argument is easily made by a quoted variable that is unset in a script. It still
    // counts as an argument, so the tests of the count below would not catch it.
    for (int i = 0; i < folderCount; ++i) {
        if (folders[i][0] == '\0') {
            error = "a folder argument is empty";
            return false;
        }
    }
    if (options.undoFile)
        return true;
    if (folderCount > 2) {
        error = std::string("one folder too many: '") + folders[2] + "'";
        return false;
    }
    if (folderCount < 2) {
        error = folderCount == 0 ? "the input and output folders are missing"
                                 : "the output folder is missing";
        return false;
    }
    options.input = folders[0];
    options.output = folders[1];
    return true;
}

} // namespace

// Fields are set but not reset to their defaults, so the caller passes a fresh Options. After a
// false return it may be partly filled and is not to be used.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    std::string sortOnly;
    opterr = 0;
    optind = 0;   // 0, not 1: glibc then starts afresh, so the parser can run again
    for (;;) {
        int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (code == -1)
            break;
        if (code == '?' || code == ':') {
            error = RefusedOption(code, argv);
            return false;
        }
        // optarg is null for an option without a value. TakeOption reads `value` just in the cases
        // whose table row says required_argument.
        if (!TakeOption(code, optarg, options, sortOnly, error))
            return false;
    }
    // getopt_long has moved every folder argument behind the options.
    char** folders = argv + optind;
    int folderCount = argc - optind;
    if (!CheckCombinations(options, sortOnly, folderCount, error))
        return false;
    // Combinations are checked before this, so `--help --json --quiet` is still a usage error,
    // while `--help` alone needs no folders.
    if (options.showHelp || options.showVersion)
        return true;
    return CheckFolders(folders, folderCount, options, error);
}

namespace {

// The extensions --audio-only takes, as lines of the help text.
// The fields of a layout, one a line, from the layout's own table.
std::string LayoutFieldLines()
{
    std::string lines;
    for (std::size_t i = 0; i < kLayoutFieldCount; ++i) {
        std::string line = std::string("                        ") + kLayoutFields[i].name;
        // The meaning starts after 39 characters, and a long name still gets one space: a line of
        // 30 characters is padded to 39, while one of 40 becomes 41.
        line.resize(std::max<std::size_t>(line.size() + 1, 39), ' ');
        lines += line + kLayoutFields[i].meaning + "\n";
    }
    return lines;
}

std::string MusicExtensionLines()
{
    std::string lines;
    std::string line = "                      ";
    for (std::size_t i = 0; i < kMusicExtensionCount; ++i) {
        std::string word = std::string(kMusicExtensions[i]) + (i + 1 < kMusicExtensionCount ? "," : "");
        // The 1 is the space put before each word. A line of 70 characters takes a word of 7,
        // which makes 78, but a word of 8 starts a new line.
        if (line.size() + word.size() + 1 > 78) {
            lines += line + "\n";
            line = "                      ";
        }
        line += " " + word;
    }
    // The loop stores a line only when the next word does not fit, so the last line is added here.
    return lines + line + "\n";
}

} // namespace

const char* UsageText()
{
    // Built at the first call and kept for the life of the program, so the returned pointer stays
    // valid. The field and extension lines follow their tables, but limits such as '1 to 64' are
    // typed by hand and have to be kept in step with kMostJobs.
    static const std::string text = std::string(
        "Usage: vellorin-sort [OPTION]... INPUT OUTPUT\n"
        "       vellorin-sort --undo LOG [-n] [-v | -q | --json] [--log FILE]\n"
        "\n"
        "Files every file below the folder INPUT into a folder named after its\n"
        "artist directly below the folder OUTPUT. A file without an artist goes\n"
        "into OUTPUT itself. OUTPUT is created when missing. Files are copied\n"
        "unless --move is given; a move never replaces a file, and a copy never\n"
        "leaves a half-written file under a real name. Playlists (.m3u, .m3u8\n"
        "and .pls) the job files, and in a move those left below INPUT, are\n"
        "rewritten so that their entries lead where their files went.\n"
        "\n"
        "  -m, --move          move the files instead of copying them\n"
        "  -n, --dry-run       print where each file would go; create, copy and\n"
        "                      move nothing\n"
        "  -v, --verbose       print a line for each file as it is filed or left\n"
        "  -q, --quiet         print no summary when every file was filed\n"
        "      --json          print the summary as one JSON object, and no\n"
        "                      progress line\n"
        "      --log FILE      append a record of the job to FILE (JSON Lines),\n"
        "                      which --undo can take back\n"
        "      --undo LOG      take back the job that LOG records: moved files go\n"
        "                      back, copies are removed; what changed since is left\n"
        "      --tags=WHICH    read the artist from 'all' tags (the default) or\n"
        "                      from the 'id3v1' tag alone\n"
        "      --album-artist  use the album artist where a tag has one, and\n"
        "                      'Various Artists' for a compilation without one\n"
        "                      (flagged, or a folder of one album, no album\n"
        "                      artist, three or more track artists)\n"
                "      --layout TEMPLATE  the folder levels below OUTPUT, separated by '/';\n"
        "                      each is text with fields in it ('{year} - {album}');\n"
        "                      an empty field takes brackets around it alone and\n"
        "                      a separator it leaves at an end with it; an empty\n"
        "                      level is left out; default '{artist}'. Fields:\n")
        + LayoutFieldLines() + std::string(
        "      --rename TEMPLATE  name each music file from its tags, one level of\n"
        "                      the same fields ('{track} - {title}'), its extension\n"
        "                      kept; a file with an empty field keeps its name, as\n"
        "                      do the other files\n"
        "      --companions    file the other files of an album (covers, cue sheets,\n"
        "                      logs; those of its disc folders CD1, Disc 2 and of\n"
        "                      Scans, Artwork, Covers, Booklet or Art inside it)\n"
        "                      with its music, when that all goes to one album\n"
        "                      folder\n"
        "      --keep-both     give a file whose name is taken 'name (2).ext'\n"
        "      --replace       let a copy replace a different file from before the\n"
        "                      job under its name, keeping that file in\n"
        "                      OUTPUT/.vellorin-replaced/JOB-ID/ (the summary names\n"
        "                      each one; --undo puts it back)\n"
        "      --exclude GLOB  leave out what GLOB matches: a path below the input,\n"
        "                      or a name (repeatable; a folder matched is not entered)\n"
        "      --include-junk  file what is left out as junk (._ files, .DS_Store,\n"
        "                      Thumbs.db, desktop.ini, trash and index folders)\n"
        "      --audio-only    take only files with a music extension:\n")
        + MusicExtensionLines() + std::string(
        "      --jobs N        file with N workers (1 to 64; by default one a\n"
        "                      processor, at most 16 for a copy and 4 for a move\n"
        "                      or a copy within btrfs or XFS)\n"
        "  -h, --help          print this help and exit\n"
        "  -V, --version       print the version and exit\n"
        "\n"
        "Ctrl-C, SIGTERM or SIGHUP stop the job: the file in hand and those after it\n"
        "stay where they are, and the program then ends by that signal; a second one\n"
        "ends it at once.\n"
        "\n"
        "Exit status: 0 when every file was filed (or taken back); 1 when some\n"
        "file was left in place, the scan left something out (links, special\n"
        "files, dot-named or unreadable folders, paths too long), a log line could\n"
        "not be written or an undo was stopped; 2 for a usage error, an input\n"
        "folder that is missing, an output folder that cannot be created, or a\n"
        "log that cannot be opened or read.\n"
        "\n"
        "See vellorin-sort(1) for the folder names, the log's format and examples.\n");
    return text.c_str();
}
