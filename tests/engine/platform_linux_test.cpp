// What the Linux build does differently: folder names as UTF-8, moves
// across file systems, and a job that never changes the current folder.
#include "platform.h"

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "copy_file.h"
#include "file_queue.h"
#include "folder_layout.h"
#include "sort_job.h"
#include "test_support.h"

namespace {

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
    char small[4];
    EXPECT_FALSE(NativeFolderName("\xF6\xF6", small, sizeof small));
}

TEST(IsSameFile, GoesByIdentityNotSpelling)
{
    TempFolder folder;
    folder.Write("sub/a", "a");
    folder.Write("b", "a");
    fs::create_hard_link(folder.root() / "sub/a", folder.root() / "hard link");

    EXPECT_TRUE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("sub/./../sub/a").c_str()));
    EXPECT_TRUE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("hard link").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("b").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("sub/a").c_str(), folder.Path("missing").c_str()));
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

    JobSettings settings = {};
    std::strcpy(settings.inputFolder, input.c_str());
    std::strcpy(settings.outputFolder, output.Path().c_str());
    settings.moveFiles = true;
    FileQueue queue;
    SortFiles(settings, queue, SortJobHooks());

    EXPECT_HOLDS(output.root() / "Far Away/big.mp3", big);
    EXPECT_EQ(ReadWhole(output.root() / "taken.mp3"), "old");
    EXPECT_EQ(FilesBelow(input), std::set<std::string>{ "taken.mp3" });
    EXPECT_EQ(FilesBelow(output.root()), (std::set<std::string>{ "Far Away/big.mp3", "taken.mp3" }));
    fs::current_path("/");
    fs::remove_all(input);
}

} // namespace

// The Linux command never changes the current folder: not while it scans,
// not while it files, in either mode and with one worker or several.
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
            JobSettings settings = {};
            std::strcpy(settings.inputFolder, folder.Path("in").c_str());
            std::strcpy(settings.outputFolder, folder.Path("out").c_str());
            settings.moveFiles = move;
            fs::create_directories(folder.root() / "out");
            struct Seen { std::string start; int moved = 0; int filed = 0; } seen{ start };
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
            FileQueue queue;
            ASSERT_TRUE(SortFiles(settings, queue, hooks));
            EXPECT_EQ(seen.moved, 0) << (move ? "move" : "copy") << ", " << workers << " workers";
            EXPECT_EQ(seen.filed, 8);
        }
    }
}
