// vellorin-sort as a user runs it: its options and exit codes, its summary,
// the dry run against the real job, Ctrl-C and SIGTERM, and the progress
// line on a terminal.
#include <csignal>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "copy_file.h"
#include "path_text.h"
#include "sort_process.h"
#include "test_support.h"

namespace {

// Replaces a leading IN, OUT or FILE in each argument by that path inside
// the fixture: the input folder, the output folder, a plain file.
std::vector<std::string> WithPaths(std::vector<std::string> arguments, const TempFolder& folder)
{
    const std::pair<std::string, std::string> places[] = {
        { "IN", "in" }, { "OUT", "out" }, { "FILE", "file" } };
    for (std::string& argument : arguments) {
        for (const auto& place : places) {
            const std::string& name = place.first;
            if (argument.compare(0, name.size(), name) == 0
                && (argument.size() == name.size() || argument[name.size()] == '/')) {
                argument.replace(0, name.size(), folder.Path(place.second));
                break;
            }
        }
    }
    return arguments;
}

// The number after `label` in the summary, or -1 when the line is missing.
int SummaryCount(const std::string& summary, const std::string& label)
{
    std::smatch found;
    if (!std::regex_search(summary, found, std::regex(label + R"(:\s+(\d+))")))
        return -1;
    return std::stoi(found[1]);
}

bool Holds(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

std::string Tagged(const std::string& artist, std::size_t size, unsigned key)
{
    return PatternBytes(size, key) + Id3v1Tag(artist);
}

// ---------------------------------------------------------------------------
// Usage errors and folders that cannot be used: exit code 2, a message that
// names the fault, nothing created.

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* expectedOut;   // a fragment of standard output, or empty
    const char* expectedErr;   // a fragment of standard error, or empty
};

TEST(VellorinSortUsage, OptionsAndFolderErrorsGiveTheirExitCodes)
{
    // Longer than a path text, though each name is short enough.
    const std::string tooLong = std::string(200, 'd') + "/" + std::string(100, 'x');
    const UsageCase cases[] = {
        // The command line itself.
        { "no folders", {}, 2, "", "the input and output folders are missing" },
        { "no output folder", { "IN" }, 2, "", "the output folder is missing" },
        { "three folders", { "IN", "OUT", "IN" }, 2, "", "one folder too many" },
        { "unknown option", { "--fast", "IN", "OUT" }, 2, "", "unknown option '--fast'" },
        { "empty input", { "", "OUT" }, 2, "", "a folder argument is empty" },
        { "empty output", { "IN", "" }, 2, "", "a folder argument is empty" },
        { "help", { "--help" }, 0, "Usage: vellorin-sort [--move] [--dry-run] [--tags=all|id3v1]", "" },
        { "help among folders", { "IN", "-h", "OUT" }, 0, "Usage: vellorin-sort", "" },
        { "version", { "--version" }, 0, "vellorin-sort (Vellorin) " VELLORIN_VERSION "\n", "" },
        // Folders that cannot be used.
        { "missing input", { "IN/nothing", "OUT" }, 2, "", "no such folder" },
        { "input is a file", { "FILE", "OUT" }, 2, "", "not a folder" },
        { "output is a file", { "IN", "FILE" }, 2, "", "not a folder" },
        { "output below a file", { "IN", "FILE/sub" }, 2, "", "cannot be created" },
        { "input path too long", { "IN/" + tooLong, "OUT" }, 2, "", "path too long" },
        { "output path too long", { "IN", "OUT/" + tooLong }, 2, "", "path too long" },
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("in/a.mp3", Tagged("Alpha", 100, 1));
        folder.Write("file", "not a folder");
        if (Holds(c.name, "too long"))
            folder.MakeFolder("in/" + tooLong);

        ProgramOutput run = RunSort(WithPaths(c.arguments, folder), folder.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Holds(run.out, c.expectedOut)) << run.out;
        EXPECT_TRUE(Holds(run.err, c.expectedErr)) << run.err;
        if (c.exitCode == 2)
            EXPECT_TRUE(Holds(run.err, "vellorin-sort: ")) << run.err;
        EXPECT_FALSE(fs::exists(folder.Path("out"))) << "nothing may be created";
        EXPECT_HOLDS(folder.Path("in/a.mp3"), Tagged("Alpha", 100, 1));
    }
}

// ---------------------------------------------------------------------------
// Jobs: the summary's counts, each left-in-place file with its reason, and
// the exit code.

struct JobCase {
    const char* name;
    void (*prepare)(const TempFolder& folder);
    std::vector<std::string> arguments;
    int exitCode;
    int intoArtistFolders;
    int intoOutputFolder;
    std::vector<std::string> leftInPlace;   // "NAME: reason"
};

void TwoTaggedOneNot(const TempFolder& folder)
{
    folder.Write("in/a.mp3", Tagged("Alpha", 5000, 1));
    folder.Write("in/sub/b.mp3", Tagged("Beta", 300000, 2));
    folder.Write("in/sub/deeper/u.ogg", PatternBytes(700, 3));
}

void DestinationTaken(const TempFolder& folder)
{
    TwoTaggedOneNot(folder);
    folder.Write("out/Alpha/a.mp3", "an earlier file of the same name");
}

void ArtistFolderIsAFile(const TempFolder& folder)
{
    TwoTaggedOneNot(folder);
    folder.Write("out/Beta", "a file where the artist folder should go");
}

void DanglingLink(const TempFolder& folder)
{
    TwoTaggedOneNot(folder);
    symlink("/nonexistent/target.mp3", folder.Path("in/gone.mp3").c_str());
}

// An output folder so deep that only files without an artist fit below it
// (moved: a copy's temporary name would not fit either).
void DeepOutput(const TempFolder& folder)
{
    TwoTaggedOneNot(folder);
    std::string out = folder.Path("out");
    std::size_t room = 250 - out.size();
    folder.MakeFolder("out/" + std::string(room - 1, 'd'));
}

void EmptyInput(const TempFolder& folder)
{
    folder.MakeFolder("in/empty/emptier");
}

const char kDeep[] = "OUT/DEEP";   // replaced by the folder DeepOutput made

TEST(VellorinSortJob, SummaryCountsAndExitCodes)
{
    const JobCase cases[] = {
        // Every file filed.
        { "copy", TwoTaggedOneNot, { "IN", "OUT" }, 0, 2, 1, {} },
        { "move", TwoTaggedOneNot, { "--move", "IN", "OUT" }, 0, 2, 1, {} },
        { "missing output folder is created", TwoTaggedOneNot, { "IN", "OUT/new/newer" }, 0, 2, 1, {} },
        { "empty input", EmptyInput, { "IN", "OUT" }, 0, 0, 0, {} },
        // Some file left in place, with its reason.
        { "move never replaces", DestinationTaken, { "--move", "IN", "OUT" }, 1, 1, 1,
          { "a.mp3: destination already exists" } },
        { "artist folder blocked", ArtistFolderIsAFile, { "IN", "OUT" }, 1, 1, 1,
          { "b.mp3: artist folder could not be created" } },
        { "unreadable source", DanglingLink, { "IN", "OUT" }, 1, 2, 1, { "gone.mp3: unreadable" } },
        { "destination too long", DeepOutput, { "--move", "IN", kDeep }, 1, 0, 1,
          { "a.mp3: path too long", "b.mp3: path too long" } },
        { "dry run sees too long", DeepOutput, { "--move", "--dry-run", "IN", kDeep }, 1, 0, 1,
          { "a.mp3: path too long", "b.mp3: path too long" } },
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.prepare(folder);
        std::vector<std::string> arguments = WithPaths(c.arguments, folder);
        if (c.arguments.back() == kDeep)
            arguments.back() = (fs::directory_iterator(folder.Path("out"))->path()).string();

        ProgramOutput run = RunSort(arguments, folder.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(SummaryCount(run.out, "filed into artist folders"), c.intoArtistFolders) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "filed into the output folder"), c.intoOutputFolder) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "left in place"), static_cast<int>(c.leftInPlace.size()))
            << run.out;
        EXPECT_EQ(SummaryCount(run.out, "not reached"), -1) << "only a stopped job has it";
        for (const std::string& left : c.leftInPlace)
            EXPECT_TRUE(Holds(run.out, "/" + left + "\n")) << left << " in\n" << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// ---------------------------------------------------------------------------
// The dry run's plan is what the real job then does.

// "SOURCE -> DESTINATION" lines of a dry run.
std::map<std::string, std::string> PlannedDestinations(const std::string& out)
{
    std::map<std::string, std::string> plan;
    std::regex line(R"(^(/.*) -> (/.*)$)");
    std::istringstream lines(out);
    std::string text;
    std::smatch found;
    while (std::getline(lines, text)) {
        if (std::regex_match(text, found, line))
            plan[found[1]] = found[2];
    }
    return plan;
}

TEST(VellorinSortJob, DryRunPlansWhatTheRealJobDoes)
{
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempFolder folder;
        std::map<std::string, std::string> contents = {
            { "in/a.mp3", Tagged("Alpha", 1000, 1) },
            { "in/b.mp3", Tagged("Beta", kTransferBlockSize, 2) },
            { "in/x/c.mp3", Tagged("Alpha", kTransferBlockSize + 1 - 128, 3) },
            { "in/x/y/d.mp3", Tagged("  Gamma  Delta  ", 0, 4) },
            { "in/x/y/untagged.flac", PatternBytes(4000, 5) },
            { "in/z/empty.mp3", "" },
            { "in/z/.hidden.mp3", Tagged("Beta", 10, 6) },
            { "in/z/folder/with/odd.mp3", Tagged("AC/DC", 10, 7) },
        };
        for (const auto& file : contents)
            folder.Write(file.first, file.second);
        std::vector<std::string> options = move ? std::vector<std::string>{ "--move" }
                                                : std::vector<std::string>{};
        std::vector<std::string> dryRun = options;
        dryRun.insert(dryRun.end(), { "--dry-run", folder.Path("in"), folder.Path("out") });

        ProgramOutput plan = RunSort(dryRun, folder.Path());
        ASSERT_EQ(plan.exitCode, 0) << plan.out << plan.err;
        EXPECT_FALSE(fs::exists(folder.Path("out"))) << "a dry run creates nothing";
        std::map<std::string, std::string> planned = PlannedDestinations(plan.out);
        ASSERT_EQ(planned.size(), contents.size()) << plan.out;

        std::vector<std::string> realRun = options;
        realRun.insert(realRun.end(), { folder.Path("in"), folder.Path("out") });
        ProgramOutput real = RunSort(realRun, folder.Path());
        ASSERT_EQ(real.exitCode, 0) << real.out << real.err;

        std::set<std::string> plannedFiles;
        for (const auto& file : contents) {
            std::string source = folder.Path(file.first);
            ASSERT_EQ(planned.count(source), 1u) << source;
            const std::string& destination = planned[source];
            plannedFiles.insert(fs::relative(destination, folder.Path("out")).generic_string());
            EXPECT_HOLDS(destination, file.second);
            EXPECT_EQ(fs::exists(source), !move) << source;
        }
        EXPECT_EQ(FilesBelow(folder.Path("out")), plannedFiles);
    }
}

// ---------------------------------------------------------------------------
// Ctrl-C and SIGTERM. The job is held at a known point: the temporary file
// of the second file's copy is a FIFO, so the program blocks opening it
// until the test opens the other end.

TEST(VellorinSortStop, StopSignalLeavesTheFileInHandAndTheRestInPlace)
{
    for (int signal : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        TempFolder folder;
        if (!CanSeeFifoWaits(folder.Path()))
            GTEST_SKIP() << "this system does not show where a thread waits";
        // The scan takes a folder's files before its sub-folders: this order.
        folder.Write("in/first.mp3", Tagged("Alpha", 2000, 1));
        folder.Write("in/sub/held.mp3", Tagged("Beta", 300000, 2));
        folder.Write("in/sub/deeper/last.mp3", PatternBytes(100, 3));
        folder.MakeFolder("out/Beta");
        char temporary[kPathTextSize];
        ASSERT_TRUE(TemporaryNameFor(folder.Path("out/Beta/held.mp3").c_str(), temporary,
                                     sizeof temporary));
        ASSERT_EQ(mkfifo(temporary, 0600), 0);

        SortProcess sort;
        ASSERT_TRUE(sort.Start({ folder.Path("in"), folder.Path("out") }, folder.Path()));
        ASSERT_TRUE(sort.WaitUntilBlockedOnFifo(20)) << sort.OutputSoFar();
        ASSERT_EQ(kill(sort.pid(), signal), 0);
        // The notice comes from the program's main thread once the handler
        // has raised the stop request; only then is the copy let go on.
        for (int wait = 0; wait < 2000 && !Holds(sort.OutputSoFar(), "stopping"); ++wait)
            usleep(10000);
        ASSERT_TRUE(Holds(sort.OutputSoFar(), "vellorin-sort: stopping")) << sort.OutputSoFar();
        int reader = open(temporary, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ProgramOutput run = sort.Finish();
        close(reader);

        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_TRUE(Holds(run.out, "Stopped before the end of the job.")) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "filed into artist folders"), 1) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "left in place"), 1) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "not reached"), 1) << run.out;
        EXPECT_TRUE(Holds(run.out, "/held.mp3: stopped\n")) << run.out;
        EXPECT_EQ(FilesBelow(folder.Path("out")), std::set<std::string>{ "Alpha/first.mp3" });
        EXPECT_FALSE(fs::exists(temporary)) << "the stopped copy's temporary file is removed";
        EXPECT_EQ(FilesBelow(folder.Path("in")).size(), 3u);
        EXPECT_HOLDS(folder.Path("in/sub/held.mp3"), Tagged("Beta", 300000, 2));
        // Not a terminal: no progress line, nothing that rewrites a line.
        for (const std::string* text : { &run.out, &run.err }) {
            EXPECT_FALSE(Holds(*text, "\r")) << *text;
            EXPECT_FALSE(Holds(*text, "\033")) << *text;
        }
    }
}

// ---------------------------------------------------------------------------
// On a terminal, one progress line rewritten in place, cleared before the
// summary. The job is held on a FIFO among the input files, which cannot be
// read as a file and is left in place.

TEST(VellorinSortProgress, ProgressLineOnATerminalIsRewrittenInPlace)
{
    TempFolder folder;
    if (!CanSeeFifoWaits(folder.Path()))
        GTEST_SKIP() << "this system does not show where a thread waits";
    folder.Write("in/a.mp3", Tagged("Alpha", 2000, 1));
    folder.MakeFolder("in/sub");
    ASSERT_EQ(mkfifo(folder.Path("in/sub/held").c_str(), 0600), 0);
    folder.Write("in/sub/deeper/c.mp3", PatternBytes(5000, 2));

    // The ID3v1 reader opens the FIFO as a file and waits there; the richer
    // reader would pass it over and wait in the copy instead.
    SortProcess sort;
    ASSERT_TRUE(sort.StartOnTerminal({ "--tags=id3v1", folder.Path("in"), folder.Path("out") }));
    ASSERT_TRUE(sort.WaitUntilBlockedOnFifo(20));
    // Redrawn while the job is held: one file of three done, a.mp3 the last.
    EXPECT_TRUE(sort.ReadTerminalUntil("\r1/3 files", 20)) << sort.OutputSoFar();
    EXPECT_TRUE(sort.ReadTerminalUntil("a.mp3\033[K", 20)) << sort.OutputSoFar();
    // Opened for reading and writing, the FIFO lets every open of it through.
    int fifo = open(folder.Path("in/sub/held").c_str(), O_RDWR);
    ASSERT_GE(fifo, 0);
    ProgramOutput run = sort.Finish();
    close(fifo);

    EXPECT_EQ(run.exitCode, 1) << run.out;
    std::size_t summary = run.out.find("Copied 2 files");
    ASSERT_NE(summary, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("\r\033[K", summary) + 4, summary) << "the line is cleared first";
    EXPECT_EQ(run.out.find('\033', summary), std::string::npos) << run.out;
    EXPECT_TRUE(Holds(run.out, "/held: unreadable")) << run.out;
}

} // namespace
