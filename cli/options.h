// The command line of vellorin-sort: [--move] [--dry-run] INPUT OUTPUT, or
// --help, or --version.
#pragma once

#include <string>

struct Options {
    bool moveFiles = false;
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
