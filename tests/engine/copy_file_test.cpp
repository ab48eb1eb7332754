#include "copy_file.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "path_text.h"
#include "test_support.h"

namespace {

class CopyByChunksTest : public ::testing::Test {
protected:
    CopyResult Copy(const std::string& source, const std::string& destination,
                    const std::atomic<bool>* stop = nullptr)
    {
        return CopyByChunks(source.c_str(), destination.c_str(), buffer_.data(), stop, copied_);
    }

    TempFolder folder_;
    std::vector<char> buffer_ = std::vector<char>(kTransferBlockSize);
    std::uint64_t copied_ = 0;
};

TEST_F(CopyByChunksTest, CopiesEverySizeByteForByte)
{
    const std::size_t sizes[] = { 0, 1, kTransferBlockSize - 1, kTransferBlockSize,
                                  kTransferBlockSize + 1, 3 * kTransferBlockSize,
                                  5 * 1024 * 1024 + 77 };
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string bytes = PatternBytes(size, static_cast<unsigned>(size));
        folder_.Write("in.bin", bytes);

        ASSERT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("out.bin")), CopyResult::kCopied);

        EXPECT_EQ(copied_, size);
        EXPECT_HOLDS(folder_.Path("out.bin"), bytes);
        EXPECT_EQ(FilesBelow(folder_.root()), (std::set<std::string>{ "in.bin", "out.bin" }));
    }
}

TEST_F(CopyByChunksTest, ReplacesALargerDestination)
{
    folder_.Write("in.bin", "short");
    folder_.Write("out.bin", PatternBytes(kTransferBlockSize * 2, 9));

    ASSERT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("out.bin")), CopyResult::kCopied);

    EXPECT_EQ(ReadWhole(folder_.Path("out.bin")), "short");
}

TEST_F(CopyByChunksTest, DestinationThatIsTheSourceItselfStaysIntact)
{
    const std::string bytes = PatternBytes(kTransferBlockSize + 9, 8);
    folder_.Write("Sub/song.mp3", bytes);

    EXPECT_EQ(Copy(folder_.Path("Sub/song.mp3"), folder_.Path("Sub/../Sub/song.mp3")),
              CopyResult::kSameFile);

    EXPECT_HOLDS(folder_.Path("Sub/song.mp3"), bytes);
    EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "Sub/song.mp3" });
}

TEST_F(CopyByChunksTest, MissingSourceWritesNothing)
{
    folder_.Write("out.bin", "keep me");

    EXPECT_EQ(Copy(folder_.Path("missing.bin"), folder_.Path("new.bin")), CopyResult::kSourceUnreadable);
    EXPECT_EQ(Copy(folder_.Path("missing.bin"), folder_.Path("out.bin")), CopyResult::kSourceUnreadable);

    EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "out.bin" });
    EXPECT_EQ(ReadWhole(folder_.Path("out.bin")), "keep me");
}

TEST_F(CopyByChunksTest, UnwritableDestinationLeavesSourceAndWritesNothing)
{
    folder_.Write("in.bin", "data");

    EXPECT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("no such folder/out.bin")),
              CopyResult::kWriteFailed);

    EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "in.bin" });
}

TEST_F(CopyByChunksTest, StopRequestRemovesTheUnfinishedCopy)
{
    folder_.Write("in.bin", PatternBytes(kTransferBlockSize * 4, 5));
    folder_.Write("out.bin", "the old copy");
    std::atomic<bool> stop{true};

    EXPECT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("out.bin"), &stop), CopyResult::kStopped);

    // The old destination is untouched and no temporary file is left.
    EXPECT_EQ(FilesBelow(folder_.root()), (std::set<std::string>{ "in.bin", "out.bin" }));
    EXPECT_EQ(ReadWhole(folder_.Path("out.bin")), "the old copy");
}

TEST(TemporaryNameFor, IsHiddenInTheSameFolderAndStableForOneDestination)
{
    char first[kPathTextSize];
    char again[kPathTextSize];
    char other[kPathTextSize];
    ASSERT_TRUE(TemporaryNameFor("/out/Artist/song.mp3", first, sizeof first));
    ASSERT_TRUE(TemporaryNameFor("/out/Artist/song.mp3", again, sizeof again));
    ASSERT_TRUE(TemporaryNameFor("/out/Artist/other.mp3", other, sizeof other));

    EXPECT_STREQ(first, again);
    EXPECT_STRNE(first, other);
    EXPECT_EQ(std::string(first).rfind("/out/Artist/.vellorin-", 0), 0u) << first;
    EXPECT_EQ(std::string(first).size(), std::string("/out/Artist/.vellorin-12345678.part").size());

    char small[16];
    EXPECT_FALSE(TemporaryNameFor("/out/Artist/song.mp3", small, sizeof small));
}

} // namespace

namespace {

// Whether two files hold the same bytes, read block by block.
bool SameContent(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount()
            || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// Sizes past what a signed 32-bit count holds. Writes 2 GiB, so it runs only
// when asked for: VELLORIN_LARGE_TESTS=1.
TEST(CopyByChunksLarge, CopiesFilesOfTwoGigabytesAndMoreWhole)
{
    if (!std::getenv("VELLORIN_LARGE_TESTS"))
        GTEST_SKIP() << "set VELLORIN_LARGE_TESTS=1 to copy a 2 GiB file";
    TempFolder folder;
    const std::uint64_t size = (std::uint64_t(1) << 31) + 3 * kTransferBlockSize + 17;
    {
        // Sparse, with marks on both sides of the 2 GiB line and at the end.
        std::ofstream out(folder.Path("big.bin"), std::ios::binary);
        for (std::uint64_t at : { std::uint64_t(0), (std::uint64_t(1) << 31) - 3, size - 128 }) {
            out.seekp(static_cast<std::streamoff>(at));
            std::string mark = PatternBytes(128, static_cast<unsigned>(at));
            out.write(mark.data(), static_cast<std::streamsize>(mark.size()));
        }
    }
    std::vector<char> buffer(kTransferBlockSize);
    std::uint64_t copied = 0;

    ASSERT_EQ(CopyByChunks(folder.Path("big.bin").c_str(), folder.Path("copy.bin").c_str(),
                           buffer.data(), nullptr, copied), CopyResult::kCopied);

    EXPECT_EQ(copied, size);
    EXPECT_EQ(fs::file_size(folder.Path("copy.bin")), size);
    EXPECT_TRUE(SameContent(folder.Path("big.bin"), folder.Path("copy.bin")));
}

} // namespace
