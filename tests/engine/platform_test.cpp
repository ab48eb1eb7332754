// The platform calls the sort job relies on, the same on every platform:
// a move never replaces, and a folder counts as made when it exists.
#include "platform.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(MoveNoReplace, NeverReplacesAndReportsWhy)
{
    TempFolder folder;
    folder.Write("a.mp3", "a");
    folder.Write("b.mp3", "b");

    EXPECT_EQ(MoveNoReplace(folder.Path("a.mp3").c_str(), folder.Path("b.mp3").c_str()),
              MoveResult::kDestinationExists);
    EXPECT_EQ(ReadWhole(folder.Path("b.mp3")), "b");
    EXPECT_EQ(MoveNoReplace(folder.Path("gone.mp3").c_str(), folder.Path("c.mp3").c_str()),
              MoveResult::kFailed);
    EXPECT_EQ(MoveNoReplace(folder.Path("a.mp3").c_str(), folder.Path("c.mp3").c_str()),
              MoveResult::kMoved);
    EXPECT_EQ(FilesBelow(folder.root()), (std::set<std::string>{ "b.mp3", "c.mp3" }));
}

TEST(MakeFolder, SucceedsWhenAFolderOfThatNameExistsAfterwards)
{
    TempFolder folder;
    folder.Write("file", "x");

    EXPECT_EQ(MakeFolder(folder.Path("new").c_str()), FolderResult::kReady);
    EXPECT_EQ(MakeFolder(folder.Path("new").c_str()), FolderResult::kReady);
    EXPECT_EQ(MakeFolder(folder.Path("file").c_str()), FolderResult::kFailed);
    EXPECT_EQ(MakeFolder(""), FolderResult::kFailed);
}

} // namespace

namespace {

// A source is reached from the input folder without following a link at
// any level: a folder of the input that became a link to another folder is
// never gone through, whether the source is opened, moved or removed, and
// the file it led to stays as it is.
TEST(SourceFolders, NoFolderLevelThatIsALinkIsFollowed)
{
    TempFolder folder;
    folder.Write("in/real/a.mp3", "the input's own");
    folder.Write("in/real/deeper/b.mp3", "deeper");
    folder.Write("outside/a.mp3", "a file from elsewhere");
    folder.Write("outside/deeper/b.mp3", "another file from elsewhere");
    folder.MakeFolder("out");
    if (!MakeSystemLink(folder.root() / "outside", folder.root() / "in" / "sub"))
        GTEST_SKIP() << "this system makes no links";
    SourceFolders sources;
    ASSERT_TRUE(OpenSourceFolders(folder.Path("in").c_str(), sources));

    for (const char* linked : { "in/sub/a.mp3", "in/sub/deeper/b.mp3" }) {
        SCOPED_TRACE(linked);
        std::string path = folder.Path(linked);
        FileHandle file = kNoFile;
        FileStamp stamp;
        EXPECT_EQ(OpenSourceFile(sources, path.c_str(), file, stamp), OpenResult::kNotRegular);
        EXPECT_EQ(file, kNoFile);
        EXPECT_EQ(MoveSource(sources, path.c_str(), folder.Path("out/moved.mp3").c_str()),
                  MoveResult::kSourceChanged);
        ASSERT_TRUE(StampOfPath(path.c_str(), stamp));   // the file the link leads to
        EXPECT_EQ(RemoveSource(sources, path.c_str(), stamp), RemoveResult::kChanged);
    }
    // Nor a path that is not below the input folder at all.
    FileHandle file = kNoFile;
    FileStamp stamp;
    EXPECT_EQ(OpenSourceFile(sources, folder.Path("outside/a.mp3").c_str(), file, stamp),
              OpenResult::kNotRegular);
    EXPECT_EQ(FilesBelow(folder.root() / "outside"),
              (std::set<std::string>{ "a.mp3", "deeper/b.mp3" }));
    EXPECT_TRUE(FilesBelow(folder.root() / "out").empty());

    // The input's own files: each call as it says, one folder after another.
    std::string own = folder.Path("in/real/a.mp3"), deeper = folder.Path("in/real/deeper/b.mp3");
    ASSERT_EQ(OpenSourceFile(sources, own.c_str(), file, stamp), OpenResult::kOpened);
    char bytes[64] = {};
    EXPECT_EQ(ReadFromFile(file, bytes, sizeof bytes), 15);
    EXPECT_EQ(std::string(bytes), "the input's own");
    CloseFile(file);
    FileStamp other;
    ASSERT_TRUE(StampOfPath(deeper.c_str(), other));
    EXPECT_EQ(RemoveSource(sources, own.c_str(), other), RemoveResult::kChanged);
    EXPECT_EQ(MoveSource(sources, deeper.c_str(), folder.Path("out/b.mp3").c_str()), MoveResult::kMoved);
    EXPECT_EQ(RemoveSource(sources, own.c_str(), stamp), RemoveResult::kRemoved);
    CloseSourceFolders(sources);
    EXPECT_FALSE(fs::exists(folder.root() / "in/real/a.mp3"));
    EXPECT_FALSE(fs::exists(folder.root() / "in/real/deeper/b.mp3"));
    EXPECT_EQ(ReadWhole(folder.Path("out/b.mp3")), "deeper");
}

} // namespace
