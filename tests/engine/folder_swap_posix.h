// A folder of the input swapped for a link while a job runs (Linux tests).
#pragma once

#include <string>

#include "test_support.h"

// As a job takes a file in hand (SortJobHooks::onEntryStart, the FolderSwap
// its context): moves `folder` aside to `folder`.moved and puts a link in
// its place to ".private" beside it, a folder the scan does not enter;
// `done` says whether both steps were made.
struct FolderSwap {
    std::string folder;
    bool done;
};
void SwapFolderForLink(void* swap, const char* source);

// Below `root`: in/sub/a.mp3 and in/.private/a.mp3, and the swap of in/sub.
FolderSwap WriteFolderSwapInput(const TempFolder& root);
// After a job of in into out that swapped in/sub: the swap was made, nothing
// was filed, and both files are as they were.
void ExpectFolderSwapNotFollowed(const TempFolder& root, const FolderSwap& swap);
