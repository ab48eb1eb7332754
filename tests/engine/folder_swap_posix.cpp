/*
 * Lays out, performs and checks a folder swap; the FolderSwap returned by the setup carries `done`
 * from hook to check.
 */
#include "folder_swap_posix.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <unistd.h>

void SwapFolderForLink(void* swap, const char*)
{
    FolderSwap* s = static_cast<FolderSwap*>(swap);
    // Rename first: symlink fails on a name still taken. The relative target resolves beside the
    // link.
    s->done = std::rename(s->folder.c_str(), (s->folder + ".moved").c_str()) == 0
           && symlink(".private", s->folder.c_str()) == 0;
}

FolderSwap WriteFolderSwapInput(const TempFolder& root)
{
    root.Write("in/sub/a.mp3", "the listed file");
    // Same file name, so in/sub/a.mp3 still opens after the swap, with these bytes.
    root.Write("in/.private/a.mp3", "a file the scan left out");
    return { root.Path("in/sub"), false };
}

void ExpectFolderSwapNotFollowed(const TempFolder& root, const FolderSwap& swap)
{
    ASSERT_TRUE(swap.done);
    EXPECT_TRUE(fs::is_empty(root.root() / "out"));
    EXPECT_EQ(ReadWhole(root.root() / "in" / ".private" / "a.mp3"), "a file the scan left out");
    // Read under the new name, as in/sub is now the link.
    EXPECT_EQ(ReadWhole(root.root() / "in" / "sub.moved" / "a.mp3"), "the listed file");
}
