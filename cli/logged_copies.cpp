/*
 * Recognises a destination file that an earlier copy job placed but whose contents are now
 * incomplete. Take must run first to index the logged copies by destination; CutShort then looks
 * one up and compares the file with its source.
 */
#include "logged_copies.h"

#include "copy_file.h"
#include "file_stamp.h"
#include "platform.h"

bool CutShortCopyOf(const std::string& copy, const std::string& source, std::vector<char>& buffer)
{
    FileHandle cut = kNoFile, whole = kNoFile;
    FileStamp cutStamp, wholeStamp;
    bool partial = OpenToRead(copy.c_str(), cut) == OpenResult::kOpened
               && OpenToRead(source.c_str(), whole) == OpenResult::kOpened
               && StampOfFile(cut, cutStamp) && StampOfFile(whole, wholeStamp)
               && cutStamp.size <= wholeStamp.size;
    // A shorter copy already differs. At equal size, a zeroed byte must be found below, so a
    // complete copy gives false.
    bool differs = partial && cutStamp.size < wholeStamp.size;
    std::size_t half = buffer.size() / 2;
    char* left = buffer.data();
    char* right = buffer.data() + half;
    while (partial) {
        long got = ReadFromFile(cut, left, half);
        long also = got > 0 ? ReadFromFile(whole, right, static_cast<std::size_t>(got)) : 0;
        if (got < 0 || also != got) {
            partial = false;
            break;
        }
        if (got == 0)
            break;
        for (long at = 0; at < got && partial; ++at) {
            if (left[at] != right[at]) {
                // A mismatch is allowed only where the copy holds a zero: for source "ABCD", a
                // copy "AB\0\0" passes and "ABXD" fails.
                partial = left[at] == '\0';
                differs = true;
            }
        }
    }
    CloseFile(cut);
    CloseFile(whole);
    return partial && differs;
}

void LoggedCopies::Take(const std::vector<LoggedJob>& jobs)
{
    for (const LoggedJob& job : jobs) {
        if (job.moveFiles)
            continue;
        for (const LoggedFile& file : job.files) {
            // Later jobs overwrite earlier ones, so `jobs` must run from oldest to newest.
            if (file.finished && file.haveStamp && file.haveSourceStamp && !file.replaced)
                byDestination_[file.destination] = file;   // the newest job's, last
        }
    }
}

bool LoggedCopies::CutShort(const char* destination, const FileStamp& existing) const
{
    auto found = byDestination_.find(destination);
    if (found == byDestination_.end())
        return false;
    const LoggedFile& file = found->second;
    // The stamp checks come first, so both files are read through only when the log still matches
    // them.
    FileStamp source;
    std::vector<char> buffer(kTransferBlockSize);
    return SameIdentity(existing, file.placed) && existing.size <= file.placed.size
        && ReadStamp(file.source, source) && Unchanged(source, file.sourceStamp)
        && CutShortCopyOf(destination, file.source, buffer);
}
