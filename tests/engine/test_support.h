// Fixtures shared by the engine tests: a private temporary folder, files
// with and without tags, and a file queue hosted the way the program hosts it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "file_queue.h"

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything
// in it when the fixture ends.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& root() const { return root_; }
    // The native path text of `relative` below the root.
    std::string Path(const std::string& relative = "") const;
    // Writes `bytes` to `relative`, making the folders above it.
    void Write(const std::string& relative, const std::string& bytes) const;
    void MakeFolder(const std::string& relative) const;

private:
    fs::path root_;
};

std::string ReadWhole(const fs::path& file);

// Waits until the clock of the file system that holds `folder` has moved on,
// so that files written before the call are older than any made after it.
// A copy replaces only files from before its job.
void WaitUntilFileClockMoves(const fs::path& folder);

// Whether `file` holds exactly `expected`; on failure names the sizes and the
// first differing offset instead of printing megabytes.
bool HoldsBytes(const fs::path& file, const std::string& expected, std::string* why = nullptr);
#define EXPECT_HOLDS(file, expected) \
    do { std::string why_; EXPECT_TRUE(HoldsBytes((file), (expected), &why_)) << why_; } while (0)

// The relative paths of every file below `folder`, with '/' separators.
std::set<std::string> FilesBelow(const fs::path& folder);

// A 128-byte ID3v1 tag naming `artist` (cut or zero-padded to 30 bytes).
std::string Id3v1Tag(const std::string& artist, const std::string& title = "Title");

// `size` bytes of a pattern that differs from block to block and file to file.
std::string PatternBytes(std::size_t size, unsigned key);

// Hosts a file queue as the program does and runs work on a worker thread
// while this thread services the queue. On Windows the queue lives in a
// hidden list control of a window of the test's own, so every queue request
// from the worker crosses threads as it does in the program.
class QueueHost {
public:
    QueueHost();
    ~QueueHost();
    QueueHost(const QueueHost&) = delete;
    QueueHost& operator=(const QueueHost&) = delete;

    FileQueue& queue() { return queue_; }
    // Runs work(context) on a new thread and returns when it has ended.
    void RunOnWorker(void (*work)(void*), void* context);

private:
    void* window_ = nullptr;
    FileQueue queue_;
};

// Makes `link` a symbolic link to `target` as the file system holds it,
// first moving what `link` names to `aside` when that is given. The Windows
// build under Wine has the system's own mv and ln do it, since Wine's link
// functions make none (Wine then shows a link to a folder as a reparse
// point, and a link to a file as the file it leads to) and a folder the
// program holds open cannot be renamed through Wine; false where no link can
// be made.
bool MakeSystemLink(const fs::path& target, const fs::path& link, const fs::path& aside = {});

// Renames `file` to `name` in its folder as the file system holds it: the
// Windows build under Wine has the system's own mv do it, so a name no
// Windows path can spell (one ending in a space or a dot) is made as it is;
// false where it cannot be.
bool RenameInTheSystem(const fs::path& file, const std::string& name);
