// What the Windows build relies on from the system: file identity sees
// through differences of spelling, and names it refuses stay refused.
#include "platform.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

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

TEST(MakeFolder, FailsForNamesWindowsRefuses)
{
    TempFolder folder;

    EXPECT_EQ(MakeFolder(folder.Path("bad?name").c_str()), FolderResult::kFailed);
    EXPECT_EQ(MakeFolder(folder.Path("star*").c_str()), FolderResult::kFailed);
}

} // namespace
