// What the Linux build does differently: folder names as UTF-8, moves
// across file systems, and a job that never changes the current folder.
#include "platform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "copy_file.h"
#include "file_queue.h"
#include "folder_layout.h"
#include "id3v1.h"
#include "sort_job.h"
#include "folder_swap_posix.h"
#include "test_support.h"
#include "user_lock.h"

namespace {

// Runs one job of `input` into `output`, which is made first, with `hooks`.
bool SortWith(const std::string& input, const std::string& output, bool move, const SortJobHooks& hooks)
{
    JobSettings settings = {};
    std::strcpy(settings.inputFolder, input.c_str());
    std::strcpy(settings.outputFolder, output.c_str());
    settings.moveFiles = move;
    fs::create_directories(fs::u8path(output));
    FileQueue queue;
    return SortFiles(settings, queue, hooks);
}

// Input that is not strict UTF-8 is converted byte by byte: F6 becomes C3 B6, and 80, the euro
// sign in Windows-1252, becomes E2 82 AC. Bytes that code page leaves unassigned keep their number
// as the code point, so 81 becomes C2 81.
TEST(NativeFolderName, KeepsUtf8AndReadsOtherBytesAsWindows1252)
{
    struct Case { const char* name; std::string in; std::string expected; };
    const Case cases[] = {
        { "ascii", "Miles Davis", "Miles Davis" },
        { "utf-8 kept", "Bj\xC3\xB6rk", "Bj\xC3\xB6rk" },
        { "latin-1 byte", "Bj\xF6rk", "Bj\xC3\xB6rk" },
        { "windows-1252 quote and euro", "\x93" "Hi\x94 \x80", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC" },
        { "unassigned byte as Windows reads it", "A\x81\x9D", "A\xC2\x81\xC2\x9D" },
        { "lone continuation byte", "\xA9 2005", "\xC2\xA9 2005" },
        // Byte runs that only a loose check takes for UTF-8.
        { "surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC" },
        { "overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF" },
        { "overlong three bytes", "\xE0\x80\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC" },
        { "four bytes kept", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5" },
        { "largest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[128];
        ASSERT_TRUE(NativeFolderName(c.in.c_str(), out, sizeof out));
        EXPECT_EQ(std::string(out), c.expected);
    }
    // Each F6 grows to two bytes, so the result needs four and a terminating zero, five in all.
    // One byte too few must give false, not a shortened name.
    char small[4];
    EXPECT_FALSE(NativeFolderName("\xF6\xF6", small, sizeof small));
}

TEST(IsSameFile, GoesByIdentityNotSpelling)
{
    TempFolder folder;
    folder.Write("sub/a", "a");
    // The same content as sub/a, so a comparison by bytes would wrongly call the two the same
    // file.
    folder.Write("b", "a");
    fs::create_hard_link(folder.root() / "sub/a", folder.root() / "hard link");

    EXPECT_TRUE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("sub/./../sub/a").c_str()));
    EXPECT_TRUE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("hard link").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("b").c_str()));
    // A path that leads to no file has no identity to compare, so the answer is false.
    EXPECT_FALSE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("missing").c_str()));
}

// An entry's destinations are reached from the output folder held open: once
// its artist folder is reached, a link put in the folder's place sends no
// call through it, each acts in the folder reached; the next entry reaches
// the folder again, finds the link, and then nothing goes through. Nor is a
// folder made through a level that is a link.
TEST(OutputFolders, CallsGoThroughTheFolderReachedNeverThroughALinkPutInItsPlace)
{
    const char* leftover = ".vellorin-0000000a000000000001.part";
    TempFolder folder;
    folder.MakeFolder("out/Band");
    folder.Write("outside/kept.mp3", "a private file");
    folder.Write(std::string("outside/") + leftover, "x");
    folder.Write(std::string("out/Band/") + leftover, "x");
    for (const char* marked : { "outside", "out/Band" }) {
        fs::permissions(folder.root() / marked / leftover, fs::perms::owner_read | fs::perms::owner_write);
        setxattr((folder.root() / marked / leftover).c_str(), "user.vellorin.hidden-copy", "1", 1, 0);
    }
    folder.Write("in/moved.mp3", "moved in");
    const std::string band = folder.Path("out") + "/Band/";
    auto at = [&](const char* name) { return band + name; };
    OutputFolders outputs;
    ASSERT_TRUE(OpenOutputFolders((folder.Path("out") + "/").c_str(), outputs));
    ASSERT_EQ(ReachDestinationFolder(outputs, at("a.mp3").c_str()), FolderResult::kReady);
    fs::rename(folder.root() / "out/Band", folder.root() / "out/Band.was");
    if (!MakeSystemLink(folder.root() / "outside", folder.root() / "out/Band")) {
        CloseOutputFolders(outputs);
        GTEST_SKIP() << "this system makes no links";
    }

    TemporaryFile temporary;
    ASSERT_TRUE(CreateTemporary(at("a.mp3").c_str(), temporary, &outputs));
    EXPECT_TRUE(WriteToFile(temporary.file, "placed", 6));
    EXPECT_EQ(PlaceTemporary(temporary, at("a.mp3").c_str()), PlaceResult::kPlaced);
    DiscardTemporary(temporary);
    ASSERT_TRUE(CreateTemporary(at("a.mp3").c_str(), temporary, &outputs));
    EXPECT_TRUE(WriteToFile(temporary.file, "replaced", 8));
    EXPECT_TRUE(ReplaceWithTemporary(temporary, at("a.mp3").c_str()));
    DiscardTemporary(temporary);
    FileStamp stamp;
    EXPECT_TRUE(StampOfPath(at("a.mp3").c_str(), stamp, &outputs));
    EXPECT_FALSE(StampOfPath(at("kept.mp3").c_str(), stamp, &outputs));
    EXPECT_EQ(MoveNoReplace(folder.Path("in/moved.mp3").c_str(), at("moved.mp3").c_str(), &outputs),
              MoveResult::kMoved);
    EXPECT_FALSE(RemoveFile(at("kept.mp3").c_str(), &outputs));
    SweepLeftovers(band.c_str(), &outputs);

    // The next entry: the link is found, and no call goes through it.
    EXPECT_EQ(ReachDestinationFolder(outputs, at("b.mp3").c_str()), FolderResult::kIsLink);
    EXPECT_FALSE(CreateTemporary(at("b.mp3").c_str(), temporary, &outputs));
    DiscardTemporary(temporary);
    EXPECT_FALSE(StampOfPath(at("kept.mp3").c_str(), stamp, &outputs));
    EXPECT_FALSE(RemoveFile(at("kept.mp3").c_str(), &outputs));
    EXPECT_EQ(MoveNoReplace(folder.Path("out/Band.was/moved.mp3").c_str(), at("b.mp3").c_str(), &outputs),
              MoveResult::kFailed);
    SweepLeftovers(band.c_str(), &outputs);
    CloseOutputFolders(outputs);
    EXPECT_EQ(MakeFolderInside((folder.Path("out") + "/").c_str(), "Band/Album"), FolderResult::kIsLink);

    EXPECT_EQ(FilesBelow(folder.root() / "outside"), (std::set<std::string>{ "kept.mp3", leftover }));
    EXPECT_EQ(FilesBelow(folder.root() / "out/Band.was"), (std::set<std::string>{ "a.mp3", "moved.mp3" }));
    EXPECT_EQ(ReadWhole(folder.root() / "out/Band.was/a.mp3"), "replaced");
}

// A move between two file systems copies, then removes the source; the
// shared-memory file system is a different one from the temporary folder.
TEST(SortFilesAcrossFileSystems, MoveCopiesThenRemovesTheSourceAndNeverReplaces)
{
    TempFolder output;
    fs::path input = fs::path("/dev/shm") / ("vellorin-test-" + std::to_string(getpid()));
    struct stat a, b;
    if (stat("/dev/shm", &a) != 0 || stat(output.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    fs::create_directories(input);
    const std::string big = PatternBytes(kTransferBlockSize * 3 + 5, 11) + Id3v1Tag("Far Away");
    std::ofstream(input / "big.mp3", std::ios::binary) << big;
    std::ofstream(input / "taken.mp3", std::ios::binary) << "new";
    output.Write("taken.mp3", "old");

    SortWith(input.string(), output.Path(), true, SortJobHooks());

    EXPECT_HOLDS(output.root() / "Far Away/big.mp3", big);
    EXPECT_EQ(ReadWhole(output.root() / "taken.mp3"), "old");
    EXPECT_EQ(FilesBelow(input), std::set<std::string>{ "taken.mp3" });
    EXPECT_EQ(FilesBelow(output.root()), (std::set<std::string>{ "Far Away/big.mp3", "taken.mp3" }));
    fs::current_path("/");
    fs::remove_all(input);
}

// A source swapped after the scan listed it, as the job takes it in hand,
// for a link to a file outside the input or for a FIFO: neither is filed,
// copied or moved, and the file outside stays as it was.
TEST(SourceSwappedAfterTheScan, ALinkOrAFifoInItsPlaceIsNeverFiled)
{
    for (bool fifo : { false, true }) {
        for (bool move : { false, true }) {
            SCOPED_TRACE(std::string(fifo ? "FIFO" : "link") + (move ? ", move" : ", copy"));
            TempFolder root;
            root.Write("outside.mp3", "bytes from outside the input");
            root.Write("in/a.mp3", "the listed file");
            struct Swap { std::string source, outside; bool fifo; bool done; } swap
                = { root.Path("in/a.mp3"), root.Path("outside.mp3"), fifo, false };
            SortJobHooks hooks;
            hooks.context = &swap;
            // As both programs run a job: each file opened once, for its
            // tags and its transfer.
            hooks.readTagsOfFile = ReadId3v1FieldsOfFile;
            hooks.onEntryStart = [](void* context, const char*) {
                Swap* s = static_cast<Swap*>(context);
                unlink(s->source.c_str());
                s->done = s->fifo ? mkfifo(s->source.c_str(), 0600) == 0
                                  : symlink(s->outside.c_str(), s->source.c_str()) == 0;
            };
            SortWith(root.Path("in"), root.Path("out"), move, hooks);

            ASSERT_TRUE(swap.done);
            std::error_code ignored;
            EXPECT_FALSE(fs::exists(fs::symlink_status(root.root() / "out" / "a.mp3", ignored)));
            EXPECT_TRUE(fs::is_empty(root.root() / "out"));
            EXPECT_EQ(ReadWhole(root.root() / "outside.mp3"), "bytes from outside the input");
            EXPECT_TRUE(fs::exists(fs::symlink_status(root.root() / "in" / "a.mp3", ignored)))
                << "what was put in the source's place stays there";
        }
    }
}

// A folder of the input swapped, as the job takes a file of it in hand,
// for a link to another folder of the input (a dot folder the scan does
// not enter): nothing of that folder is filed, in either mode.
TEST(SourceSwappedAfterTheScan, AFolderMadeALinkWithinTheInputIsNotFollowed)
{
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempFolder root;
        FolderSwap swap = WriteFolderSwapInput(root);
        SortJobHooks hooks;
        hooks.context = &swap;
        hooks.readTagsOfFile = ReadId3v1FieldsOfFile;
        hooks.onEntryStart = SwapFolderForLink;
        SortWith(root.Path("in"), root.Path("out"), move, hooks);
        ExpectFolderSwapNotFollowed(root, swap);
    }
}

// Sets or clears a file's immutable flag, which even root cannot remove a
// file past; false where the file system has no such flag.
bool SetImmutable(const std::string& path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
        && (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        close(fd);
    return done;
}

// A move to another file system whose source cannot be removed: the copy
// goes again, the source stays whole, and the reason names the source and
// the system's refusal, not a write to the output.
TEST(SortFilesAcrossFileSystems, ASourceThatCannotBeRemovedStaysWholeAndSaysSo)
{
    TempFolder input;
    fs::path output = fs::path("/dev/shm") / ("vellorin-test-out-" + std::to_string(getpid()));
    struct stat a, b;
    if (stat("/dev/shm", &a) != 0 || stat(input.Path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system here";
    const std::string song = PatternBytes(5000, 3) + Id3v1Tag("Far Away");
    input.Write("stuck.mp3", song);
    if (!SetImmutable(input.Path("stuck.mp3"), true))
        GTEST_SKIP() << "no immutable files here";
    fs::create_directories(output);

    struct Seen { EntryOutcome outcome = EntryOutcome::kFiledInArtistFolder; int error = 0; } seen;
    SortJobHooks hooks;
    hooks.context = &seen;
    hooks.onEntry = [](void* context, const EntryReport& report) {
        static_cast<Seen*>(context)->outcome = report.outcome;
        static_cast<Seen*>(context)->error = report.error;
    };
    SortWith(input.Path(), output.string(), true, hooks);
    SetImmutable(input.Path("stuck.mp3"), false);

    EXPECT_EQ(seen.outcome, EntryOutcome::kLeftSourceNotRemoved) << DescribeOutcome(seen.outcome);
    EXPECT_EQ(seen.error, EPERM);
    EXPECT_HOLDS(input.root() / "stuck.mp3", song);
    EXPECT_TRUE(FilesBelow(output).empty());
    EXPECT_FALSE(fs::exists(output / "Far Away")) << "the folder made for it stays";
    fs::remove_all(output);
}

} // namespace

// The Linux command never changes the current folder: not while it scans,
// not while it files, in either mode and with one worker or several.
// A sparse source (a disk image, a download in progress) is copied run of
// data by run: the same bytes, and about the room the source takes, not its
// size. The holes lie at the start, between runs and at the end.
TEST(CopyByChunksSparse, KeepsTheSourcesHoles)
{
    struct Run { std::uint64_t at; std::size_t length; };
    struct Case { const char* name; std::uint64_t size; std::vector<Run> runs; };
    const std::uint64_t mib = 1 << 20;
    const Case cases[] = {
        { "hole at the end", 8 * mib, { { 0, 70000 }, { 3 * mib, 5000 } } },
        { "data at the end", 8 * mib, { { 2 * mib, 4096 }, { 8 * mib - 300000, 300000 } } },
        { "one byte of data", 4 * mib, { { mib + 17, 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::string source = folder.Path("image.bin"), destination = folder.Path("copy.bin");
        std::string expected(c.size, '\0');
        {
            std::ofstream out(source, std::ios::binary);
            for (const Run& run : c.runs) {
                std::string bytes(run.length, '\0');
                for (std::size_t i = 0; i < run.length; ++i)
                    bytes[i] = static_cast<char>('a' + (run.at + i) % 23);
                expected.replace(run.at, run.length, bytes);
                out.seekp(static_cast<std::streamoff>(run.at));
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
        fs::resize_file(source, c.size);
        struct stat before;
        ASSERT_EQ(stat(source.c_str(), &before), 0);
        if (static_cast<std::uint64_t>(before.st_blocks) * 512 >= c.size)
            GTEST_SKIP() << "this file system keeps no holes";

        std::vector<char> buffer(kTransferBlockSize);
        TransferContext context;
        context.buffer = buffer.data();
        TransferReport report;
        ASSERT_EQ(CopyByChunks(source.c_str(), destination.c_str(), context, report), CopyResult::kCopied);
        EXPECT_EQ(report.copied, c.size);
        EXPECT_HOLDS(destination, expected);
        struct stat after;
        ASSERT_EQ(stat(destination.c_str(), &after), 0);
        EXPECT_LE(after.st_blocks, before.st_blocks + 256) << "the holes were filled";
    }
}

TEST(LinuxJob, NeverChangesTheCurrentFolder)
{
    for (bool move : { false, true }) {
        for (int workers : { 1, 4 }) {
            TempFolder folder;
            for (int i = 0; i < 8; ++i)
                folder.Write("in/disc" + std::to_string(i % 2) + "/t" + std::to_string(i) + ".mp3",
                             "audio" + Id3v1Tag(i % 3 == 0 ? "" : "Artist " + std::to_string(i % 3)));
            char start[kPathTextSize];
            ASSERT_TRUE(CurrentFolder(start, sizeof start));
            // Called from each worker at once.
            struct Seen { std::string start; std::atomic<int> moved{0}; std::atomic<int> filed{0}; } seen{ start };
            SortJobHooks hooks;
            hooks.workers = workers;
            hooks.readTagsOfFile = ReadId3v1FieldsOfFile;
            hooks.context = &seen;
            hooks.onEntry = [](void* context, const EntryReport& report) {
                Seen& seen = *static_cast<Seen*>(context);
                char now[kPathTextSize];
                if (!CurrentFolder(now, sizeof now) || seen.start != now)
                    ++seen.moved;
                seen.filed += IsFiled(report.outcome);
            };
            ASSERT_TRUE(SortWith(folder.Path("in"), folder.Path("out"), move, hooks));
            EXPECT_EQ(seen.moved, 0) << (move ? "move" : "copy") << ", " << workers << " workers";
            EXPECT_EQ(seen.filed, 8);
        }
    }
}

namespace {

// The user's locks: one holder at a time, though the last holder removes the
// lock's file as it lets go. A job that was waiting on the file removed
// must not count itself its holder, or a job coming later, finding no file,
// would make a new one and hold the lock too.
TEST(UserLock, OneHolderAtATimeThoughTheLastRemovesItsFile)
{
    TempFolder runtime, guarded;
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0700), 0);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    std::string kept = before ? before : "";
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    int folder = open(guarded.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    UserLock first, second, third;
    ASSERT_EQ(TakeUserLock(folder, "jobs", false, nullptr, first), UserLockResult::kTaken);
    std::atomic<bool> secondHolds{false};
    std::thread waiter([&]() {
        // Waits on the first holder's file, which goes as it lets go.
        EXPECT_EQ(TakeUserLock(folder, "jobs", false, nullptr, second), UserLockResult::kTaken);
        secondHolds = true;
    });
    // Time for the waiter to be waiting on the first file; were it not yet,
    // it finds it gone and the case below holds all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ReleaseUserLock(first);
    waiter.join();
    ASSERT_TRUE(secondHolds);
    // Held by the second: a third, told to stop at once, does not get it.
    std::atomic<bool> stop{true};
    UserLockWait wait;
    wait.stopRequest = &stop;
    EXPECT_EQ(TakeUserLock(folder, "jobs", false, &wait, third), UserLockResult::kStopped);
    ReleaseUserLock(third);
    ReleaseUserLock(second);
    // Let go by all, the lock leaves no file.
    EXPECT_TRUE(fs::is_empty(runtime.root() / "vellorin"));
    close(folder);
    if (before)
        setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
