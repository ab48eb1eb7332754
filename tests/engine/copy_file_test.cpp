/*
 * Copies and moves real files inside a temporary folder and checks three things: the result code,
 * the bytes at both ends, and the list of files left behind, which would betray a forgotten
 * temporary file. Most tests go through the fixture's Copy, which wires the shared buffer and
 * report into a TransferContext. Tests that need a hook, an already opened source or MoveByCopy
 * fill in the context themselves. The last test works without the fixture, because it copies more
 * than 2 GiB and runs only on request.
 */
#include "copy_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "path_text.h"
#include "test_support.h"

namespace {

// A new fixture is built for each test, so folder, buffer and report start fresh there; calls
// within one test reuse them.
class CopyByChunksTest : public ::testing::Test {
protected:
    // A null stop means that no stop flag is given. context.source is left as constructed, so
    // CopyByChunks has only the path to work from, unlike the small-file cases further down, which
    // open the source first.
    CopyResult Copy(const std::string& source, const std::string& destination,
                    const std::atomic<bool>* stop = nullptr)
    {
        TransferContext context;
        context.buffer = buffer_.data();
        context.stopRequest = stop;
        CopyResult result = CopyByChunks(source.c_str(), destination.c_str(), context, report_);
        copied_ = report_.copied;
        return result;
    }

    TempFolder folder_;
    // The context is given only a pointer, without a length, so the buffer must keep the full
    // block size. Braces in place of the parentheses would mean a list of one element.
    std::vector<char> buffer_ = std::vector<char>(kTransferBlockSize);
    std::uint64_t copied_ = 0;
    TransferReport report_;
};

// The sizes sit where a block loop can slip: nothing at all, one byte, one below, at and above a
// block, and a whole number of blocks. From the second round on, out.bin is there already, so
// those rounds replace a file too.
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

// Writing over the old file in place without cutting it would leave its tail after "short".
TEST_F(CopyByChunksTest, ReplacesALargerDestination)
{
    folder_.Write("in.bin", "short");
    folder_.Write("out.bin", PatternBytes(kTransferBlockSize * 2, 9));

    ASSERT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("out.bin")), CopyResult::kCopied);

    EXPECT_EQ(ReadWhole(folder_.Path("out.bin")), "short");
}

// The two paths differ as text but name one file, so comparing strings would not catch it. The
// check must come before anything is replaced, or the only copy would be at risk.
TEST_F(CopyByChunksTest, DestinationThatIsTheSourceItselfStaysIntact)
{
    const std::string bytes = PatternBytes(kTransferBlockSize + 9, 8);
    folder_.Write("Sub/song.mp3", bytes);

    EXPECT_EQ(Copy(folder_.Path("Sub/song.mp3"), folder_.Path("Sub/../Sub/song.mp3")),
              CopyResult::kSameFile);

    EXPECT_HOLDS(folder_.Path("Sub/song.mp3"), bytes);
    EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "Sub/song.mp3" });
}

// Tried with a free and with an occupied destination: the first must not appear, and the second
// must keep its content.
TEST_F(CopyByChunksTest, MissingSourceWritesNothing)
{
    folder_.Write("out.bin", "keep me");

    EXPECT_EQ(Copy(folder_.Path("missing.bin"), folder_.Path("new.bin")), CopyResult::kSourceUnreadable);
    EXPECT_EQ(Copy(folder_.Path("missing.bin"), folder_.Path("out.bin")), CopyResult::kSourceUnreadable);

    EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "out.bin" });
    EXPECT_EQ(ReadWhole(folder_.Path("out.bin")), "keep me");
}

// The parent folder does not exist, and the copy is expected to fail rather than create it.
TEST_F(CopyByChunksTest, UnwritableDestinationLeavesSourceAndWritesNothing)
{
    folder_.Write("in.bin", "data");

    EXPECT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("no such folder/out.bin")),
              CopyResult::kWriteFailed);

    EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "in.bin" });
}

// The flag is set before the call and the source is four blocks long, so the copy has to look at
// the flag before it puts anything in place of out.bin.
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

// The copy's own temporary file is never a name that was there before: files
// named like hidden copies, and links planted under any name, stay as they
// are; a link at the destination itself is replaced, never written through.
TEST_F(CopyByChunksTest, NeverWritesThroughALinkOrIntoAFileItDidNotCreate)
{
    folder_.Write("in.bin", "the song");
    folder_.Write("victim", "precious");
    folder_.Write("out/.vellorin-00000000.part", "looks like a hidden copy");
    folder_.Write("out/.vellorin-0000000000000000000a.part", "so does this");
    std::error_code noLinks;
    // This comes after the writes, since create_symlink does not make the folder "out". The
    // error_code form does not throw, so a system that refuses links skips the test instead of
    // failing it.
    fs::create_symlink(folder_.root() / "victim", folder_.root() / "out/song.mp3", noLinks);
    if (noLinks)
        GTEST_SKIP() << "links cannot be made here";

    ASSERT_EQ(Copy(folder_.Path("in.bin"), folder_.Path("out/song.mp3")), CopyResult::kCopied);

    EXPECT_EQ(ReadWhole(folder_.Path("victim")), "precious");
    EXPECT_FALSE(fs::is_symlink(folder_.root() / "out/song.mp3"));
    EXPECT_EQ(ReadWhole(folder_.Path("out/song.mp3")), "the song");
    // A link at the destination counts as a replaced file in the report.
    EXPECT_TRUE(report_.replaced);
    EXPECT_EQ(ReadWhole(folder_.Path("out/.vellorin-00000000.part")), "looks like a hidden copy");
    EXPECT_EQ(ReadWhole(folder_.Path("out/.vellorin-0000000000000000000a.part")), "so does this");
    // The two planted files and the song: no temporary file is left beside them.
    EXPECT_EQ(FilesBelow(folder_.root() / "out").size(), 3u);
}

// A source that grows or shrinks while it is copied or moved is not filed:
// the copy goes, the source stays whole.
TEST_F(CopyByChunksTest, SourceThatChangesDuringTheCopyIsLeftWhole)
{
    // keep chooses the change: 0 appends four bytes, any other value cuts the file to that length.
    struct Case { const char* name; bool move; std::size_t keep; };
    const Case cases[] = {
        { "copy, grows", false, 0 }, { "move, grows", true, 0 }, { "copy, shrinks", false, 1000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = PatternBytes(kTransferBlockSize * 3, 4);
        folder_.Write("in.bin", bytes);
        struct Change { std::string path; std::size_t keep; bool done; } change
            = { folder_.Path("in.bin"), c.keep, false };
        TransferContext context;
        context.buffer = buffer_.data();
        context.context = &change;
        // The lambda captures nothing; its state reaches it through context.context.
        context.onBlock = [](void* context) {
            Change& change = *static_cast<Change*>(context);
            if (change.done)
                return;
            // The hook can run again for later blocks. Without this flag "more" could be added
            // twice, and the size check below, which allows for four extra bytes, would fail.
            change.done = true;
            if (change.keep > 0)
                fs::resize_file(change.path, change.keep);
            else
                std::ofstream(change.path, std::ios::binary | std::ios::app) << "more";
        };
        std::string out = folder_.Path("out.bin");
        CopyResult result = c.move ? MoveByCopy(change.path.c_str(), out.c_str(), context, report_)
                                   : CopyByChunks(change.path.c_str(), out.c_str(), context, report_);

        EXPECT_EQ(result, CopyResult::kSourceChanged);
        EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "in.bin" });
        // The source keeps the change made to it, 1000 bytes or four more than before, and even a
        // move does not delete it.
        EXPECT_EQ(fs::file_size(change.path), c.keep > 0 ? c.keep : bytes.size() + 4);
    }
    // A file smaller than a block, opened and stamped as the job opens it,
    // then grown or cut short before its one read.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", small, after opening");
        const std::string bytes = PatternBytes(4096, 9);
        folder_.Write("in.bin", bytes);
        std::string in = folder_.Path("in.bin"), out = folder_.Path("out.bin");
        TransferContext context;
        context.buffer = buffer_.data();
        // The stamp is taken here, before the change, so the 4096 bytes it records no longer match
        // the file, which then has 4100 or 1000. No hook is needed, as the change is made before
        // the copy starts.
        ASSERT_EQ(OpenToReadWithStamp(in.c_str(), context.source, context.sourceStamp), OpenResult::kOpened);
        if (c.keep > 0)
            fs::resize_file(in, c.keep);
        else
            std::ofstream(in, std::ios::binary | std::ios::app) << "more";

        CopyResult result = c.move ? MoveByCopy(in.c_str(), out.c_str(), context, report_)
                                   : CopyByChunks(in.c_str(), out.c_str(), context, report_);
        // The test opened this handle, so the test closes it.
        CloseFile(context.source);

        EXPECT_EQ(result, CopyResult::kSourceChanged);
        EXPECT_EQ(FilesBelow(folder_.root()), std::set<std::string>{ "in.bin" });
    }
}

} // namespace

namespace {

// Whether two files hold the same bytes, read block by block.
bool SameContent(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    // The last read of a file comes up short and ends the loop, but only after its bytes are
    // compared. Counts are compared first, so files of different length fail before the contents
    // are looked at.
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount()
            || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    // A file that could not be opened fails without reaching its end, so it gives false here and
    // does not pass as empty.
    return first.eof() && second.eof();
}

// Sizes past what a signed 32-bit count holds. Writes 2 GiB, so it runs only
// when asked for: VELLORIN_LARGE_TESTS=1.
// A move that copies (to another file system or drive) keeps the file's
// modification time, as a rename does; a copy is a new file with a new time.
TEST_F(CopyByChunksTest, AMoveByCopyKeepsTheTimeACopyDoesNot)
{
    // Whole seconds, which every file system and both builds' clocks hold.
    const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now())
                   - std::chrono::hours(24 * 400);
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        std::string bytes = PatternBytes(kTransferBlockSize + 5, 21);
        folder_.Write("in.bin", bytes);
        // Set after the write, which would itself renew the time.
        fs::last_write_time(folder_.root() / "in.bin", old);
        TransferContext context;
        context.buffer = buffer_.data();
        std::string out = folder_.Path(move ? "moved.bin" : "copied.bin");
        CopyResult result = move ? MoveByCopy(folder_.Path("in.bin").c_str(), out.c_str(), context, report_)
                                 : CopyByChunks(folder_.Path("in.bin").c_str(), out.c_str(), context, report_);

        ASSERT_EQ(result, CopyResult::kCopied);
        EXPECT_HOLDS(out, bytes);
        auto time = fs::last_write_time(out);
        // A move must match the old time exactly. For a copy one day's margin is enough, since the
        // old time lies 400 days back.
        if (move)
            EXPECT_TRUE(time == old) << "the moved file has a new time";
        else
            EXPECT_TRUE(time > old + std::chrono::hours(24)) << "the copy kept the old time";
        // What the job records of the placed file is what lies there.
        FileStamp placed;
        ASSERT_TRUE(StampOfPath(out.c_str(), placed));
        // The stamp holds the modification time, so for a move the report must carry the time that
        // was set back, not the one from writing.
        EXPECT_TRUE(Unchanged(placed, report_.placed));
    }
}

TEST(CopyByChunksLarge, CopiesFilesOfTwoGigabytesAndMoreWhole)
{
    // Only the variable's presence counts, not its value.
    if (!std::getenv("VELLORIN_LARGE_TESTS"))
        GTEST_SKIP() << "set VELLORIN_LARGE_TESTS=1 to copy a 2 GiB file";
    TempFolder folder;
    // The 1 is widened before the shift, which would not fit a signed 32-bit int. The odd 17 bytes
    // keep the file from ending on a round size.
    const std::uint64_t size = (std::uint64_t(1) << 31) + 3 * kTransferBlockSize + 17;
    {
        // Sparse, with marks on both sides of the 2 GiB line and at the end.
        std::ofstream out(folder.Path("big.bin"), std::ios::binary);
        // The middle mark has 3 bytes before the 2 GiB line and 125 after it. The last one ends
        // exactly at size and so gives the file its length.
        for (std::uint64_t at : { std::uint64_t(0), (std::uint64_t(1) << 31) - 3, size - 128 }) {
            out.seekp(static_cast<std::streamoff>(at));
            std::string mark = PatternBytes(128, static_cast<unsigned>(at));
            out.write(mark.data(), static_cast<std::streamsize>(mark.size()));
        }
    }
    // The writing stream has gone out of scope by now, so its data is flushed and the file closed
    // before the copy reads it.
    std::vector<char> buffer(kTransferBlockSize);
    TransferContext context;
    context.buffer = buffer.data();
    TransferReport report;

    ASSERT_EQ(CopyByChunks(folder.Path("big.bin").c_str(), folder.Path("copy.bin").c_str(),
                           context, report), CopyResult::kCopied);

    EXPECT_EQ(report.copied, size);
    EXPECT_EQ(fs::file_size(folder.Path("copy.bin")), size);
    EXPECT_TRUE(SameContent(folder.Path("big.bin"), folder.Path("copy.bin")));
}

} // namespace
