// The few operating-system calls the engine makes. One source file per
// platform implements them (platform_win32.cpp, platform_posix.cpp); the build
// picks the one that fits. Paths are path texts (see path_text.h).
#pragma once

#include <cstddef>

// The separator the engine writes when it joins path pieces.
extern const char kPathSeparator;

// Makes `path` the current directory.
bool ChangeFolder(const char* path);

// Creates the folder `name` (relative to the current directory, or absolute).
// True when a folder of that name exists afterwards, made now or before.
bool MakeFolder(const char* name);

// One entry of a folder listing. Names longer than the buffer are reported
// with `tooLong` set and an empty name, so the caller can pass them over.
struct ListingEntry {
    char name[261];
    bool isFolder;
    bool tooLong;
};

// A folder listing in the order the file system gives it, "." and ".."
// included. Close every listing that opened.
struct FolderListing {
    void* handle = nullptr;
    bool havePending = false;   // Windows hands the first entry over on open
    ListingEntry pending = {};
};
bool OpenListing(FolderListing& listing, const char* folder);
bool NextEntry(FolderListing& listing, ListingEntry& entry);
void CloseListing(FolderListing& listing);

// Puts the file `from` under the name `to` without ever replacing a file that
// `to` already names. kCrossDevice means the platform cannot rename across
// the two places and the caller must copy (Windows moves across volumes
// itself, so only the POSIX file reports it).
enum class MoveResult { kMoved, kDestinationExists, kCrossDevice, kFailed };
MoveResult MoveNoReplace(const char* from, const char* to);

// Puts the file `from` under the name `to`, replacing a file there.
bool RenameOver(const char* from, const char* to);

bool RemoveFile(const char* path);

// True only when both paths name the same existing file, by identity (volume
// and file index, or device and inode), not by spelling.
bool IsSameFile(const char* a, const char* b);

// Forces the file's data to the disk; used before a source is removed.
bool SyncFile(const char* path);

// Turns an artist folder name (raw tag bytes) into the bytes this platform's
// file system takes as a name. Returns false when it would not fit `size`.
bool NativeFolderName(const char* name, char* out, std::size_t size);
