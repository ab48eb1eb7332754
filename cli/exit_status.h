// The exit status of vellorin-sort, and its message for an error that stops it.
#pragma once

#include <cstdio>
#include <string>

#include "terminal_text.h"

constexpr int kExitAllFiled = 0;   // every file filed, or taken back
constexpr int kExitSomeLeft = 1;   // some file left where it was, or the job stopped
constexpr int kExitUsage = 2;      // bad command line, unusable folders or log

// Prints "vellorin-sort: MESSAGE" on standard error, its names escaped as
// every text output; returns kExitUsage.
inline int FatalError(const std::string& message)
{
    std::fprintf(stderr, "vellorin-sort: %s\n", TerminalText(message).c_str());
    return kExitUsage;
}
