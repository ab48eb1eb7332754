// The folders the Windows build holds while a job runs (platform.h says what
// each is for): the input folder's handle and name; destinations are reached
// by their paths, so no output folder is held.
#pragma once

struct SourceFolders {
    FileHandle input = kNoFile;
    char inputPath[kPathTextSize] = {};     // sources begin with the input folder's path
    char inputName[kPathTextSize] = {};     // the input folder's name as an open handle tells it
};

struct OutputFolders {
    FileHandle output = kNoFile;
};
