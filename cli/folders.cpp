/*
 * Turns folder arguments into absolute path texts, links resolved, and refuses those a job could
 * not use. Both Prepare functions resolve through AbsolutePath and write through CopyPathText.
 * CheckLogOutsideInput compares by text alone, so it needs the input folder in that resolved form.
 * Failures come back as false with a message in error, except in CopiesShareBlocks, where false
 * just means no.
 */
#include "folders.h"

#include <cstring>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The absolute form of `argument`, with links and "." and ".." resolved as
// far as the path exists.
bool AbsolutePath(const char* argument, fs::path& path, std::string& error)
{
    std::error_code failure;
    fs::path absolute = fs::absolute(argument, failure);
    if (!failure)
        path = fs::weakly_canonical(absolute, failure);
    if (failure) {
        error = std::string("'") + argument + "': " + failure.message();
        return false;
    }
    return true;
}

// The engine carries at most kMaxPathLength characters of a path.
bool CopyPathText(const fs::path& path, char (&text)[kPathTextSize], std::string& error)
{
    const std::string& native = path.native();
    if (native.size() > static_cast<std::size_t>(kMaxPathLength)) {
        error = "'" + native + "': path too long (at most "
              + std::to_string(kMaxPathLength) + " characters)";
        return false;
    }
    // Clearing the whole array supplies the terminator that memcpy leaves out, and wipes the tail
    // of a longer path when PrepareOutputFolder writes here a second time.
    std::memset(text, 0, sizeof text);
    std::memcpy(text, native.c_str(), native.size());
    return true;
}

} // namespace

bool PrepareInputFolder(const char* argument, char (&text)[kPathTextSize], std::string& error)
{
    fs::path path;
    if (!AbsolutePath(argument, path, error) || !CopyPathText(path, text, error))
        return false;
    std::error_code failure;
    // By now text is already filled, so a caller must go by the result and not by whether text
    // holds a path.
    if (!fs::is_directory(path, failure)) {
        error = std::string("input folder '") + argument + "': "
              + (fs::exists(path, failure) ? "not a folder" : "no such folder");
        return false;
    }
    return true;
}

bool PrepareOutputFolder(const char* argument, bool create, char (&text)[kPathTextSize],
                         std::string& error, bool* created)
{
    if (created)
        *created = false;
    fs::path path;
    if (!AbsolutePath(argument, path, error))
        return false;
    // Checked before anything is created, so a refused path leaves no folder.
    if (!CopyPathText(path, text, error))
        return false;
    std::error_code failure;
    // A dry run skips this block, and a missing folder also passes the check below, so the call
    // succeeds with the path the folder would get. An existing plain file skips it too and is
    // refused there.
    if (create && !fs::exists(path, failure)) {
        bool made = fs::create_directories(path, failure);
        if (created)
            *created = made && !failure;
        if (failure) {
            error = std::string("output folder '") + argument + "' cannot be created: "
                  + failure.message();
            return false;
        }
        // Created now, so its links can be resolved too.
        if (!AbsolutePath(argument, path, error))
            return false;
    }
    if (fs::exists(path, failure) && !fs::is_directory(path, failure)) {
        error = std::string("output folder '") + argument + "': not a folder";
        return false;
    }
    return CopyPathText(path, text, error);
}

bool CheckLogOutsideInput(const char* logFile, const char* inputFolder, std::string& error)
{
    fs::path log;
    if (!AbsolutePath(logFile, log, error))
        return false;
    // The added slash keeps the match to whole folder names: with /music as input, /music/a.log is
    // refused and /music2/a.log is not.
    std::string folder = inputFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    if (log.native().compare(0, folder.size(), folder) == 0) {
        error = std::string("the log '") + logFile + "' lies inside the input folder, "
              "which would sort it too";
        return false;
    }
    return true;
}

bool CopiesShareBlocks(const char* from, const char* to)
{
    struct stat source, target;
    struct statfs system;
    // A path that does not exist yet also gives false, so both must be there before the question
    // is asked.
    if (stat(from, &source) != 0 || stat(to, &target) != 0 || source.st_dev != target.st_dev
        || statfs(to, &system) != 0)
        return false;
    return system.f_type == BTRFS_SUPER_MAGIC || system.f_type == XFS_SUPER_MAGIC;
}
