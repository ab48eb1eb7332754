// The checks Sort! makes before a job starts.
#include "folder_check.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// A drive path needs a letter, a colon and a separator of either kind; a share needs both a server
// and a share name, neither of them empty.
TEST(IsAbsoluteFolderText, TakesDrivePathsAndSharesOnly)
{
    struct Case {
        const char* text;
        bool absolute;
    };
    const Case cases[] = {
        { "C:\\", true },
        { "c:\\Music\\In", true },
        { "Z:/tmp/in", true },
        { "\\\\server\\share", true },
        { "\\\\server\\share\\Music", true },
        { "", false },
        { "   ", false },
        { "Music", false },
        { "Music\\In", false },
        { "C:", false },          // the drive's current directory
        { "C:Music", false },     // relative to it
        { "\\Music", false },     // relative to the current drive
        { "1:\\Music", false },
        { "\\\\server", false },
        { "\\\\server\\", false },
        { "\\\\\\share", false },
        { "\\\\server\\\\share", false },
    };
    // The quotes make the empty and the blank text visible in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(IsAbsoluteFolderText(c.text), c.absolute) << '"' << c.text << '"';
}

TEST(MakeFolderWithParents, MakesEveryMissingFolder)
{
    TempFolder root;
    // Three levels are missing here, so making only the last folder would fail.
    EXPECT_TRUE(MakeFolderWithParents(root.Path("a\\b\\c").c_str()));
    EXPECT_TRUE(fs::is_directory(root.root() / "a" / "b" / "c"));
    // Already there, with a final separator and a doubled one.
    EXPECT_TRUE(MakeFolderWithParents(root.Path("a\\\\b\\").c_str()));
    // The root exists already, and a folder that is there counts as success.
    EXPECT_TRUE(MakeFolderWithParents(root.Path().c_str()));
}

TEST(MakeFolderWithParents, FailsBelowAFile)
{
    TempFolder root;
    root.Write("file.txt", "not a folder");
    // First a file stands where a parent folder is needed, then where the final folder itself
    // should be; an existing path is not enough unless it is a folder.
    EXPECT_FALSE(MakeFolderWithParents(root.Path("file.txt\\sub").c_str()));
    EXPECT_FALSE(MakeFolderWithParents(root.Path("file.txt").c_str()));
    EXPECT_FALSE(MakeFolderWithParents("relative\\folder"));
    // Making a relative path level by level would leave this first folder in the current directory
    // even if a later step failed.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(FoldersReadyForJob, ChecksBothFoldersAndMakesTheOutput)
{
    TempFolder root;
    root.Write("in/song.mp3", "a file to file");
    root.MakeFolder("empty/sub/deeper");
    root.Write("file.txt", "not a folder");
    struct Case {
        const char* input;
        const char* output;
        const char* problem;   // what the "Error." box adds; null: the job may run
        bool outputMade;       // the output folder exists afterwards
    };
    const Case cases[] = {
        { "in", "out", nullptr, true },
        { "in", "new\\deeper\\out", nullptr, true },
        // Nothing is made for a job that cannot run, nor for one that finds
        // nothing to file.
        { "missing", "out", "Input Folder: not found", false },
        { "empty", "out", nullptr, false },
        { "file.txt", "out", "Input Folder: not a folder", false },
        { "in", "file.txt\\out", "Output Folder: could not be made", false },
        { "in", "file.txt", "Output Folder: could not be made", false },
    };
    for (const Case& c : cases) {
        fs::remove_all(root.root() / "out");
        fs::remove_all(root.root() / "new");
        std::string output = root.Path(c.output);
        const char* problem = FolderProblemOf(root.Path(c.input).c_str(), output.c_str());
        EXPECT_EQ(std::string(problem ? problem : "none"), c.problem ? c.problem : "none")
            << c.input << " -> " << c.output;
        EXPECT_EQ(fs::is_directory(output), c.outputMade) << c.input << " -> " << c.output;
    }
    EXPECT_EQ(std::string(FolderProblemOf("in", root.Path("out").c_str())), "Input Folder: not an absolute path");
    EXPECT_EQ(std::string(FolderProblemOf(root.Path("in").c_str(), "out")), "Output Folder: not an absolute path");
    EXPECT_FALSE(FoldersReadyForJob(root.Path("in").c_str(), "out"));
    EXPECT_FALSE(fs::exists(root.root() / "out"));
}

} // namespace
