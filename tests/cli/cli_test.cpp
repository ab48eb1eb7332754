// vellorin-sort as a user runs it: its options and exit codes, its summary,
// the dry run against the real job, Ctrl-C and SIGTERM, and the progress
// line on a terminal.
#include <csignal>
#include <cstring>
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
    std::string tooLong = std::string(100, 'x');
    while (tooLong.size() <= static_cast<std::size_t>(kMaxPathLength))
        tooLong = std::string(200, 'd') + "/" + tooLong;
    const UsageCase cases[] = {
        // The command line itself.
        { "no folders", {}, 2, "", "the input and output folders are missing" },
        { "no output folder", { "IN" }, 2, "", "the output folder is missing" },
        { "three folders", { "IN", "OUT", "IN" }, 2, "", "one folder too many" },
        { "unknown option", { "--fast", "IN", "OUT" }, 2, "", "unknown option '--fast'" },
        { "empty input", { "", "OUT" }, 2, "", "a folder argument is empty" },
        { "empty output", { "IN", "" }, 2, "", "a folder argument is empty" },
        { "help", { "--help" }, 0, "Usage: vellorin-sort [OPTION]... INPUT OUTPUT", "" },
        { "help among folders", { "IN", "-h", "OUT" }, 0, "Usage: vellorin-sort", "" },
        { "version", { "--version" }, 0, "vellorin-sort (Vellorin) " VELLORIN_VERSION "\n", "" },
        { "short version", { "-V" }, 0, "vellorin-sort (Vellorin) " VELLORIN_VERSION "\n", "" },
        { "bad value", { "--jobs=0", "IN", "OUT" }, 2, "", "option '--jobs' takes a number" },
        { "hint to the help", { "-x", "IN", "OUT" }, 2, "",
          "unknown option '-x'\nTry 'vellorin-sort --help' for more information.\n" },
        { "options that exclude each other", { "--json", "-q", "IN", "OUT" }, 2, "", "cannot be used with" },
        { "unreadable log to undo", { "--undo", "IN/none.log" }, 2, "", "cannot read the log" },
        { "log that cannot be opened", { "--log", "FILE/job.log", "IN", "OUT" }, 2, "", "cannot open the log" },
        { "log inside the input folder", { "--log", "IN/sub/job.log", "IN", "OUT" }, 2, "",
          "lies inside the input folder" },
        // Folders that cannot be used.
        { "missing input", { "IN/nothing", "OUT" }, 2, "", "no such folder" },
        { "input is a file", { "FILE", "OUT" }, 2, "", "not a folder" },
        { "output is a file", { "IN", "FILE" }, 2, "", "not a folder" },
        { "output below a file", { "IN", "FILE/sub" }, 2, "", "cannot be created" },
        { "input path too long", { "IN/" + tooLong, "OUT" }, 2, "", "too long" },
        { "output path too long", { "IN", "OUT/" + tooLong }, 2, "", "too long" },
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Write("in/a.mp3", Tagged("Alpha", 100, 1));
        folder.Write("file", "not a folder");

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
    std::vector<std::string> notTaken;      // "NAME: reason" of what the scan left out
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
    std::string deep = "out/" + std::string(200, 'd');
    while (folder.Path(deep).size() + 220 < static_cast<std::size_t>(kMaxPathLength))
        deep += "/" + std::string(200, 'd');
    std::size_t room = kMaxPathLength - folder.Path(deep).size();
    folder.MakeFolder(deep + "/" + std::string(room - 8, 'd'));
}

// The deepest folder below `folder`.
std::string DeepestFolder(fs::path folder)
{
    for (;;) {
        fs::directory_iterator below(folder);
        if (below == fs::directory_iterator())
            return folder.string();
        folder = below->path();
    }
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
          { "b.mp3: artist folder could not be created: File exists" } },
        { "link not taken", DanglingLink, { "IN", "OUT" }, 1, 2, 1, {}, { "gone.mp3: link not taken" } },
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
            arguments.back() = DeepestFolder(folder.Path("out"));

        ProgramOutput run = RunSort(arguments, folder.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(SummaryCount(run.out, "filed into artist folders"), c.intoArtistFolders) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "filed into the output folder"), c.intoOutputFolder) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "left in place"), static_cast<int>(c.leftInPlace.size()))
            << run.out;
        EXPECT_EQ(SummaryCount(run.out, "not reached"), -1) << "only a stopped job has it";
        EXPECT_EQ(SummaryCount(run.out, "not taken by the scan"), static_cast<int>(c.notTaken.size()))
            << run.out;
        for (const std::vector<std::string>* lines : { &c.leftInPlace, &c.notTaken }) {
            for (const std::string& left : *lines)
                EXPECT_TRUE(Holds(run.out, "/" + left + "\n")) << left << " in\n" << run.out;
        }
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

// ---------------------------------------------------------------------------
// One worker or several: the same tree and the same summary, collisions and
// all, in both modes.

TEST(VellorinSortJob, SeveralWorkersGiveTheTreeAndSummaryOfOne)
{
    for (const char* mode : { "copy", "--move" }) {
        SCOPED_TRACE(mode);
        std::map<std::string, std::string> trees[2];
        std::string summaries[2];
        for (int run = 0; run < 2; ++run) {
            TempFolder folder;
            const char* artists[] = { "Alpha", "alpha", "", "B?eta", "Alpha" };
            for (int i = 0; i < 40; ++i)
                folder.Write("in/disc" + std::to_string(i % 4) + "/track" + std::to_string(i / 4)
                             + ".mp3", Tagged(artists[i % 5], 500 + 37 * i, i));
            folder.Write("out/Alpha/track1.mp3", "from before");
            WaitUntilFileClockMoves(folder.root() / "out");   // so it is from before the job
            std::vector<std::string> arguments = { "--jobs", run == 0 ? "1" : "8", "IN", "OUT" };
            if (std::string(mode) == "--move")
                arguments.insert(arguments.begin(), "--move");
            ProgramOutput result = RunSort(WithPaths(arguments, folder), folder.Path());
            EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
            for (const std::string& file : FilesBelow(folder.Path("out")))
                trees[run][file] = ReadWhole(folder.root() / "out" / file);
            // The summary's lines without its time and the fixture's own folder;
            // several workers may report the files of one reason in another order.
            std::string text = std::regex_replace(result.out, std::regex(R"( in [0-9.]+ s\.)"), "");
            text = std::regex_replace(text, std::regex(folder.Path()), "ROOT");
            std::istringstream lines(text);
            std::multiset<std::string> sorted;
            for (std::string line; std::getline(lines, line);)
                sorted.insert(line);
            for (const std::string& line : sorted)
                summaries[run] += line + "\n";
        }
        EXPECT_EQ(trees[0], trees[1]);
        EXPECT_EQ(summaries[0], summaries[1]);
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
// Ctrl-C, SIGTERM and SIGHUP. The job is held at a known point: a preloaded
// shim makes the program's open of the second file wait on a FIFO until the
// test opens the other end.

// Sets the environment that holds the next started program at `name`, for
// as long as it lives.
class HoldAtOpen {
public:
    HoldAtOpen(const std::string& name, const std::string& fifo)
    {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        setenv("VELLORIN_HOLD_NAME", name.c_str(), 1);
        setenv("VELLORIN_HOLD_FIFO", fifo.c_str(), 1);
        setenv("LD_PRELOAD", VELLORIN_HOLD_SHIM, 1);
        fifo_ = fifo;
    }
    // Once the program has started: the test's own children run plainly.
    void Started()
    {
        unsetenv("LD_PRELOAD");
        unsetenv("VELLORIN_HOLD_NAME");
        unsetenv("VELLORIN_HOLD_FIFO");
    }
    // Opened for reading and writing, the FIFO lets every open of it through.
    void Release() { releaser_ = open(fifo_.c_str(), O_RDWR); }
    ~HoldAtOpen()
    {
        Started();
        if (releaser_ >= 0)
            close(releaser_);
    }

private:
    std::string fifo_;
    int releaser_ = -1;
};

TEST(VellorinSortStop, StopSignalLeavesTheFileInHandAndTheRestInPlace)
{
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        TempFolder folder;
        if (!CanSeeFifoWaits(folder.Path()))
            GTEST_SKIP() << "this system does not show where a thread waits";
        // The scan takes a folder's files before its sub-folders: this order.
        folder.Write("in/first.mp3", Tagged("Alpha", 2000, 1));
        folder.Write("in/sub/held.mp3", Tagged("Beta", 300000, 2));
        folder.Write("in/sub/deeper/last.mp3", PatternBytes(100, 3));

        SortProcess sort;
        HoldAtOpen hold("/held.mp3", folder.Path("hold"));
        ASSERT_TRUE(sort.Start({ "--jobs", "1", folder.Path("in"), folder.Path("out") }, folder.Path()));
        hold.Started();
        ASSERT_TRUE(sort.WaitUntilBlockedOnFifo(20)) << sort.OutputSoFar();
        ASSERT_EQ(kill(sort.pid(), signal), 0);
        // The notice comes from the program's main thread once the handler
        // has raised the stop request; only then is the job let go on.
        for (int wait = 0; wait < 2000 && !Holds(sort.OutputSoFar(), "stopping"); ++wait)
            usleep(10000);
        ASSERT_TRUE(Holds(sort.OutputSoFar(), "vellorin-sort: stopping")) << sort.OutputSoFar();
        hold.Release();
        ProgramOutput run = sort.Finish();

        // It ends by the signal itself, after its summary.
        EXPECT_EQ(run.exitCode, 128 + signal) << run.out << run.err;
        EXPECT_TRUE(Holds(run.out, "Stopped before the end of the job.")) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "filed into artist folders"), 1) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "left in place"), 1) << run.out;
        EXPECT_EQ(SummaryCount(run.out, "not reached"), 1) << run.out;
        EXPECT_TRUE(Holds(run.out, "/held.mp3: stopped\n")) << run.out;
        // Nothing half-written, hidden or not.
        EXPECT_EQ(FilesBelow(folder.Path("out")), std::set<std::string>{ "Alpha/first.mp3" });
        EXPECT_EQ(FilesBelow(folder.Path("in")).size(), 3u);
        EXPECT_HOLDS(folder.Path("in/sub/held.mp3"), Tagged("Beta", 300000, 2));
        // Not a terminal: no progress line, nothing that rewrites a line.
        for (const std::string* text : { &run.out, &run.err }) {
            EXPECT_FALSE(Holds(*text, "\r")) << *text;
            EXPECT_FALSE(Holds(*text, "\033")) << *text;
        }
    }
}

// A second Ctrl-C ends the program at once, even while the job cannot stop;
// one that cannot stop within 2 s says what it waits for.
TEST(VellorinSortStop, SecondSignalEndsAtOnceAndALongWaitIsExplained)
{
    TempFolder folder;
    if (!CanSeeFifoWaits(folder.Path()))
        GTEST_SKIP() << "this system does not show where a thread waits";
    folder.Write("in/held.mp3", Tagged("Beta", 3000, 2));

    SortProcess sort;
    HoldAtOpen hold("/held.mp3", folder.Path("hold"));
    ASSERT_TRUE(sort.Start({ "--jobs", "1", folder.Path("in"), folder.Path("out") }, folder.Path()));
    hold.Started();
    ASSERT_TRUE(sort.WaitUntilBlockedOnFifo(20)) << sort.OutputSoFar();
    ASSERT_EQ(kill(sort.pid(), SIGINT), 0);
    for (int wait = 0; wait < 1000 && !Holds(sort.OutputSoFar(), "still finishing"); ++wait)
        usleep(10000);
    EXPECT_TRUE(Holds(sort.OutputSoFar(), "held.mp3")) << sort.OutputSoFar();
    ASSERT_EQ(kill(sort.pid(), SIGINT), 0);
    ProgramOutput run = sort.Finish();

    EXPECT_EQ(run.exitCode, 128 + SIGINT);
    EXPECT_TRUE(Holds(run.err, "still finishing with ")) << run.err;
    EXPECT_TRUE(FilesBelow(folder.Path("out")).empty());
    EXPECT_HOLDS(folder.Path("in/held.mp3"), Tagged("Beta", 3000, 2));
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
    folder.Write("in/sub/held.mp3", PatternBytes(3000, 4));
    folder.Write("in/sub/deeper/c.mp3", PatternBytes(5000, 2));

    SortProcess sort;
    HoldAtOpen hold("/held.mp3", folder.Path("hold"));
    ASSERT_TRUE(sort.StartOnTerminal({ "--jobs", "1", folder.Path("in"), folder.Path("out") }));
    hold.Started();
    ASSERT_TRUE(sort.WaitUntilBlockedOnFifo(20));
    // Redrawn while the job is held, held.mp3 in hand. (a.mp3 may be copied
    // and still wait for the flush that names it, so the count may be 0.)
    EXPECT_TRUE(sort.ReadTerminalUntil("/3 files", 20)) << sort.OutputSoFar();
    EXPECT_TRUE(sort.ReadTerminalUntil("held.mp3\033[K", 20)) << sort.OutputSoFar();
    hold.Release();
    ProgramOutput run = sort.Finish();

    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::size_t summary = run.out.find("Copied 3 files");
    ASSERT_NE(summary, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("\r\033[K", summary) + 4, summary) << "the line is cleared first";
    EXPECT_EQ(run.out.find('\033', summary), std::string::npos) << run.out;
}

} // namespace
