// What the Windows build relies on from the system: MoveFileA never replaces,
// and file identity sees through differences of spelling.
#include "platform.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(MoveNoReplace, MoveFileANeverReplaces)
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

TEST(MakeFolder, SucceedsForAnExistingFolderOnly)
{
    TempFolder folder;
    folder.Write("file", "x");

    EXPECT_TRUE(MakeFolder(folder.Path("new").c_str()));
    EXPECT_TRUE(MakeFolder(folder.Path("new").c_str()));
    EXPECT_FALSE(MakeFolder(folder.Path("file").c_str()));
    EXPECT_FALSE(MakeFolder(""));
    EXPECT_FALSE(MakeFolder(folder.Path("bad?name").c_str()));
}

} // namespace
