// The copies the copy jobs of a log filed, as a new job appending to that
// log sees them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform.h"
#include "undo_log.h"

// Whether `copy` holds only what a power cut can leave of a copy of
// `source`: no more bytes than it, each one the source's or a zero (blocks
// that never reached the disk read as zeros), and not all of them.
bool CutShortCopyOf(const std::string& copy, const std::string& source, std::vector<char>& buffer);

// The copies that the copy jobs of a log filed, by destination, so that a
// new job appending to the log can tell one a power cut left short (earlier
// versions named a copy before its bytes were on disk) and write it over.
class LoggedCopies {
public:
    void Take(const std::vector<LoggedJob>& jobs);
    // The file `existing` at `destination` is such a copy: the very file the
    // log recorded there (device and inode), no longer than it was, its
    // source as the log recorded it, and CutShortCopyOf that source.
    bool CutShort(const char* destination, const FileStamp& existing) const;

private:
    std::map<std::string, LoggedFile> byDestination_;
};
