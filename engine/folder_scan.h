// The folder scan: appends the full path of every file below a folder to the
// file queue.
//
// Each folder is listed twice: first its files, then its sub-folders, each
// walked completely, depth first, in the order the file system lists them.
// Every file is taken, whatever its name; a sub-folder whose name begins with
// a dot is not entered. A path that would be longer than kMaxPathLength is
// passed over, with everything below it. Failures are silent: a folder that
// cannot be listed adds nothing. The scan changes the current directory.
#pragma once

#include <atomic>

class FileQueue;

// `stopRequest` may be null; when it is raised the walk ends early.
void ScanFolder(const char* folder, FileQueue& queue,
                const std::atomic<bool>* stopRequest = nullptr);
