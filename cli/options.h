// The command line of vellorin-sort, read with getopt_long:
//
//   vellorin-sort [OPTION]... INPUT OUTPUT
//   vellorin-sort --undo LOG [-n] [-v|-q|--json] [--log FILE]
//   vellorin-sort --help | --version
#pragma once

#include <string>
#include <vector>

#include "file_name_template.h"
#include "folder_layout.h"

// Where the artist of a file is read from.
enum class TagSource { kAll, kId3v1 };

constexpr int kMostJobs = 64;   // the largest --jobs taken

struct Options {
    bool moveFiles = false;
    bool dryRun = false;
    bool verbose = false;        // a line for each file as it is filed or left
    bool quiet = false;          // no summary when every file was filed
    bool json = false;           // the summary as one JSON object, no progress line
    bool showHelp = false;
    bool showVersion = false;
    const char* logFile = nullptr;    // --log: JSON Lines of the job; points into argv
    const char* undoFile = nullptr;   // --undo: the log of the job to take back
    TagSource tags = TagSource::kAll;
    bool albumArtist = false;
    bool keepBoth = false;
    bool replace = false;             // --replace: a copy may replace a different earlier file
    bool audioOnly = false;
    bool includeJunk = false;         // --include-junk: junk is filed as any other file
    std::vector<const char*> exclude; // --exclude GLOB, each; point into argv
    FolderLayout layout;              // --layout; {artist} by default
    FileNameTemplate rename;          // --rename; empty: files keep their names
    bool companions = false;
    int jobs = 0;                     // 0: the default number of workers
    const char* input = nullptr;      // points into argv
    const char* output = nullptr;
};

// Fills `options` from argv (which getopt_long may reorder). Returns false
// with a one-line `error` naming the option for a usage error; --help and
// --version need no folders, --undo takes none.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The text --help prints.
const char* UsageText();
