// A file that could not be filed is reported with the system's own reason
// beside the summary's: in the summary, -v, --json and the log.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sort_process.h"
#include "test_support.h"

namespace {

bool Holds(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

// Runs vellorin-sort with files limited to `limit` bytes: a longer write
// fails with EFBIG, as a full disk fails with ENOSPC (SIGXFSZ, which would
// end the program, is ignored, and that carries over to the program).
ProgramOutput RunWithFileLimit(const std::vector<std::string>& arguments, const std::string& scratch,
                               rlim_t limit)
{
    struct rlimit previous;
    getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit limited = previous;
    limited.rlim_cur = limit;
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    ProgramOutput run = RunSort(arguments, scratch);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    return run;
}

TEST(SystemReason, EachFileLeftByTheSystemSaysWhyInEveryOutput)
{
    TempFolder folder;
    folder.Write("in/big.mp3", PatternBytes(1 << 20, 1) + Id3v1Tag("Alpha"));
    folder.Write("in/small.mp3", PatternBytes(1000, 2) + Id3v1Tag("Alpha"));
    folder.Write("in/blocked.mp3", PatternBytes(1000, 3) + Id3v1Tag("Beta"));
    folder.Write("out/Beta", "a file where the artist folder would go");
    const std::string in = folder.Path("in"), out = folder.Path("out");

    ProgramOutput text = RunWithFileLimit({ "-v", "--log", folder.Path("job.log"), in, out },
                                          folder.Path(), 64 * 1024);
    EXPECT_EQ(text.exitCode, 1) << text.err;
    EXPECT_TRUE(Holds(text.out, "  " + in + "/big.mp3: could not be written: File too large\n"))
        << text.out;
    EXPECT_TRUE(Holds(text.out, "  " + in + "/blocked.mp3: artist folder could not be created: "
                                "File exists\n")) << text.out;
    EXPECT_TRUE(Holds(text.out, in + "/big.mp3 stays (could not be written: File too large)"))
        << text.out;
    // The summary groups by the summary's own reason, as before.
    EXPECT_TRUE(Holds(text.out, " could not be written: 1\n")) << text.out;
    EXPECT_HOLDS(folder.Path("out/Alpha/small.mp3"), PatternBytes(1000, 2) + Id3v1Tag("Alpha"));
    EXPECT_EQ(FilesBelow(folder.Path("out")),
              (std::set<std::string>{ "Alpha/small.mp3", "Beta" })) << "no half-written copy";
    std::string log = ReadWhole(folder.Path("job.log"));
    EXPECT_TRUE(Holds(log, R"("reason":"could not be written","system_reason":"File too large")"))
        << log;
    EXPECT_TRUE(Holds(log, R"("reason":"artist folder could not be created","system_reason":"File exists")"))
        << log;

    ProgramOutput json = RunWithFileLimit({ "--json", in, folder.Path("out") }, folder.Path(),
                                          64 * 1024);
    EXPECT_TRUE(Holds(json.out, R"("reason":"could not be written","system_reason":"File too large")"))
        << json.out;
    // A file left for the job's own reasons has no system reason.
    ProgramOutput moved = RunSort({ "-m", "--json", in, out }, folder.Path());
    EXPECT_TRUE(Holds(moved.out, R"(small.mp3","reason":"destination already exists"})")) << moved.out;
}

// A copy whose close fails (as a network file system reports a failed write
// there) is not filed: it goes from under its name, and the source stays.
TEST(SystemReason, ACopyWhoseCloseFailsIsTakenBack)
{
    TempFolder folder;
    const std::string song = PatternBytes(5000, 5) + Id3v1Tag("Alpha");
    folder.Write("in/a.mp3", song);
    // A move from another file system copies too.
    fs::path far = fs::path("/dev/shm") / ("vellorin-close-" + std::to_string(getpid()));
    std::error_code error;
    fs::create_directories(far / "in", error);
    struct stat there = {}, here = {};
    bool crossing = !error && stat(far.c_str(), &there) == 0
                 && stat(folder.Path().c_str(), &here) == 0 && there.st_dev != here.st_dev;
    if (crossing)
        std::ofstream(far / "in/b.mp3", std::ios::binary) << song;

    setenv("VELLORIN_FAIL_CLOSE", "1", 1);
    setenv("LD_PRELOAD", VELLORIN_HOLD_SHIM, 1);
    ProgramOutput copy = RunSort({ folder.Path("in"), folder.Path("out") }, folder.Path());
    ProgramOutput move;
    if (crossing)
        move = RunSort({ "-m", (far / "in").string(), folder.Path("out") }, folder.Path());
    unsetenv("LD_PRELOAD");
    unsetenv("VELLORIN_FAIL_CLOSE");

    EXPECT_EQ(copy.exitCode, 1) << copy.err;
    EXPECT_TRUE(Holds(copy.out, "/in/a.mp3: could not be written: Input/output error\n")) << copy.out;
    EXPECT_EQ(FilesBelow(folder.Path("out")), std::set<std::string>{}) << "a copy is left";
    EXPECT_HOLDS(folder.Path("in/a.mp3"), song);
    if (crossing) {
        EXPECT_EQ(move.exitCode, 1) << move.err;
        EXPECT_TRUE(Holds(move.out, "/in/b.mp3: could not be written: Input/output error\n"))
            << move.out;
        EXPECT_EQ(FilesBelow(folder.Path("out")), std::set<std::string>{}) << "a copy is left";
        EXPECT_HOLDS((far / "in/b.mp3").string(), song);
    }
    fs::remove_all(far, error);
}

} // namespace
