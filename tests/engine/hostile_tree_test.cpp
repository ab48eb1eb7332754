// Trees and output folders set up the way an attacker or an unlucky user
// would: links, special files, unreadable folders, names that look like the
// job's own, and a write that fails half-way.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "copy_file.h"
#include "folder_scan.h"
#include "sort_job.h"
#include "test_support.h"

namespace {

struct JobRecord {
    std::map<std::string, EntryOutcome> outcomes;   // by path below the input folder
    std::map<std::string, Omission> omissions;
};

JobRecord RunJob(const TempFolder& input, const std::string& output, bool move, int workers = 1)
{
    static JobSettings settings;
    settings = {};
    std::strcpy(settings.inputFolder, input.Path().c_str());
    std::strcpy(settings.outputFolder, output.c_str());
    settings.moveFiles = move;
    // The workers report at once.
    struct Context { JobRecord record; std::string root; std::mutex lock; } context{ {}, input.Path() + "/", {} };
    SortJobHooks hooks;
    hooks.workers = workers;
    hooks.context = &context;
    hooks.onEntry = [](void* c, const EntryReport& report) {
        Context& context = *static_cast<Context*>(c);
        std::lock_guard<std::mutex> hold(context.lock);
        context.record.outcomes[std::string(report.source).substr(context.root.size())] = report.outcome;
    };
    hooks.onOmission = [](void* c, const char* path, Omission kind) {
        Context& context = *static_cast<Context*>(c);
        std::string relative = path;
        if (relative.rfind(context.root, 0) == 0)
            relative = relative.substr(context.root.size());
        context.record.omissions[relative] = kind;
    };
    FileQueue queue;
    EXPECT_TRUE(SortFiles(settings, queue, hooks));
    return context.record;
}

bool MakeSocket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, path.c_str());
    bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return made;
}

// The scan takes regular files and real folders only; everything else is
// named in the job's report, and the job always ends.
TEST(HostileTree, ScanTakesOnlyRegularFilesAndRealFoldersAndReportsTheRest)
{
    TempFolder input, output, elsewhere;
    input.Write("song.mp3", Id3v1Tag("Band"));
    elsewhere.Write("secret.mp3", "not ours");
    input.Write("...And Justice for All/one.mp3", Id3v1Tag("Band"));
    input.Write(".38 Special/two.mp3", Id3v1Tag("Band"));
    input.Write("AC\\DC - Back.mp3", Id3v1Tag("AC\\DC"));
    input.Write("AC\\DC - Hell.mp3", Id3v1Tag("AC\\DC"));
    ASSERT_EQ(mkfifo(input.Path("fifo.mp3").c_str(), 0644), 0);
    ASSERT_TRUE(MakeSocket(input.Path("socket")));
    bool haveDevice = mknod(input.Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    fs::create_symlink(input.root() / "song.mp3", input.root() / "link to file.mp3");
    fs::create_symlink(elsewhere.root(), input.root() / "link to folder");
    fs::create_symlink(".", input.root() / "self one");
    fs::create_symlink(".", input.root() / "self two");
    fs::create_symlink("..", input.root() / "parent");

    JobRecord job = RunJob(input, output.Path(), true);

    std::map<std::string, Omission> expected = {
        { "fifo.mp3", Omission::kSpecialFile }, { "socket", Omission::kSpecialFile },
        { "link to file.mp3", Omission::kLink }, { "link to folder", Omission::kLink },
        { "self one", Omission::kLink }, { "self two", Omission::kLink }, { "parent", Omission::kLink },
        { "...And Justice for All", Omission::kDotFolder }, { ".38 Special", Omission::kDotFolder },
    };
    if (haveDevice)
        expected["null"] = Omission::kSpecialFile;
    EXPECT_EQ(job.omissions, expected);
    EXPECT_EQ(job.outcomes, (std::map<std::string, EntryOutcome>{
        { "song.mp3", EntryOutcome::kFiledInArtistFolder },
        { "AC\\DC - Back.mp3", EntryOutcome::kFiledInArtistFolder },
        { "AC\\DC - Hell.mp3", EntryOutcome::kFiledInArtistFolder } }));
    // A backslash is part of a Linux name: both files keep theirs.
    EXPECT_EQ(FilesBelow(output.root()), (std::set<std::string>{
        "Band/song.mp3", "AC_DC/AC\\DC - Back.mp3", "AC_DC/AC\\DC - Hell.mp3" }));
    EXPECT_EQ(FilesBelow(elsewhere.root()), std::set<std::string>{ "secret.mp3" });
    struct stat info;
    EXPECT_EQ(lstat(input.Path("fifo.mp3").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The stop request ends the walk within the first pass too: raised here by
// the first link that pass reports, among as many files as links.
TEST(HostileTree, StopRequestEndsTheFirstPassOfTheScan)
{
    TempFolder tree;
    for (int i = 0; i < 50; ++i) {
        tree.Write("file" + std::to_string(i) + ".mp3", "x");
        fs::create_symlink("file0.mp3", tree.root() / ("link" + std::to_string(i)));
    }
    struct Work { std::atomic<bool> stop{false}; } work;
    ScanHooks hooks;
    hooks.stopRequest = &work.stop;
    hooks.context = &work;
    hooks.onOmission = [](void* context, const char*, Omission) {
        static_cast<Work*>(context)->stop = true;
    };
    FileQueue queue;

    ScanFolder(tree.Path().c_str(), queue, hooks);

    EXPECT_TRUE(work.stop.load());
    EXPECT_LT(queue.Count(), 50);
}

// Paths longer than Windows allows are ordinary on Linux; only those past
// PATH_MAX are left out, and they are named.
TEST(HostileTree, DeepTreesAreFiledAndOnlyPathsPastTheLimitAreReported)
{
    TempFolder input, output;
    std::string deep = "deep";
    while (input.Path(deep).size() < 1000)
        deep += "/" + std::string(200, 'd');
    input.Write(deep + "/song.mp3", Id3v1Tag("Band"));
    std::string tooDeep = deep;
    while (input.Path(tooDeep).size() < static_cast<std::size_t>(kMaxPathLength) + 10) {
        fs::create_directories(input.root() / tooDeep);
        fs::current_path(input.root() / tooDeep);
        fs::create_directory(std::string(200, 'x'));
        tooDeep += "/" + std::string(200, 'x');
    }
    fs::current_path("/");

    JobRecord job = RunJob(input, output.Path(), false);

    EXPECT_EQ(job.outcomes[deep + "/song.mp3"], EntryOutcome::kFiledInArtistFolder);
    ASSERT_EQ(job.omissions.size(), 1u);
    EXPECT_EQ(job.omissions.begin()->second, Omission::kPathTooLong);
    EXPECT_EQ(FilesBelow(output.root()), std::set<std::string>{ "Band/song.mp3" });
}

// Runs `work` in a child process as an unprivileged user, since root reads
// every folder; the child's exit status is the test's verdict.
int AsNobody(void (*work)(const TempFolder&, const TempFolder&), const TempFolder& a,
             const TempFolder& b)
{
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        work(a, b);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(HostileTree, FolderThatCannotBeListedIsReported)
{
    TempFolder input, output;
    input.Write("closed/hidden.mp3", "x");
    input.Write("open/seen.mp3", "x");
    for (const fs::path& p : { input.root(), output.root(), input.root() / "open" })
        fs::permissions(p, fs::perms::all);
    fs::permissions(input.root() / "open/seen.mp3", fs::perms::all);
    fs::permissions(input.root() / "closed", fs::perms::none);

    int verdict = AsNobody([](const TempFolder& input, const TempFolder& output) {
        JobRecord job = RunJob(input, output.Path(), false);
        EXPECT_EQ(job.omissions, (std::map<std::string, Omission>{
            { "closed", Omission::kUnlistableFolder } }));
        // Filed as an unprivileged user, whose copies are linked in through /proc.
        EXPECT_EQ(job.outcomes, (std::map<std::string, EntryOutcome>{
            { "open/seen.mp3", EntryOutcome::kFiledInOutputFolder } }));
    }, input, output);
    if (verdict == 2)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(verdict, 0);
}

// Links planted in the output folder are never written through: at the
// destination name (replaced by the copy, not followed), as the artist folder
// (not used), and files named like the job's hidden copies stay as they are.
TEST(HostileTree, LinksPlantedInTheOutputAreNeverWrittenThrough)
{
    TempFolder input, output, elsewhere;
    input.Write("a.mp3", "song a" + Id3v1Tag("Band"));
    input.Write("b.mp3", "song b" + Id3v1Tag("Linked"));
    input.Write("c.mp3", "song c");
    elsewhere.Write("victim", "precious");
    fs::create_directories(output.root() / "Band");
    fs::create_symlink(elsewhere.root() / "victim", output.root() / "Band/a.mp3");
    fs::create_symlink(elsewhere.root(), output.root() / "Linked");
    output.Write(".vellorin-0000000100000000000000.part", "mine");
    for (const char* name : { ".vellorin-00000001000000000000.part", ".vellorin-12345678.part" })
        fs::create_symlink(elsewhere.root() / "victim", output.root() / name);
    WaitUntilFileClockMoves(output.root());

    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        JobRecord job = RunJob(input, output.Path(), move);

        EXPECT_EQ(job.outcomes["b.mp3"], EntryOutcome::kLeftArtistFolderIsLink);
        EXPECT_EQ(ReadWhole(elsewhere.root() / "victim"), "precious");
        EXPECT_EQ(FilesBelow(elsewhere.root()), std::set<std::string>{ "victim" });
        EXPECT_EQ(ReadWhole(output.root() / ".vellorin-0000000100000000000000.part"), "mine");
    }
    // The planted link holds no bytes of the song: the copy left it, and the
    // move found the name taken.
    EXPECT_TRUE(fs::is_symlink(output.root() / "Band/a.mp3"));
    EXPECT_EQ(ReadWhole(input.root() / "a.mp3"), "song a" + Id3v1Tag("Band"));
    EXPECT_EQ(ReadWhole(input.root() / "b.mp3"), "song b" + Id3v1Tag("Linked"));
}

// Hidden copies that killed jobs left are cleared by a later job in that
// folder: only files with the hidden name and mark that no job holds.
TEST(SweepLeftovers, RemovesOnlyUnheldMarkedHiddenCopies)
{
    TempFolder folder;
    // Left: stays, and the sweep names it.
    struct Case { const char* name; mode_t mode; bool marked; bool held; bool removed; bool named; };
    const Case cases[] = {
        { ".vellorin-0000000a000000000001.part", 0600, true, false, true, false },
        { ".vellorin-0000000a000000000002.part", 0600, true, true, false, false },    // a running job's
        { ".vellorin-0000000a000000000003.part", 0644, true, false, false, true },
        { ".vellorin-0000000a000000000004.part", 0600, false, false, false, true },   // a user's own file
        { ".vellorin-12345678.part", 0600, true, false, false, false },                // not the hidden name
        { "song.mp3", 0600, true, false, false, false },
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        folder.Write(c.name, "x");
        fs::permissions(folder.root() / c.name, static_cast<fs::perms>(c.mode));
        if (c.marked && setxattr(folder.Path(c.name).c_str(), "user.vellorin.hidden-copy", "1", 1, 0) != 0)
            GTEST_SKIP() << "no extended attributes here";
        if (c.held) {
            int fd = open(folder.Path(c.name).c_str(), O_RDONLY);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
    }

    std::set<std::string> named;
    SweepLeftovers(folder.Path().c_str(), nullptr, [](void* context, const char* path) {
        static_cast<std::set<std::string>*>(context)->insert(fs::path(path).filename().string());
    }, &named);

    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(folder.root() / c.name), !c.removed) << c.name;
        EXPECT_EQ(named.count(c.name), c.named ? 1u : 0u) << c.name;
    }
    for (int fd : held)
        close(fd);
}

// A write that fails half-way (the file-size limit) leaves nothing at the
// destination and the source whole.
TEST(HostileTree, WriteThatFailsHalfWayLeavesNothing)
{
    TempFolder folder;
    const std::string bytes = PatternBytes(kTransferBlockSize * 3, 6);
    folder.Write("in.bin", bytes);
    folder.Write("out.bin", "earlier");
    struct rlimit previous;
    getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit small = previous;
    small.rlim_cur = kTransferBlockSize + 100;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<char> buffer(kTransferBlockSize);
    TransferContext context;
    context.buffer = buffer.data();
    TransferReport report;

    CopyResult copied = CopyByChunks(folder.Path("in.bin").c_str(), folder.Path("out.bin").c_str(),
                                     context, report);
    CopyResult moved = MoveByCopy(folder.Path("in.bin").c_str(), folder.Path("moved.bin").c_str(),
                                  context, report);
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(copied, CopyResult::kWriteFailed);
    EXPECT_EQ(moved, CopyResult::kWriteFailed);
    EXPECT_EQ(FilesBelow(folder.root()), (std::set<std::string>{ "in.bin", "out.bin" }));
    EXPECT_EQ(ReadWhole(folder.root() / "out.bin"), "earlier");
    EXPECT_HOLDS(folder.root() / "in.bin", bytes);
}

// On a full disk, a later file of the job with a name already filed into a
// folder the job made is told apart before anything is written: it stays as
// taken by another file of this job, not as a write that failed. A file of
// another name still meets the full disk.
TEST(HostileTree, FullDiskStillTellsANameThisJobFiledIntoAFolderItMade)
{
    for (int workers : { 1, 4 }) {
        SCOPED_TRACE(workers);
        TempFolder input;
        TempFolder output;
        const std::string small = "short" + Id3v1Tag("Band");
        input.Write("track.mp3", small);   // the input's own files are taken first
        input.Write("b/track.mp3", PatternBytes(kTransferBlockSize * 2, 7) + Id3v1Tag("Band"));
        input.Write("c/other.mp3", PatternBytes(kTransferBlockSize * 2, 8) + Id3v1Tag("Band"));
        struct rlimit previous;
        getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit full = previous;
        full.rlim_cur = kTransferBlockSize;
        signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);

        JobRecord record = RunJob(input, output.Path(), false, workers);
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, SIG_DFL);

        EXPECT_EQ(record.outcomes, (std::map<std::string, EntryOutcome>{
            { "track.mp3", EntryOutcome::kFiledInArtistFolder },
            { "b/track.mp3", EntryOutcome::kLeftTakenByThisJob },
            { "c/other.mp3", EntryOutcome::kLeftWriteFailed },
        }));
        EXPECT_HOLDS(output.root() / "Band/track.mp3", small);
    }
}

} // namespace
