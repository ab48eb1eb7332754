#include "options.h"

#include <cstring>

namespace {

bool IsOption(const char* argument)
{
    return argument[0] == '-' && argument[1] != '\0';
}

// Sets the flag that `argument` names; false for an option we do not have.
bool TakeOption(const char* argument, Options& options)
{
    if (std::strcmp(argument, "--move") == 0)
        options.moveFiles = true;
    else if (std::strcmp(argument, "--dry-run") == 0)
        options.dryRun = true;
    else if (std::strcmp(argument, "--tags=all") == 0)
        options.tags = TagSource::kAll;
    else if (std::strcmp(argument, "--tags=id3v1") == 0)
        options.tags = TagSource::kId3v1;
    else if (std::strcmp(argument, "--album-artist") == 0)
        options.albumArtist = true;
    else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
        options.showHelp = true;
    else if (std::strcmp(argument, "--version") == 0)
        options.showVersion = true;
    else
        return false;
    return true;
}

} // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    const char* folders[2] = { nullptr, nullptr };
    int folderCount = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!optionsEnded && std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && IsOption(argument)) {
            if (!TakeOption(argument, options)) {
                error = std::string("unknown option '") + argument + "'";
                return false;
            }
            continue;
        }
        if (argument[0] == '\0') {
            error = "a folder argument is empty";
            return false;
        }
        if (folderCount == 2) {
            error = std::string("one folder too many: '") + argument + "'";
            return false;
        }
        folders[folderCount++] = argument;
    }
    if (options.showHelp || options.showVersion)
        return true;
    if (folderCount < 2) {
        error = folderCount == 0 ? "the input and output folders are missing"
                                 : "the output folder is missing";
        return false;
    }
    options.input = folders[0];
    options.output = folders[1];
    return true;
}

const char* UsageText()
{
    return
        "Usage: vellorin-sort [--move] [--dry-run] [--tags=all|id3v1] [--album-artist]\n"
        "                     INPUT OUTPUT\n"
        "\n"
        "Files every file below the folder INPUT into a folder named after its\n"
        "artist (from the file's tags) directly below the folder OUTPUT. A file\n"
        "without an artist goes into OUTPUT itself. OUTPUT is created when\n"
        "missing. Files are copied unless --move is given; a move never replaces\n"
        "a file, and a copy never leaves a half-written file under a real name.\n"
        "\n"
        "  --move       move the files instead of copying them\n"
        "  --dry-run    print where each file would go; create, copy and move nothing\n"
        "  --tags=all   the artist of the richest tag: ID3v2, FLAC, Ogg, Opus, MP4,\n"
        "               ASF, WAV or AIFF tags, then APE, then ID3v1 (the default)\n"
        "  --tags=id3v1 the ID3v1 tag alone, as the Windows program reads it\n"
        "  --album-artist  the album artist where a tag has one, else the artist,\n"
        "               so a compilation stays in one folder (with --tags=all)\n"
        "  -h, --help   print this help and exit\n"
        "  --version    print the version and exit\n"
        "\n"
        "Ctrl-C stops the job: the file in hand and those after it stay where they are.\n"
        "\n"
        "Exit status: 0 when every file was filed; 1 when some file was left in\n"
        "place or the job was stopped; 2 for a usage error, an input folder that\n"
        "is missing, or an output folder that cannot be created.\n";
}
