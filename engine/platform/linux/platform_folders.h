// The folders the Linux build holds while a job runs (platform.h says what
// each is for): descriptors, reached with no link followed, kept between
// entries.
#pragma once

#include <cstdint>

struct SourceFolders {
    FileHandle input = kNoFile;
    char inputPath[kPathTextSize] = {};     // sources begin with the input folder's path
    FileHandle folder = kNoFile;            // the last source's folder, reached from `input`
    char folderPath[kPathTextSize] = {};    // its path below the input folder
};

struct OutputFolders {
    FileHandle output = kNoFile;
    char outputPath[kPathTextSize] = {};    // destinations begin with the output folder's path
    FileHandle folder = kNoFile;            // the destination's folder, reached from `output`
    char folderPath[kPathTextSize] = {};    // its path below the output folder
    std::uint64_t folderDevice = 0;         // its identity; inode 0: not known
    std::uint64_t folderInode = 0;
    struct KeptFolder {
        FileHandle folder = kNoFile;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    static constexpr int kMostKept = 64;
    KeptFolder kept[kMostKept];             // folders reached before, besides `folder`
    int nextKept = 0;                       // the slot the next one kept takes
};
