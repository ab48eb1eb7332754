/*
 * Builds small folder trees on disk, scans them with ScanFolder and checks which paths reach the
 * file queue and in what order. A test makes its tree and a queue host, has the scan run on the
 * host's worker, mostly through Scan, and then reads the queue back. The order inside a folder is
 * the system's unless name order is asked for, so tests either compare sorted lists or list the
 * folder themselves. The queue outlives a scan, so a second result holds the first one's entries
 * too unless the queue is cleared between.
 */
#include "folder_scan.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "path_text.h"
#include "platform.h"
#include "test_support.h"

namespace {

struct ScanWork {
    FileQueue* queue;
    std::string folder;
    bool inNameOrder;
};

// Returns the whole queue, not just what this scan added. The work is a local handed over by
// pointer, so it must stay alive until the worker is done; the queue is read only after
// RunOnWorker returns.
std::vector<std::string> Scan(QueueHost& host, const std::string& folder, bool inNameOrder = false)
{
    ScanWork work = { &host.queue(), folder, inNameOrder };
    host.RunOnWorker([](void* context) {
        ScanWork* w = static_cast<ScanWork*>(context);
        ScanHooks hooks;
        hooks.inNameOrder = w->inNameOrder;
        ScanFolder(w->folder.c_str(), *w->queue, hooks);
    }, &work);
    std::vector<std::string> entries;
    for (int i = 0; i < host.queue().Count(); ++i)
        entries.push_back(host.queue().At(i));
    return entries;
}

std::vector<std::string> Sorted(std::vector<std::string> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(ScanFolder, FilesOfAFolderComeBeforeThoseOfItsSubFolders)
{
    TempFolder tree;
    tree.Write("a.mp3", "a");
    tree.Write("b.mp3", "b");
    tree.Write("X/c.mp3", "c");
    QueueHost host;

    std::vector<std::string> entries = Scan(host, tree.Path());

    ASSERT_EQ(entries.size(), 3u);
    // Which of the two files comes first is up to the system, so the pair is compared sorted; only
    // the third place is fixed.
    EXPECT_EQ(Sorted({ entries[0], entries[1] }),
              Sorted({ tree.Path("a.mp3"), tree.Path("b.mp3") }));
    EXPECT_EQ(entries[2], tree.Path() + kPathSeparator + "X" + kPathSeparator + "c.mp3");
}

TEST(ScanFolder, WalksEachSubFolderCompletelyBeforeTheNext)
{
    TempFolder tree;
    for (const char* file : { "top.txt", "A/a1", "A/a2", "A/deep/a3", "B/b1", "B/deep/b2", "C/c1" })
        tree.Write(file, "x");
    QueueHost host;

    std::vector<std::string> entries = Scan(host, tree.Path());

    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0], tree.Path("top.txt"));
    // Each top-level sub-folder's entries form one unbroken run.
    std::string runs;
    // Starts at 1 because entry 0 is the top-level file. The letter just past the root and its
    // separator names the top-level folder, and a letter is added only when it changes: three
    // unbroken folders give three letters such as "BAC", while a walk that left A and came back
    // would give "ABAC".
    for (std::size_t i = 1; i < entries.size(); ++i) {
        char letter = entries[i][tree.Path().size() + 1];
        if (runs.empty() || runs.back() != letter)
            runs += letter;
    }
    EXPECT_EQ(Sorted({ runs.substr(0, 1), runs.substr(1, 1), runs.substr(2, 1) }),
              Sorted({ "A", "B", "C" }));
    // The check above looks at the first three letters only; a folder visited twice shows up here
    // as a fourth.
    EXPECT_EQ(runs.size(), 3u) << runs;
}

// Sub-folders are walked in the order the system lists them, which is
// seldom the order they were made in.
TEST(ScanFolder, WalksSubFoldersInTheOrderTheSystemListsThem)
{
    TempFolder tree;
    for (int i = 0; i < 12; ++i)
        tree.Write("s" + std::to_string(i) + "/f", "x");
    std::vector<std::string> listed;
    FolderListing listing;
    ASSERT_TRUE(OpenListing(listing, tree.Path().c_str(), false));
    ListingEntry entry;
    while (NextEntry(listing, entry)) {
        // The leading dot rules out "." and ".." as well as dot folders, none of which the scan
        // walks into.
        if (entry.kind == EntryKind::kFolder && entry.name[0] != '.')
            listed.push_back(tree.Path(std::string(entry.name) + "/f"));
    }
    CloseListing(listing);
    QueueHost host;

    EXPECT_EQ(Scan(host, tree.Path()), listed);
}

// Asked for name order, the queue is the same whatever order the file
// system lists in: files by name regardless of case, then each sub-folder so.
TEST(ScanFolder, InNameOrderListsEachFolderByItsNamesRegardlessOfCase)
{
    TempFolder tree;
    const char* made[] = { "m.mp3", "B/z", "b.mp3", "A/y", "Z.mp3", "c/x", "A/b/w", "A/a", "a.mp3" };
    for (const char* file : made)
        tree.Write(file, "x");
    QueueHost host;
    std::vector<std::string> expected;
    // Z.mp3 after m.mp3 is what shows that case is ignored, since in byte order 'Z' comes before
    // every small letter. A/y before A/b/w shows that files still come before sub-folders at the
    // lower level.
    for (const char* file : { "a.mp3", "b.mp3", "m.mp3", "Z.mp3", "A/a", "A/y", "A/b/w", "B/z", "c/x" })
        expected.push_back(tree.Path(file));

    EXPECT_EQ(Scan(host, tree.Path(), true), expected);
}

TEST(ScanFolder, DotFoldersAreSkippedDotFilesAreTaken)
{
    TempFolder tree;
    tree.Write(".hidden-file.mp3", "x");
    tree.Write(".git/objects/blob", "x");
    tree.Write(".cache/song.mp3", "x");
    tree.Write(".dotted input/inner.mp3", "x");
    tree.MakeFolder("empty/emptier");
    QueueHost host;

    EXPECT_EQ(Scan(host, tree.Path()), std::vector<std::string>{ tree.Path(".hidden-file.mp3") });
    // A dot-named folder given as the input is scanned like any other.
    host.queue().Clear();
    EXPECT_EQ(Scan(host, tree.Path(".dotted input")),
              std::vector<std::string>{ tree.Path(".dotted input/inner.mp3") });
}

// A file named like a hidden copy of either build is left out, said so: a
// job's sweep of the output could take it for a copy a killed job left.
// Names that only look alike are taken.
TEST(ScanFolder, FilesNamedLikeHiddenCopiesAreLeftOutAndSaidSo)
{
    TempFolder tree;
    // Eight hex digits in one name and twenty in the other, with capitals among them.
    const std::vector<std::string> hidden = { ".vellorin-0123abcd.part", ".vellorin-0123456789abcdefABCD.part" };
    // Each misses by one thing: seven digits, a 'g' that is no hex digit, no leading dot, and an
    // ending after ".part".
    const std::vector<std::string> alike = { ".vellorin-0123abc.part", ".vellorin-0123abcg.part",
                                             "vellorin-0123abcd.part", ".vellorin-0123abcd.part.mp3" };
    for (const std::string& name : hidden)
        tree.Write("sub/" + name, "the user's own");
    for (const std::string& name : alike)
        tree.Write("sub/" + name, "the user's own");
    struct Work { FileQueue* queue; std::string folder; std::vector<std::pair<std::string, Omission>> left; };
    QueueHost host;
    Work work = { &host.queue(), tree.Path(), {} };
    host.RunOnWorker([](void* context) {
        Work* w = static_cast<Work*>(context);
        ScanHooks hooks;
        hooks.context = w;
        hooks.onOmission = [](void* c, const char* path, Omission kind) {
            // The path is copied into a string here, so the list does not depend on the scan's
            // buffer once the call is over.
            static_cast<Work*>(c)->left.push_back({ path, kind });
        };
        ScanFolder(w->folder.c_str(), *w->queue, hooks);
    }, &work);

    std::vector<std::string> taken, left;
    for (int i = 0; i < host.queue().Count(); ++i)
        taken.push_back(host.queue().At(i));
    for (const auto& omission : work.left) {
        EXPECT_EQ(omission.second, Omission::kHiddenCopyName) << omission.first;
        left.push_back(omission.first);
    }
    std::vector<std::string> expectedTaken, expectedLeft;
    for (const std::string& name : alike)
        expectedTaken.push_back(tree.Path("sub/" + name));
    for (const std::string& name : hidden)
        expectedLeft.push_back(tree.Path("sub/" + name));
    EXPECT_EQ(Sorted(taken), Sorted(expectedTaken));
    EXPECT_EQ(Sorted(left), Sorted(expectedLeft));
}

TEST(ScanFolder, TrailingSeparatorGivesTheSameEntries)
{
    TempFolder tree;
    tree.Write("Sub/song.mp3", "x");
    QueueHost host;

    std::vector<std::string> plain = Scan(host, tree.Path());
    host.queue().Clear();
    std::vector<std::string> withSeparator = Scan(host, tree.Path() + kPathSeparator);

    EXPECT_EQ(plain, withSeparator);
    // Two empty results would also be equal, so the count makes sure the file was found at all.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], tree.Path("Sub/song.mp3"));
}

TEST(ScanFolder, MissingOrEmptyFoldersAddNothingAndAppendsFollowEarlierEntries)
{
    TempFolder tree;
    tree.MakeFolder("empty/only/folders");
    tree.Write("one.mp3", "x");
    QueueHost host;

    EXPECT_TRUE(Scan(host, tree.Path("does not exist")).empty());
    EXPECT_TRUE(Scan(host, tree.Path("empty")).empty());
    host.queue().Append("earlier entry");
    std::vector<std::string> entries = Scan(host, tree.Path());
    // The earlier entry still being first shows that a scan appends and does not clear the queue.
    EXPECT_EQ(entries, (std::vector<std::string>{ "earlier entry", tree.Path("one.mp3") }));
}

TEST(ScanFolder, PathsThatWouldNotFitAreLeftOutNeverCut)
{
    TempFolder tree;
    // A folder whose path leaves room for short names only.
    std::string deep;
    // Each turn adds at most nine characters, a separator and eight letters, so the path stops 20
    // to 12 short of the limit and leaves room for a name of 11 to 19.
    while (tree.Path(deep).size() < kMaxPathLength - 20)
        deep += (deep.empty() ? "" : "/") + std::string(8, 'd');
    // The 1 is the separator before the name. A name of exactly this length makes a path of
    // kMaxPathLength, the longest taken; one letter more must drop the file.
    std::size_t room = kMaxPathLength - tree.Path(deep).size() - 1;
    std::string fits(room, 'f');
    std::string tooLong(room + 1, 'g');
    tree.Write(deep + "/" + fits, "x");
    tree.Write(deep + "/" + tooLong, "x");
    QueueHost host;

    std::vector<std::string> entries = Scan(host, tree.Path());

    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], tree.Path(deep + "/" + fits));
    EXPECT_EQ(entries[0].size(), static_cast<std::size_t>(kMaxPathLength));
}

} // namespace
