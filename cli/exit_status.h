// The exit status of vellorin-sort, and its message for an error that stops it.
#pragma once

#include <cstdio>
#include <string>

constexpr int kExitAllFiled = 0;   // every file filed, or taken back
constexpr int kExitSomeLeft = 1;   // some file left where it was, or the job stopped
constexpr int kExitUsage = 2;      // bad command line, unusable folders or log

// Prints "vellorin-sort: MESSAGE" on standard error; returns kExitUsage.
inline int FatalError(const std::string& message)
{
    std::fprintf(stderr, "vellorin-sort: %s\n", message.c_str());
    return kExitUsage;
}
