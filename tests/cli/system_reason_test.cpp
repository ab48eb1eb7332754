// A file that could not be filed is reported with the system's own reason
// beside the summary's: in the summary, -v, --json and the log.
#include <csignal>
#include <string>
#include <sys/resource.h>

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

} // namespace
