// Jobs whose system calls fail where no real disk fails on demand (a flush,
// a close, a write, a link, a rename; a kernel without openat2): each file
// the failure meets stays where it is, whole, with the system's reason; no
// copy of it is left under its name or a hidden one; every other file of
// the job is filed.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "copy_file.h"
#include "fault_kinds_linux.h"
#include "fault_table.h"
#include "folder_layout.h"
#include "id3v1.h"
#include "platform.h"
#include "sort_job.h"
#include "folder_swap_posix.h"
#include "test_support.h"

namespace {

// Every move here goes to "another file system" as the system answers
// renameat2: EXDEV.
const Fault kAcross = { FaultCall::kRenameNoReplace, 0, EXDEV };

const FaultCase kCases[] = {
    { "copy: the copy's flush fails", { false, false }, { { FaultCall::kSyncFile, 1, EIO } }, "a.mp3", EIO },
    { "copy: a write fails, the disk full", { false, false }, { { FaultCall::kWrite, 2, ENOSPC } }, "c.mp3", ENOSPC },
    { "copy: the system's copy fails", { false, false }, { { FaultCall::kCopyInSystem, 1, EDQUOT } }, "b.mp3", EDQUOT },
    { "copy: the copy's close fails", { false, false }, { { FaultCall::kCloseWritten, 1, EIO } }, "a.mp3", EIO },
    { "copy: its name cannot be made", { false, false }, { { FaultCall::kLink, 2, ENOSPC } }, "b.mp3", ENOSPC },
    { "copy: the rename over an earlier file fails", { false, false, true }, { { FaultCall::kRename, 1, EIO } },
      "a.mp3", EIO },
    { "batch: the file system's flush fails, each copy is flushed alone",
      { false, true }, { { FaultCall::kSyncFileSystem, 1, EIO } }, nullptr, 0 },
    { "batch: no flush of the file system, a copy's own flush fails",
      { false, true }, { { FaultCall::kSyncFileSystem, 0, EIO }, { FaultCall::kSyncFile, 2, EIO } }, "b.mp3", EIO },
    { "batch: a write fails", { false, true }, { { FaultCall::kWrite, 1, ENOSPC } }, "a.mp3", ENOSPC },
    { "batch: the copy's close fails", { false, true }, { { FaultCall::kCloseWritten, 3, EIO } }, "c.mp3", EIO },
    { "batch: its name cannot be made", { false, true }, { { FaultCall::kLink, 1, EIO } }, "a.mp3", EIO },
    { "batch: the rename over an earlier file fails", { false, true, true }, { { FaultCall::kRename, 1, ENOSPC } },
      "a.mp3", ENOSPC },
    { "move: the rename fails", { true }, { { FaultCall::kRenameNoReplace, 2, EIO } }, "b.mp3", EIO },
    { "move across: the copy's flush fails", { true }, { kAcross, { FaultCall::kSyncFile, 1, EIO } }, "a.mp3", EIO },
    { "move across: a write fails", { true }, { kAcross, { FaultCall::kWrite, 2, ENOSPC } }, "c.mp3", ENOSPC },
    { "move across: the system's copy fails", { true }, { kAcross, { FaultCall::kCopyInSystem, 1, ENOSPC } },
      "b.mp3", ENOSPC },
    { "move across: the copy's close fails", { true }, { kAcross, { FaultCall::kCloseWritten, 1, EIO } },
      "a.mp3", EIO },
    { "move across: its name cannot be made", { true }, { kAcross, { FaultCall::kLink, 3, EIO } }, "c.mp3", EIO },
    { "move across: the name's flush fails", { true }, { kAcross, { FaultCall::kSyncFolder, 2, EIO } },
      "b.mp3", EIO },
};

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Copies are written unnamed (O_TMPFILE), as where the file system allows.
TEST(FaultsInAJob, UnnamedCopiesLeaveTheFileTheFailureMeetsAndFileTheOthers)
{
    CheckFaultCases(kCases, fs::temp_directory_path(), ErrnoText);
}

// Copies are written as hidden files (.vellorin-*.part) where the file system
// makes no unnamed file; the shared-memory file system is the one refused
// here, so a refusal the engine remembers for it changes no other test.
TEST(FaultsInAJob, HiddenCopiesLeaveTheFileTheFailureMeetsAndNoHiddenCopy)
{
    struct stat a, b;
    if (stat("/dev/shm", &a) != 0 || stat(fs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    CheckFaultCases(kCases, "/dev/shm", ErrnoText, { { FaultCall::kOpenUnnamed, 0, EOPNOTSUPP } });
}

// A hidden copy carries the mark that lets a later job's sweep take it for
// a killed job's leftover, and loses it with its hidden name; a file of the
// user's named like one, without the mark, is never swept away.
TEST(FaultsInAJob, HiddenCopiesAreMarkedForTheSweepAndOnlyTheyGo)
{
    struct stat a, b;
    if (stat("/dev/shm", &a) != 0 || stat(fs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    FolderBelow below("/dev/shm");
    auto path = [&](const char* name) { return (below.root() / name).string(); };
    const std::string probe = path("probe");
    std::ofstream(probe).close();
    if (setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no extended attributes on /dev/shm";
    FaultScope faults;
    FailCall(FaultCall::kOpenUnnamed, 0, EOPNOTSUPP);
    auto marked = [](const std::string& path) {
        char value[2];
        return getxattr(path.c_str(), "user.vellorin.hidden-copy", value, sizeof value) == 1;
    };

    const std::string placed = path("placed.mp3");
    TemporaryFile temporary;
    ASSERT_TRUE(CreateTemporary(placed.c_str(), temporary));
    ASSERT_TRUE(temporary.named);
    EXPECT_TRUE(marked(temporary.name));
    ASSERT_TRUE(WriteToFile(temporary.file, "song", 4));
    ASSERT_EQ(PlaceTemporary(temporary, placed.c_str()), PlaceResult::kPlaced);
    DiscardTemporary(temporary);
    EXPECT_FALSE(marked(placed));

    // A job killed with its copy half written leaves it, marked, unheld.
    TemporaryFile killed;
    ASSERT_TRUE(CreateTemporary(path("killed.mp3").c_str(), killed));
    const std::string left = killed.name;
    CloseFile(killed.file);
    const std::string mine = path(".vellorin-0000000a000000000009.part");
    std::ofstream(mine) << "mine";
    fs::permissions(mine, fs::perms::owner_read | fs::perms::owner_write);

    std::set<std::string> named;
    SweepLeftovers((below.root().string() + "/").c_str(), nullptr, [](void* context, const char* path) {
        static_cast<std::set<std::string>*>(context)->insert(path);
    }, &named);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(ReadWhole(mine), "mine");
    EXPECT_EQ(named, std::set<std::string>{ mine });
}

} // namespace

namespace {

// A kernel without openat2 (ENOSYS), or a system-call filter that refuses it
// (EPERM) or its structure (E2BIG): the folders below the input and the
// output are reached level by level instead, and every file is filed.
TEST(FaultsInAJob, WithoutOpenat2EveryFileIsFiled)
{
    for (int error : { ENOSYS, EPERM, E2BIG }) {
        for (bool move : { false, true }) {
            SCOPED_TRACE(std::string(std::strerror(error)) + (move ? ", move" : ", copy"));
            TempFolder root;
            const std::string song = "audio" + Id3v1Tag("Band");
            root.Write("in/disc 1/deep/t1.mp3", song);
            root.Write("in/t2.mp3", "no tag");
            Reports reports = SortFailing(root.root() / "in", root.root() / "out", JobRun{ move },
                                          { { FaultCall::kOpenBelow, 0, error } });
            EXPECT_EQ(reports.size(), 2u);
            for (const auto& said : reports)
                EXPECT_TRUE(IsFiled(said.second.outcome)) << said.first << ": " << DescribeOutcome(said.second.outcome);
            EXPECT_EQ(ReadWhole(root.root() / "out/Band/t1.mp3"), song);
            EXPECT_EQ(ReadWhole(root.root() / "out/t2.mp3"), "no tag");
            EXPECT_EQ(FilesBelow(root.root() / "in").size(), move ? 0u : 2u);
        }
    }
}

// Without openat2 too, a folder of the input made a link to another of its
// folders (a dot folder the scan does not enter) as the job takes a file of
// it in hand is not followed: nothing of that folder is filed.
TEST(FaultsInAJob, WithoutOpenat2ALinkSwappedInBelowTheInputIsNotFollowed)
{
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempFolder root;
        FolderSwap swap = WriteFolderSwapInput(root);
        SortFailing(root.root() / "in", root.root() / "out", JobRun{ move },
                    { { FaultCall::kOpenBelow, 0, ENOSYS } }, {}, SwapFolderForLink, &swap);
        ExpectFolderSwapNotFollowed(root, swap);
    }
}

// A move's artist folder, made by the job, whose flush fails: the name of a
// file moved into it would not be on disk. Once the flush fails, the file
// stays with the system's reason and the empty folder goes at the end;
// when a later try flushes it, the file is moved into it.
TEST(FaultsInAJob, AMoveGoesIntoAFolderTheJobMadeOnlyOnceItsNameIsFlushed)
{
    for (int nth : { 1, 0 }) {
        SCOPED_TRACE(nth == 0 ? "every flush of a folder fails" : "the first flush of a folder fails");
        TempFolder root;
        const std::string song = "audio" + Id3v1Tag("Band");
        root.Write("in/t1.mp3", song);
        root.Write("in/t2.mp3", "no tag");
        int flushes = 0;
        Reports reports = SortFailing(root.root() / "in", root.root() / "out", JobRun{ true },
                                      { { FaultCall::kSyncFolder, nth, EIO } }, {}, nullptr, nullptr,
                                      { FaultCall::kSyncFolder, &flushes });
        EXPECT_GE(flushes, 2) << "the folder's flush was not tried again";
        EXPECT_TRUE(IsFiled(reports["t2.mp3"].outcome));
        if (nth == 0) {
            EXPECT_EQ(reports["t1.mp3"].outcome, EntryOutcome::kLeftFolderNotCreated)
                << DescribeOutcome(reports["t1.mp3"].outcome);
            EXPECT_EQ(SystemText(reports["t1.mp3"].error), std::strerror(EIO));
            EXPECT_EQ(ReadWhole(root.root() / "in/t1.mp3"), song);
            EXPECT_EQ(FilesBelow(root.root() / "in"), std::set<std::string>{ "t1.mp3" });
            EXPECT_EQ(FilesBelow(root.root() / "out"), std::set<std::string>{ "t2.mp3" });
            EXPECT_FALSE(fs::exists(root.root() / "out/Band")) << "the folder made for it stays";
        } else {
            EXPECT_TRUE(IsFiled(reports["t1.mp3"].outcome)) << DescribeOutcome(reports["t1.mp3"].outcome);
            EXPECT_EQ(ReadWhole(root.root() / "out/Band/t1.mp3"), song);
            EXPECT_TRUE(FilesBelow(root.root() / "in").empty());
        }
    }
}

// A folder its first entry could not ready is tried again for the next
// entry bound there, by one worker alone and by the workers' path, where
// each worker remembers the folders its entries were placed into: only a
// folder made ready is remembered, so the later file is filed.
TEST(FaultsInAJob, AFolderThatFailedIsTriedAgainForTheNextFileBoundThere)
{
    for (bool batched : { false, true }) {
        SCOPED_TRACE(batched ? "the workers' path" : "one worker alone");
        TempFolder root;
        const std::string song = "audio" + Id3v1Tag("Band");
        root.Write("in/t1.mp3", song);
        root.Write("in/t2.mp3", "no tag");
        const std::string other = "other audio" + Id3v1Tag("Band");
        root.Write("in/t3.mp3", other);
        // Every flush of a folder fails until t3 is taken in hand.
        auto healOnT3 = [](void*, const char* source) {
            if (std::strcmp(FileNameOf(source), "t3.mp3") == 0)
                FailCall(FaultCall::kSyncFolder, 1 << 30, EIO);
        };
        Reports reports = SortFailing(root.root() / "in", root.root() / "out", JobRun{ true, batched }, {},
                                      { { FaultCall::kSyncFolder, 0, EIO } }, healOnT3);
        EXPECT_EQ(reports["t1.mp3"].outcome, EntryOutcome::kLeftFolderNotCreated)
            << DescribeOutcome(reports["t1.mp3"].outcome);
        EXPECT_EQ(SystemText(reports["t1.mp3"].error), std::strerror(EIO));
        EXPECT_TRUE(IsFiled(reports["t2.mp3"].outcome));
        EXPECT_EQ(reports["t3.mp3"].outcome, EntryOutcome::kFiledInArtistFolder)
            << DescribeOutcome(reports["t3.mp3"].outcome);
        EXPECT_EQ(ReadWhole(root.root() / "out/Band/t3.mp3"), other);
        EXPECT_EQ(FilesBelow(root.root() / "in"), std::set<std::string>{ "t1.mp3" });
        EXPECT_EQ(ReadWhole(root.root() / "in/t1.mp3"), song);
    }
}

} // namespace
