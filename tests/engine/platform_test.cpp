// The platform calls the sort job relies on, the same on every platform:
// a move never replaces, and a folder counts as made when it exists.
#include "platform.h"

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
