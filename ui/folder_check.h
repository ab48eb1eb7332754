// The checks Sort! makes before a job: the job changes the current directory
// while it runs, so both folders must be absolute paths; the input folder
// must be an existing folder; a missing output folder is made, with any
// missing folders above it.
#pragma once

// "X:\..." (a drive letter, a colon and a separator) or "\\server\share..."
// with both names non-empty. Either separator counts, as it does for Windows.
bool IsAbsoluteFolderText(const char* text);

// Creates `path` and every missing folder above it. True when `path` is a
// folder afterwards, whether it was made now or was there before.
bool MakeFolderWithParents(const char* path);

// All of the above, in order; nothing is created unless both texts are
// absolute and the input folder exists, nor when the input folder holds
// nothing but empty folders: such a job files nothing, and says so.
// FolderProblemOf names the field that stops the job and why, in the words
// the "Error." box adds ("Input Folder: not found"); null when none does.
const char* FolderProblemOf(const char* inputFolder, const char* outputFolder);
bool FoldersReadyForJob(const char* inputFolder, const char* outputFolder);
