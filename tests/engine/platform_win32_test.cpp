// What the Windows build relies on from the system: file identity sees
// through differences of spelling, names it refuses stay refused, hidden
// copies of killed jobs are cleared, and a move to another volume is the
// job's own copy.
#include "platform.h"

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "copy_file.h"
#include "test_support.h"

namespace {

TEST(IsSameFile, SeesThroughCaseAndDotSegments)
{
    TempFolder folder;
    folder.Write("Sub/Song.mp3", "a");
    folder.Write("Other.mp3", "a");

    EXPECT_TRUE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("SUB\\song.MP3").c_str()));
    EXPECT_TRUE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("Sub\\.\\..\\Sub\\Song.mp3").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("Other.mp3").c_str()));
    EXPECT_FALSE(IsSameFile(folder.Path("Sub\\Song.mp3").c_str(), folder.Path("missing.mp3").c_str()));
}

TEST(MakeFolder, FailsForNamesWindowsRefuses)
{
    TempFolder folder;

    EXPECT_EQ(MakeFolder(folder.Path("bad?name").c_str()), FolderResult::kFailed);
    EXPECT_EQ(MakeFolder(folder.Path("star*").c_str()), FolderResult::kFailed);
}

} // namespace

namespace {

// The hidden copies a killed job left are cleared by a later job: only those
// with the hidden name and marks that no running job holds open.
TEST(SweepLeftovers, RemovesOnlyUnheldMarkedHiddenCopies)
{
    TempFolder folder;
    const DWORD marks = FILE_ATTRIBUTE_HIDDEN;
    struct Case { const char* name; DWORD attributes; bool held; bool removed; };
    const Case cases[] = {
        { ".vellorin-0000000a.part", marks, false, true },
        { ".vellorin-0000000b.part", marks, true, false },
        { ".vellorin-0000000c.part", FILE_ATTRIBUTE_NORMAL, false, false },
        { ".vellorin-1234567.part", marks, false, false },
        { "song.mp3", marks, false, false },
    };
    std::vector<HANDLE> held;
    for (const Case& c : cases) {
        folder.Write(c.name, "x");
        SetFileAttributesA(folder.Path(c.name).c_str(), c.attributes);
        if (c.held)
            held.push_back(CreateFileA(folder.Path(c.name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
    }

    // Wine shows every file whose name begins with a dot as hidden, so there
    // an unmarked one cannot be made.
    std::vector<bool> markedAnyway;
    for (const Case& c : cases)
        markedAnyway.push_back(c.attributes == FILE_ATTRIBUTE_NORMAL
            && (GetFileAttributesA(folder.Path(c.name).c_str()) & FILE_ATTRIBUTE_HIDDEN));

    SweepLeftovers(folder.Path().c_str());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!markedAnyway[i])
            EXPECT_EQ(fs::exists(folder.root() / cases[i].name), !cases[i].removed) << cases[i].name;
    }
    for (HANDLE file : held)
        CloseHandle(file);
}

// A move to another volume is the job's own copy, so a stop request ends it
// between blocks with the source whole and nothing at the destination.
TEST(MoveToAnotherVolume, IsCopiedByTheJobAndStopsBetweenBlocks)
{
    if (GetDriveTypeA("D:\\") == DRIVE_NO_ROOT_DIR)
        GTEST_SKIP() << "no second volume D: here";
    TempFolder output;
    std::string source = "D:\\vellorin-move-" + std::to_string(GetCurrentProcessId()) + ".mp3";
    const std::string bytes = PatternBytes(kTransferBlockSize * 4 + 3, 12);
    std::vector<char> buffer(kTransferBlockSize);
    struct Stop { std::atomic<bool> flag{false}; } stop;
    TransferContext context;
    context.buffer = buffer.data();
    context.stopRequest = &stop.flag;
    context.context = &stop;
    context.onBlock = [](void* c) { static_cast<Stop*>(c)->flag = true; };
    TransferReport report;
    { std::ofstream(source, std::ios::binary) << bytes; }

    EXPECT_EQ(MoveNoReplace(source.c_str(), output.Path("moved.mp3").c_str()), MoveResult::kCrossDevice);
    EXPECT_EQ(MoveOneFile(source.c_str(), output.Path("moved.mp3").c_str(), context, report),
              CopyResult::kStopped);
    EXPECT_HOLDS(source, bytes);
    EXPECT_TRUE(FilesBelow(output.root()).empty());

    stop.flag = false;
    context.stopRequest = nullptr;
    EXPECT_EQ(MoveOneFile(source.c_str(), output.Path("moved.mp3").c_str(), context, report),
              CopyResult::kCopied);
    EXPECT_HOLDS(output.Path("moved.mp3"), bytes);
    EXPECT_FALSE(fs::exists(source));
}

} // namespace
