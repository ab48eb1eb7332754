// What the Windows build knows of volumes: the serial that goes with every
// file identity, asked once a tree, and a path's file system facts.

#include "platform.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <windows.h>


#include "platform_win32_internal.h"

namespace {

// Whether a path text has a "." or ".." level, after which the text before
// a separator is no longer the folder above.
bool HasDotLevel(const std::string& path)
{
    std::size_t start = 0;
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !IsPathSeparator(path[at]))
            continue;
        std::string level = path.substr(start, at - start);
        if (level == "." || level == "..")
            return true;
        start = at + 1;
    }
    return false;
}

// The folder above `folder` (a folder text ending in its separator), for a
// folder below a drive's root: C:\a\b\ gives C:\a\. Empty for a root, a share,
// a text with dot levels or any other form, whose parent may be on another
// volume or not be its parent at all.
std::string ParentOnTheDrive(const std::string& folder)
{
    bool drive = folder.size() > 3 && folder[1] == ':' && IsPathSeparator(folder[2])
              && IsPathSeparator(folder.back()) && !HasDotLevel(folder);
    if (!drive)
        return std::string();
    std::size_t end = folder.size() - 1;
    while (end > 2 && !IsPathSeparator(folder[end - 1]))
        --end;
    return end > 2 ? folder.substr(0, end) : std::string();
}

// A folder that is no reparse point lies on its parent's volume: a volume
// is mounted on a folder only as a reparse point.
bool OnItsParentsVolume(const std::string& folder)
{
    Wide wide(folder.c_str());
    DWORD attributes = wide.ok ? GetFileAttributesW(wide.value) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Asking a handle for its volume's serial number is slow (under Wine some
// 0.6 ms, more than the rest of a small file's copy), and the job asks for
// two stamps a file. So the serial is asked once per folder: every handle
// the engine opens by an absolute path is noted with its folder until it is
// closed, and a file's volume is the volume of the folder it was opened in.
// A folder that is on its parent's volume gives its serial to the parent,
// and takes the parent's when that is known: the folders of one tree then
// cost one question in all. The rest of the identity, the file index, is
// asked of each file.
class VolumeSerials {
public:
    void Opened(HANDLE file, const char* path)
    {
        const char* name = FileNameOf(path);
        bool absolute = (path[0] != '\0' && path[1] == ':' && IsPathSeparator(path[2]))
                     || (IsPathSeparator(path[0]) && IsPathSeparator(path[1]));
        if (!absolute || name == path)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        folderOf_[file] = std::string(path, name);
    }

    void Closed(HANDLE file)
    {
        std::lock_guard<std::mutex> hold(lock_);
        folderOf_.erase(file);
    }

    bool SerialOf(HANDLE file, std::uint64_t& serial)
    {
        std::string folder;
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto opened = folderOf_.find(file);
            if (opened != folderOf_.end()) {
                folder = opened->second;
                if (Known(folder, serial))
                    return true;
            }
        }
        std::string parent = ParentOnTheDrive(folder);
        bool sharesParents = !parent.empty() && OnItsParentsVolume(folder);
        if (sharesParents) {
            std::lock_guard<std::mutex> hold(lock_);
            if (Known(parent, serial)) {
                Note(folder, serial);
                return true;
            }
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file, &info))
            return false;
        serial = info.dwVolumeSerialNumber;
        std::lock_guard<std::mutex> hold(lock_);
        if (!folder.empty())
            Note(folder, serial);
        if (sharesParents)
            Note(parent, serial);
        return true;
    }

private:
    // Both with the lock held.
    bool Known(const std::string& folder, std::uint64_t& serial) const
    {
        auto known = serialOf_.find(folder);
        if (known == serialOf_.end())
            return false;
        serial = known->second;
        return true;
    }

    void Note(const std::string& folder, std::uint64_t serial)
    {
        if (serialOf_.size() > 4096)
            serialOf_.clear();
        serialOf_[folder] = serial;
    }

    std::mutex lock_;
    std::map<HANDLE, std::string> folderOf_;
    std::map<std::string, std::uint64_t> serialOf_;
};

VolumeSerials& Serials()
{
    static VolumeSerials serials;
    return serials;
}

} // namespace

void NoteOpened(HANDLE file, const char* path)
{
    Serials().Opened(file, path);
}

void NoteClosed(HANDLE file)
{
    Serials().Closed(file);
}

bool VolumeSerialOf(HANDLE file, std::uint64_t& serial)
{
    return Serials().SerialOf(file, serial);
}

bool FileSystemFactsOf(const char* path, FileSystemFacts& facts)
{
    facts = FileSystemFacts();
    Wide wide(path);
    wchar_t root[kPathTextSize];
    DWORD serial = 0;
    if (!wide.ok || !GetVolumePathNameW(wide.value, root, kPathTextSize)
        || !GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return false;
    std::snprintf(facts.identity, sizeof facts.identity, "serial:%08lx", static_cast<unsigned long>(serial));
    facts.device = serial;
    facts.inodes = InodeLife::kKept;
    return true;
}

bool HoldsOnlyWindowsNames(const char*)
{
    return false;   // the system refuses what its file systems cannot hold
}
