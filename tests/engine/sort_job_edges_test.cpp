// Edges of the sort job that each once went unchecked: the hidden copy's
// name at the exact length limit, a source swapped between a move's copy and
// the removal of its source, the bytes counted for a copy that was left, the
// number a dot-named file takes beside a taken name, the dry run's reason for
// a destination that is the file itself, and the system's reason for a
// folder that could not be made.
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "copy_file.h"
#include "folder_layout.h"
#include "id3v1.h"
#include "platform.h"
#include "sort_job.h"
#include "test_support.h"

namespace {

struct Filed {
    std::string source;
    std::string destination;
    EntryOutcome outcome;
    std::uint64_t bytes;
    int error;
};

struct EdgeRun {
    JobSettings settings = {};
    SortJobHooks hooks;
    JobProgress progress;
    std::vector<Filed> reports;
    FileQueue* queue = nullptr;
    std::function<void(const char*)> onStart;
};

// Runs one job as the program does (on a worker thread, the queue served
// here) and gives every report.
std::vector<Filed> RunJob(QueueHost& host, const std::string& input, const std::string& output,
                          bool move, bool dryRun = false, bool keepBoth = false,
                          std::function<void(const char*)> onStart = {},
                          TagReaderOfFile tagsOfOpenFile = nullptr,
                          TagReaderOfBytes tagsOfBytes = nullptr)
{
    static EdgeRun run;   // zero-filled path texts, as the engine expects
    run.settings = JobSettings();
    std::strncpy(run.settings.inputFolder, input.c_str(), kPathTextSize - 1);
    std::strncpy(run.settings.outputFolder, output.c_str(), kPathTextSize - 1);
    run.settings.moveFiles = move;
    run.hooks = SortJobHooks();
    run.hooks.dryRun = dryRun;
    run.hooks.keepBoth = keepBoth;
    run.hooks.progress = &run.progress;
    run.progress.bytesDone = 0;
    run.hooks.context = &run;
    run.hooks.onEntry = [](void* context, const EntryReport& report) {
        static_cast<EdgeRun*>(context)->reports.push_back(
            { report.source, report.destination, report.outcome, report.bytes, report.error });
    };
    run.onStart = std::move(onStart);
    run.hooks.readTagsOfFile = tagsOfOpenFile;
    run.hooks.readTagsOfBytes = tagsOfBytes;
    if (run.onStart) {
        run.hooks.onEntryStart = [](void* context, const char* source) {
            static_cast<EdgeRun*>(context)->onStart(source);
        };
    }
    run.reports.clear();
    run.queue = &host.queue();
    host.RunOnWorker([](void* context) {
        EdgeRun* job = static_cast<EdgeRun*>(context);
        SortFiles(job->settings, *job->queue, job->hooks);
    }, &run);
    return run.reports;
}

void WriteFile(const std::string& path, const std::string& bytes, bool append = false)
{
    std::ofstream(fs::u8path(path), append ? std::ios::binary | std::ios::app : std::ios::binary)
        << bytes;
}

// A folder below `base` whose path text is exactly `length` characters long.
std::string FolderOfLength(const TempFolder& base, std::size_t length)
{
    std::string path = base.Path();
    while (path.size() < length) {
        std::size_t room = length - path.size() - 1;   // less the separator
        // No name longer than 200, and never a last piece too short to be one.
        std::size_t piece = room > 200 ? (room - 200 == 1 ? 150 : 200) : room;
        path += kPathSeparator + std::string(piece, 'd');
    }
    fs::create_directories(fs::u8path(path));
    return path;
}

// A destination of the longest path exactly is filed, copied or moved,
// though the copy's hidden name beside it is longer still; one character
// more and the file stays, "path too long", before a byte is written.
TEST(SortJobEdges, ADestinationThatFitsIsFiledWhateverItsHiddenCopysNameNeeds)
{
    TempFolder input, output;
    QueueHost host;
    const std::size_t atLimit = kMaxPathLength - std::strlen("/a.mp3");
    std::string fits = FolderOfLength(output, atLimit);
    std::string over = FolderOfLength(output, atLimit + 1);
    ASSERT_EQ(fits.size(), atLimit);
    ASSERT_EQ(over.size(), atLimit + 1);
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        input.Write("a.mp3", "untagged");
        std::vector<Filed> left = RunJob(host, input.Path(), over, move);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].outcome, EntryOutcome::kLeftPathTooLong);
        EXPECT_TRUE(fs::is_empty(fs::u8path(over))) << "no hidden copy may be left";

        std::vector<Filed> filed = RunJob(host, input.Path(), fits, move);
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(filed[0].outcome, EntryOutcome::kFiledInOutputFolder);
        EXPECT_EQ(ReadWhole(fs::u8path(fits + kPathSeparator + "a.mp3")), "untagged");
        EXPECT_EQ(fs::exists(fs::u8path(input.Path("a.mp3"))), !move);
        fs::remove(fs::u8path(fits + kPathSeparator + "a.mp3"));
    }
}

// Between a move's copy and the removal of its source, another file takes
// the source's name. The check through the open source misses that; the
// check of the name does not: the file now under the name stays whole, and
// the copy goes.
TEST(SortJobEdges, AMoveNeverRemovesAFileSwappedInUnderTheSourcesName)
{
    TempFolder folder;
    std::vector<char> buffer(kTransferBlockSize);
    const std::string moved = PatternBytes(kTransferBlockSize * 2 + 100, 1);
    const std::string newcomer = "another file, written while the move ran";
    folder.Write("in.bin", moved);
    folder.Write("newcomer.bin", newcomer);
    struct Swap { std::string from, to; bool done; std::error_code error; } swap
        = { folder.Path("newcomer.bin"), folder.Path("in.bin"), false, {} };
    TransferContext context;
    context.buffer = buffer.data();
    context.context = &swap;
    context.onBlock = [](void* c) {
        Swap& swap = *static_cast<Swap*>(c);
        if (!swap.done)
            fs::rename(fs::u8path(swap.from), fs::u8path(swap.to), swap.error);
        swap.done = true;
    };
    TransferReport report;
    CopyResult result = MoveByCopy(folder.Path("in.bin").c_str(), folder.Path("out.bin").c_str(),
                                   context, report);
    if (!swap.done)
        GTEST_SKIP() << "the file system cloned the file whole, with no block between";
    if (swap.error)
        GTEST_SKIP() << "this system lets no file take the name of a file open for reading";

    EXPECT_EQ(result, CopyResult::kSourceChanged);
    EXPECT_EQ(ReadWhole(folder.Path("in.bin")), newcomer);
    EXPECT_EQ(FilesBelow(folder.root()), std::set<std::string>{ "in.bin" });
}

// A move renames whatever has the source's name: a link or another file
// put there after the job opened the source goes back to that name, and
// the entry is left as changed.
TEST(SortJobEdges, AMoveGivesBackWhatWasPutInPlaceOfTheOpenedSource)
{
    TempFolder folder;
    folder.Write("opened.mp3", "the file the job opened");
    folder.Write("outside.mp3", "a file from elsewhere");
    FileHandle opened = kNoFile;
    FileStamp stamp;
    ASSERT_EQ(OpenToReadWithStamp(folder.Path("opened.mp3").c_str(), opened, stamp), OpenResult::kOpened);
    std::error_code renamed;
    fs::rename(fs::u8path(folder.Path("opened.mp3")), fs::u8path(folder.Path("kept.mp3")), renamed);
    if (renamed) {
        CloseFile(opened);
        GTEST_SKIP() << "this system renames no file open for reading";
    }
    fs::create_directories(folder.root() / "out");
    struct Case { const char* name; bool link; };
    for (const Case c : { Case{ "a link", true }, Case{ "another file", false } }) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        if (c.link)
            fs::create_symlink(folder.root() / "outside.mp3", folder.root() / "opened.mp3", error);
        else
            fs::copy_file(folder.root() / "outside.mp3", folder.root() / "opened.mp3");
        if (error) {
            CloseFile(opened);
            GTEST_SKIP() << "this system makes no links";
        }
        std::vector<char> buffer(kTransferBlockSize);
        TransferContext context;
        context.buffer = buffer.data();
        context.source = opened;
        context.sourceStamp = stamp;
        TransferReport report;
        EXPECT_EQ(MoveOneFile(folder.Path("opened.mp3").c_str(), folder.Path("out/song.mp3").c_str(),
                              context, report), CopyResult::kSourceChanged);
        EXPECT_EQ(fs::is_symlink(folder.root() / "opened.mp3"), c.link);
        EXPECT_EQ(ReadWhole(folder.Path("opened.mp3")), "a file from elsewhere");
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.root() / "out/song.mp3")));
        fs::remove(folder.root() / "opened.mp3");
    }
    CloseFile(opened);
}

// A folder of the input that is made a link to a folder outside it while
// the job runs (after the scan listed its files) is not followed: the files
// it leads to stay where they are and nothing of them reaches the output,
// whether the tag is read by the file's path or from the job's own open.
// The folder is swapped as its file is taken in hand, after a file of the
// input folder itself: the Windows job lists a folder as its current one,
// which cannot be renamed, and makes the output folder current for a file.
TEST(SortJobEdges, AFolderMadeALinkDuringTheJobIsNotFollowed)
{
    struct Case {
        const char* name;
        bool move;
        TagReaderOfFile tagsOfOpenFile;
        TagReaderOfBytes tagsOfBytes;
    };
    const Case cases[] = {
        { "copy, tag read by path", false, nullptr, nullptr },
        { "move, tag read by path", true, nullptr, nullptr },
        { "copy, tag read from the open file", false, ReadId3v1FieldsOfFile, nullptr },
        { "move, tag read from the open file", true, ReadId3v1FieldsOfFile, nullptr },
        { "copy, file read whole", false, ReadId3v1FieldsOfFile, ReadId3v1FieldsFromMemory },
        { "move, file read whole", true, ReadId3v1FieldsOfFile, ReadId3v1FieldsFromMemory },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("in/first.mp3", "the first song" + Id3v1Tag("Band"));
        folder.Write("in/sub/song.mp3", "the input's song" + Id3v1Tag("Band"));
        folder.Write("outside/song.mp3", "a private file" + Id3v1Tag("Victim"));
        folder.MakeFolder("out");
        bool linked = false;
        auto swap = [&](const char* source) {
            if (linked || std::strcmp(FileNameOf(source), "song.mp3") != 0)
                return;
            linked = MakeSystemLink(folder.root() / "outside", folder.root() / "in/sub",
                                    folder.root() / "in/sub.was");
        };
        QueueHost host;
        std::vector<Filed> reports = RunJob(host, folder.Path("in"), folder.Path("out"), c.move, false,
                                            false, swap, c.tagsOfOpenFile, c.tagsOfBytes);
        if (!linked)
            GTEST_SKIP() << "this system makes no links";
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].outcome, EntryOutcome::kFiledInArtistFolder);
        EXPECT_EQ(reports[1].outcome, c.move ? EntryOutcome::kLeftChangedWhileMoving
                                             : EntryOutcome::kLeftChangedWhileCopying);
        EXPECT_HOLDS(folder.root() / "outside/song.mp3", "a private file" + Id3v1Tag("Victim"));
        EXPECT_HOLDS(folder.root() / "in/sub.was/song.mp3", "the input's song" + Id3v1Tag("Band"));
        EXPECT_EQ(FilesBelow(folder.root() / "out"), std::set<std::string>{ "Band/first.mp3" });
    }
}

// A small file is read whole once, for its tag and its copy. One that
// changes after that read (grows, is cut short, or is rewritten with the
// same size) is not filed from the bytes read: it stays "changed while being
// copied", nothing of it in the output. One left as it was is filed whole.
std::string g_changing;   // the file the tag reader changes, and how
void (*g_change)(const std::string& path) = nullptr;

void ReadThenChange(const char* data, std::size_t length, const char* name, TagFields& tags)
{
    ReadId3v1FieldsFromMemory(data, length, name, tags);
    if (g_change)
        g_change(g_changing);
}

TEST(SortJobEdges, ASmallFileThatChangesAfterItWasReadWholeIsNotFiled)
{
    const std::string song = PatternBytes(4000, 3) + Id3v1Tag("Band");
    struct Case { const char* name; void (*change)(const std::string& path); bool filed; };
    const Case cases[] = {
        { "left as it was", nullptr, true },
        { "grows", [](const std::string& path) { WriteFile(path, "more", true); }, false },
        { "cut short", [](const std::string& path) { fs::resize_file(fs::u8path(path), 100); }, false },
        { "rewritten, same size", [](const std::string& path) {
              WaitUntilFileClockMoves(fs::u8path(path).parent_path());
              std::string bytes = ReadWhole(fs::u8path(path));
              bytes[10] ^= 1;
              WriteFile(path, bytes);
          }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder input, output;
        input.Write("song.mp3", song);
        g_changing = input.Path("song.mp3");
        g_change = c.change;
        QueueHost host;

        std::vector<Filed> reports = RunJob(host, input.Path(), output.Path(), false, false, false, {},
                                            ReadId3v1FieldsOfFile, ReadThenChange);
        g_change = nullptr;

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].outcome, c.filed ? EntryOutcome::kFiledInArtistFolder
                                              : EntryOutcome::kLeftChangedWhileCopying);
        if (c.filed)
            EXPECT_HOLDS(output.root() / "Band/song.mp3", song);
        else
            EXPECT_TRUE(FilesBelow(output.root()).empty());
    }
}

// An artist folder the job made, replaced by a link to a folder outside the
// output before the job's next file for it: that file stays, "artist folder
// is a link", and nothing is written through the link, whether it is copied
// or moved, into its own name or a numbered one. The file filed before stays
// in the folder it went into. (The Windows build reaches its destinations by
// their paths.)
TEST(SortJobEdges, AnArtistFolderMadeALinkAfterTheJobMadeItIsNotWrittenThrough)
{
    if (kPathSeparator == '\\')
        GTEST_SKIP() << "the Windows build reaches its destinations by their paths";
    struct Case { const char* name; bool move; bool keepBoth; };
    const Case cases[] = {
        { "copy", false, false },
        { "move", true, false },
        { "copy, keep both", false, true },
        { "move, keep both", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("in/one.mp3", "the first song" + Id3v1Tag("Band"));
        folder.Write("in/two.mp3", "the second song" + Id3v1Tag("Band"));
        folder.Write("outside/private.mp3", "a private file");
        folder.MakeFolder("out");
        int started = 0;
        bool linked = false;
        auto swap = [&](const char*) {
            if (++started != 2)
                return;
            fs::rename(folder.root() / "out/Band", folder.root() / "out/Band.was");
            linked = MakeSystemLink(folder.root() / "outside", folder.root() / "out/Band");
        };
        QueueHost host;
        std::vector<Filed> reports = RunJob(host, folder.Path("in"), folder.Path("out"), c.move, false,
                                            c.keepBoth, swap);
        if (!linked)
            GTEST_SKIP() << "this system makes no links";
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].outcome, EntryOutcome::kFiledInArtistFolder);
        EXPECT_EQ(reports[1].outcome, EntryOutcome::kLeftArtistFolderIsLink);
        EXPECT_EQ(FilesBelow(folder.root() / "outside"), std::set<std::string>{ "private.mp3" });
        EXPECT_HOLDS(folder.root() / "outside/private.mp3", "a private file");
        std::string first = FileNameOf(reports[0].source.c_str());
        EXPECT_EQ(FilesBelow(folder.root() / "out"), std::set<std::string>{ "Band.was/" + first });
        EXPECT_TRUE(fs::exists(fs::u8path(reports[1].source)));
        EXPECT_EQ(fs::exists(fs::u8path(reports[0].source)), !c.move);
    }
}

// An artist folder the job made, moved out of the output folder and a new
// folder of that name made in its place, before the job's next file for it:
// that file goes into the folder the name names now, never into the folder
// that was moved away, wherever it went, whether files for other folders
// came between or not.
TEST(SortJobEdges, AnArtistFolderMovedAwayIsNotWrittenWhereverItWent)
{
    for (int between : { 0, 3 }) {
        SCOPED_TRACE(between);
        TempFolder folder;
        folder.Write("in/one.mp3", "the first song" + Id3v1Tag("Band"));
        for (int i = 0; i < between; ++i)
            folder.Write("in/other" + std::to_string(i) + ".mp3", "x" + Id3v1Tag("Other " + std::to_string(i)));
        folder.Write("in/sub/two.mp3", "the second song" + Id3v1Tag("Band"));
        folder.MakeFolder("out");
        folder.MakeFolder("elsewhere");
        auto move = [&](const char* source) {
            if (std::strcmp(FileNameOf(source), "two.mp3") != 0)
                return;
            fs::rename(folder.root() / "out/Band", folder.root() / "elsewhere/Band");
            fs::create_directory(folder.root() / "out/Band");
        };
        QueueHost host;
        std::vector<Filed> reports = RunJob(host, folder.Path("in"), folder.Path("out"), false, false,
                                            false, move);
        ASSERT_EQ(reports.size(), 2u + between);
        for (const Filed& report : reports)
            EXPECT_EQ(report.outcome, EntryOutcome::kFiledInArtistFolder) << report.source;
        EXPECT_EQ(FilesBelow(folder.root() / "elsewhere"), std::set<std::string>{ "Band/one.mp3" });
        EXPECT_HOLDS(folder.root() / "out/Band/two.mp3", "the second song" + Id3v1Tag("Band"));
    }
}

// A copy that was written and then not filed counts no bytes, in its report
// and in the job's progress: its name was taken meanwhile (by a file that may
// not be replaced), or its source changed.
TEST(SortJobEdges, ACopyThatWasLeftCountsNoBytes)
{
    struct Case { const char* name; bool move; bool takeName; };
    const Case cases[] = {
        { "copy, name taken", false, true },
        { "move, name taken", true, true },
        { "copy, source grew", false, false },
        { "move, source grew", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::vector<char> buffer(kTransferBlockSize);
        folder.Write("in.bin", PatternBytes(kTransferBlockSize * 3, 2));
        struct Change { std::string source, destination; bool takeName, done; } change
            = { folder.Path("in.bin"), folder.Path("out.bin"), c.takeName, false };
        std::atomic<std::uint64_t> bytesDone{0};
        TransferContext context;
        context.buffer = buffer.data();
        context.bytesDone = &bytesDone;
        context.context = &change;
        context.mayReplace = [](void*, const char*, const FileStamp&) { return false; };
        context.onBlock = [](void* c) {
            Change& change = *static_cast<Change*>(c);
            if (change.done)
                return;
            change.done = true;
            if (change.takeName)
                WriteFile(change.destination, "arrived meanwhile");
            else
                WriteFile(change.source, "more", true);
        };
        TransferReport report;
        CopyResult result = c.move ? MoveByCopy(change.source.c_str(), change.destination.c_str(),
                                                context, report)
                                   : CopyByChunks(change.source.c_str(), change.destination.c_str(),
                                                  context, report);
        if (!change.done)
            GTEST_SKIP() << "the file system cloned the file whole, with no block between";
        EXPECT_EQ(result, c.takeName ? CopyResult::kTaken : CopyResult::kSourceChanged);
        EXPECT_EQ(report.copied, 0u);
        EXPECT_EQ(bytesDone.load(), 0u);
    }
}

// --keep-both numbers a dot-named file after its whole name, as a name
// without extension: ".hidden (2)", never " (2).hidden"; a dot-named file
// with an extension keeps it.
TEST(SortJobEdges, KeepBothNumbersADotNamedFileAfterItsName)
{
    TempFolder input, output;
    QueueHost host;
    input.Write(".hidden", "the new one");
    input.Write(".hidden.mp3", "the new song");
    output.Write(".hidden", "there before");
    output.Write(".hidden.mp3", "there before too");

    for (bool dryRun : { true, false }) {
        SCOPED_TRACE(dryRun ? "dry run" : "copy");
        std::vector<Filed> filed = RunJob(host, input.Path(), output.Path(), false, dryRun, true);
        std::set<std::string> names;
        for (const Filed& f : filed) {
            EXPECT_EQ(f.outcome, EntryOutcome::kFiledInOutputFolder) << f.source;
            names.insert(fs::u8path(f.destination).filename().u8string());
        }
        EXPECT_EQ(names, (std::set<std::string>{ ".hidden (2)", ".hidden (2).mp3" }));
    }
    EXPECT_EQ(ReadWhole(output.Path(".hidden (2)")), "the new one");
    EXPECT_EQ(ReadWhole(output.Path(".hidden (2).mp3")), "the new song");
    EXPECT_EQ(ReadWhole(output.Path(".hidden")), "there before");
}

// A dry run of a tree that is already sorted gives each file the reason the
// real run gives: the destination is the file itself, not a taken name.
TEST(SortJobEdges, TheDryRunSaysADestinationIsTheFileItself)
{
    TempFolder tree;
    QueueHost host;
    tree.Write("Alpha/a.mp3", PatternBytes(500, 3) + Id3v1Tag("Alpha"));
    tree.Write("b.mp3", "untagged");
    for (bool move : { false, true }) {
        for (bool dryRun : { true, false }) {
            SCOPED_TRACE(std::string(move ? "move" : "copy") + (dryRun ? ", dry run" : ""));
            std::vector<Filed> filed = RunJob(host, tree.Path(), tree.Path(), move, dryRun);
            ASSERT_EQ(filed.size(), 2u);
            for (const Filed& f : filed)
                EXPECT_EQ(f.outcome, EntryOutcome::kLeftSameFile) << f.source;
        }
    }
    EXPECT_EQ(FilesBelow(tree.root()), (std::set<std::string>{ "Alpha/a.mp3", "b.mp3" }));
}

// A folder that cannot be made is reported with the system's reason.
TEST(SortJobEdges, AnArtistFolderThatCannotBeMadeCarriesTheSystemsReason)
{
    TempFolder input, output;
    QueueHost host;
    input.Write("a.mp3", PatternBytes(300, 4) + Id3v1Tag("Alpha"));
    output.Write("Alpha", "a file where the folder would go");
    std::vector<Filed> filed = RunJob(host, input.Path(), output.Path(), false);
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].outcome, EntryOutcome::kLeftFolderNotCreated);
    ASSERT_NE(filed[0].error, 0);
    char text[256];
    DescribeSystemError(filed[0].error, text, sizeof text);
    std::string why = text;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find_first_of("\r\n"), std::string::npos) << why;
    // Cut to the room it is given, whole or not at all.
    char tiny[8];
    DescribeSystemError(filed[0].error, tiny, sizeof tiny);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

} // namespace
