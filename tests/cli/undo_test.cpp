// The undo's decisions, one file at a time: what the log says the job did,
// the disk as the undo finds it, and what may be taken back, counted as back
// already, or left, and why.
#include "undo_decisions.h"
#include "undo_log.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

FileStamp Stamp(std::uint64_t inode, std::uint64_t size, std::int64_t modifiedNs)
{
    FileStamp stamp;
    stamp.device = 7;
    stamp.inode = inode;
    stamp.size = size;
    stamp.modifiedNs = modifiedNs;
    return stamp;
}

// A file the job took in hand as `source` and placed as `placed`.
LoggedFile Logged(const FileStamp& source, const FileStamp& placed)
{
    LoggedFile file;
    file.source = "/in/a.mp3";
    file.destination = "/out/Alpha/a.mp3";
    file.haveStamp = file.haveSourceStamp = true;
    file.sourceStamp = source;
    file.placed = placed;
    return file;
}

FileNow Now(const FileStamp* atDestination, const FileStamp* atSource)
{
    FileNow now;
    if (atDestination) {
        now.atDestination = now.destinationTaken = true;
        now.placed = *atDestination;
    }
    if (atSource) {
        now.atSource = now.sourceTaken = true;
        now.source = *atSource;
    }
    return now;
}

// `now` as the undo sees it on a file system whose identity numbers hold:
// a file is the logged one while its stamp is as logged (and a copy's bytes
// are its source's, as these are).
FileNow Seen(const LoggedFile& file, FileNow now)
{
    now.placedAsLogged = now.atDestination && Unchanged(now.placed, file.placed);
    now.sourceAsLogged = now.atSource && file.haveSourceStamp && Unchanged(now.source, file.sourceStamp);
    return now;
}

struct Case {
    const char* name;
    LoggedFile file;
    FileNow now;
    UndoVerdict verdict;
    const char* reason;   // null unless left
};

void Check(const Case& c, UndoDecision decision)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decision.verdict, c.verdict);
    EXPECT_STREQ(decision.reason, c.reason);
}

const FileStamp kSource = Stamp(1, 100, 1000);
const FileStamp kCopy = Stamp(2, 100, 2000);

TEST(UndoDecision, ACopyGoesOnlyWhileItAndItsSourceAreAsLogged)
{
    FileStamp edited = kCopy;
    edited.modifiedNs += 1;
    FileStamp emptied = Stamp(1, 0, 1000);
    FileStamp touched = Stamp(1, 100, 5000);
    FileStamp renamedOver = Stamp(9, 100, 1000);   // another file, same size and time
    LoggedFile replacing = Logged(kSource, kCopy);
    replacing.replaced = true;
    LoggedFile noSourceStamp = Logged(kSource, kCopy);
    noSourceStamp.haveSourceStamp = false;
    LoggedFile noStamp = Logged(kSource, kCopy);
    noStamp.haveStamp = false;
    FileNow folderAtDestination = Now(nullptr, &kSource);
    folderAtDestination.destinationTaken = true;
    FileNow linkAtSource = Now(&kCopy, nullptr);
    linkAtSource.sourceTaken = true;
    const Case cases[] = {
        { "both as logged", Logged(kSource, kCopy), Now(&kCopy, &kSource), UndoVerdict::kTakeBack, nullptr },
        // The copy holds bytes the user may need.
        { "copy edited", Logged(kSource, kCopy), Now(&edited, &kSource), UndoVerdict::kLeave,
          "changed since the job" },
        { "something else at the copy's name", Logged(kSource, kCopy), folderAtDestination,
          UndoVerdict::kLeave, "changed since the job" },
        { "source emptied", Logged(kSource, kCopy), Now(&kCopy, &emptied), UndoVerdict::kLeave,
          "source changed since the job" },
        { "source edited", Logged(kSource, kCopy), Now(&kCopy, &touched), UndoVerdict::kLeave,
          "source changed since the job" },
        { "source replaced by another file", Logged(kSource, kCopy), Now(&kCopy, &renamedOver),
          UndoVerdict::kLeave, "source changed since the job" },
        { "source now a link or folder", Logged(kSource, kCopy), linkAtSource, UndoVerdict::kLeave,
          "source changed since the job" },
        { "source gone", Logged(kSource, kCopy), Now(&kCopy, nullptr), UndoVerdict::kLeave,
          "source gone: the copy is the last one" },
        { "replaced an earlier file", replacing, Now(&kCopy, &kSource), UndoVerdict::kLeave,
          "replaced: not restorable" },
        { "no source stamp in the log", noSourceStamp, Now(&kCopy, &kSource), UndoVerdict::kLeave,
          "not recorded whole in the log" },
        { "no copy stamp in the log", noStamp, Now(&kCopy, &kSource), UndoVerdict::kLeave,
          "not recorded whole in the log" },
        // An earlier undo removed it: counts as taken back.
        { "copy gone, source as logged", Logged(kSource, kCopy), Now(nullptr, &kSource),
          UndoVerdict::kAlreadyBack, nullptr },
        { "copy gone, source changed", Logged(kSource, kCopy), Now(nullptr, &touched),
          UndoVerdict::kLeave, "no longer at its destination" },
    };
    for (const Case& c : cases)
        Check(c, DecideCopyRemoval(c.file, Seen(c.file, c.now)));
}

TEST(UndoDecision, AMovedFileGoesBackOnlyWhileItIsAsPlacedAndItsSourcePathIsFree)
{
    const FileStamp renamed = kSource;               // a rename keeps identity, size and time
    const FileStamp copiedOut = Stamp(2, 100, 3000);   // across file systems: a new file
    FileStamp edited = renamed;
    edited.size += 1;
    FileStamp copiedBack = Stamp(5, 100, 1000);      // back across file systems, time set back
    FileStamp otherAtSource = Stamp(6, 90, 1000);
    FileStamp sameSizeAtSource = Stamp(7, 100, 3000);   // another file of the source's size
    LoggedFile noStamp = Logged(kSource, renamed);
    noStamp.haveStamp = false;
    FileNow elsewhereAtDestination = Now(nullptr, nullptr);
    elsewhereAtDestination.destinationTaken = true;
    const Case cases[] = {
        { "as placed, source free", Logged(kSource, renamed), Now(&renamed, nullptr),
          UndoVerdict::kTakeBack, nullptr },
        { "moved across file systems, as placed", Logged(kSource, copiedOut), Now(&copiedOut, nullptr),
          UndoVerdict::kTakeBack, nullptr },
        { "edited since", Logged(kSource, renamed), Now(&edited, nullptr), UndoVerdict::kLeave,
          "changed since the job" },
        { "a folder or link at its name", Logged(kSource, renamed), elsewhereAtDestination,
          UndoVerdict::kLeave, "changed since the job" },
        { "moved on", Logged(kSource, renamed), Now(nullptr, nullptr), UndoVerdict::kLeave,
          "no longer at its destination" },
        { "a file at the source path", Logged(kSource, renamed), Now(&renamed, &otherAtSource),
          UndoVerdict::kLeave, "source path taken" },
        { "no stamp in the log", noStamp, Now(&renamed, nullptr), UndoVerdict::kLeave,
          "not recorded whole in the log" },
        // Back already: the same size and time at the source, whatever its identity.
        { "back by a rename", Logged(kSource, renamed), Now(nullptr, &renamed),
          UndoVerdict::kAlreadyBack, nullptr },
        { "back across file systems", Logged(kSource, copiedOut), Now(nullptr, &copiedBack),
          UndoVerdict::kAlreadyBack, nullptr },
        { "another file at the source", Logged(kSource, copiedOut), Now(nullptr, &otherAtSource),
          UndoVerdict::kLeave, "no longer at its destination" },
        { "another file of its size at the source", Logged(kSource, copiedOut), Now(nullptr, &sameSizeAtSource),
          UndoVerdict::kLeave, "no longer at its destination" },
    };
    for (const Case& c : cases)
        Check(c, DecideMoveBack(c.file, Seen(c.file, c.now)));
}

} // namespace

namespace {

// A log written by version 0.1 (a copy job, then a move job, one name not
// UTF-8): it still reads as the jobs it records, so its undo takes them back.
TEST(UndoLog, ALogOfVersion01StillReads)
{
    char copy[] = "/tmp/vellorin-old-log-XXXXXX";
    int fd = mkstemp(copy);   // private: an undo refuses a log others may write
    ASSERT_GE(fd, 0);
    std::ifstream in(VELLORIN_LOG_FIXTURE, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);

    std::vector<LoggedJob> jobs;
    std::string error;
    bool read = ReadJobLog(copy, jobs, error);
    unlink(copy);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(jobs.size(), 2u);
    for (const LoggedJob& job : jobs) {
        SCOPED_TRACE(job.output);
        EXPECT_TRUE(job.ended);
        EXPECT_FALSE(job.haveInputDevice);
        EXPECT_EQ(job.input, "/tmp/i15-fx/in/");
        ASSERT_EQ(job.files.size(), 3u);
        EXPECT_EQ(job.foldersMade, (std::vector<std::string>{ job.output + "Alpha", job.output + "Beta" }));
        const LoggedFile& last = job.files[2];
        EXPECT_EQ(last.source, "/tmp/i15-fx/in/sub/caf\xE9.mp3");
        EXPECT_EQ(last.destination, job.output + "Beta/caf\xE9.mp3");
        EXPECT_TRUE(last.finished && last.haveStamp && last.haveSourceStamp && !last.replaced);
        EXPECT_EQ(last.sourceStamp.inode, 11468838u);
        EXPECT_EQ(last.placed.size, 178u);
        // As the job left them, each file is taken back.
        FileNow now = Seen(last, Now(&last.placed, job.moveFiles ? nullptr : &last.sourceStamp));
        UndoDecision decision = job.moveFiles ? DecideMoveBack(last, now) : DecideCopyRemoval(last, now);
        EXPECT_EQ(decision.verdict, UndoVerdict::kTakeBack);
    }
    EXPECT_FALSE(jobs[0].moveFiles);
    EXPECT_TRUE(jobs[1].moveFiles);
    EXPECT_EQ(jobs[0].output, "/tmp/i15-fx/out/");
}

} // namespace
