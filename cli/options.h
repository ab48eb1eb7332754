// The command line of vellorin-sort: [--move] [--dry-run] [--tags=all|id3v1]
// [--album-artist] INPUT OUTPUT, or --help, or --version.
#pragma once

#include <string>

// Where the artist comes from: every tag TagLib reads, or the ID3v1 tag
// alone, as the Windows program reads it.
enum class TagSource { kAll, kId3v1 };

struct Options {
    bool moveFiles = false;
    TagSource tags = TagSource::kAll;
    bool albumArtist = false;   // the album artist where a tag has one
    bool dryRun = false;
    bool showHelp = false;
    bool showVersion = false;
    const char* input = nullptr;    // points into argv
    const char* output = nullptr;
};

// Fills `options` from argv. Returns false with a one-line `error` for a
// usage error; --help and --version need no folders.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The text --help prints.
const char* UsageText();
