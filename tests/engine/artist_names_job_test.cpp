// The folder names a whole job makes, in both builds alike: the portable
// form that every file system takes, and one folder per artist whatever the
// case. The tree is read back with the engine's own listing, so a name is
// compared as the bytes this platform's calls give.
#include "sort_job.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "test_support.h"

namespace {

void CopyText(char* text, const std::string& value)
{
    std::memset(text, 0, kPathTextSize);
    std::strncpy(text, value.c_str(), kPathTextSize - 1);
}

struct NamesJob {
    JobSettings settings = {};
    SortJobHooks hooks;
    FileQueue* queue = nullptr;
    std::vector<EntryOutcome> outcomes;
};

std::vector<std::string> NamesIn(const std::string& folder, bool folders)
{
    std::vector<std::string> names;
    FolderListing listing;
    if (!OpenListing(listing, folder.c_str(), false))
        return names;
    ListingEntry entry;
    while (NextEntry(listing, entry)) {
        if ((entry.kind == EntryKind::kFolder) == folders && std::strcmp(entry.name, ".") != 0
            && std::strcmp(entry.name, "..") != 0)
            names.push_back(entry.name);
    }
    CloseListing(listing);
    return names;
}

// "folder/file" for each file one level down, "file" for those at the top.
std::set<std::string> TreeOf(const std::string& folder)
{
    std::set<std::string> tree;
    for (const std::string& file : NamesIn(folder, false))
        tree.insert(file);
    for (const std::string& sub : NamesIn(folder, true)) {
        for (const std::string& file : NamesIn(folder + kPathSeparator + sub, false))
            tree.insert(sub + "/" + file);
    }
    return tree;
}

std::string Native(const char* name)
{
    char native[300];
    EXPECT_TRUE(NativeFolderName(name, native, sizeof native));
    return native;
}

class ArtistNamesJobTest : public ::testing::Test {
protected:
    void SetUp() override { job_.queue = &host_.queue(); }

    void Run(TagReader reader = nullptr)
    {
        CopyText(job_.settings.inputFolder, input_.Path());
        CopyText(job_.settings.outputFolder, output_.Path());
        job_.hooks.readTags = reader;
        job_.hooks.context = &job_;
        job_.hooks.onEntry = [](void* context, const EntryReport& report) {
            static_cast<NamesJob*>(context)->outcomes.push_back(report.outcome);
        };
        host_.RunOnWorker([](void* context) {
            NamesJob* job = static_cast<NamesJob*>(context);
            SortFiles(job->settings, *job->queue, job->hooks);
        }, &job_);
    }

    void ExpectAllInArtistFolders()
    {
        for (EntryOutcome outcome : job_.outcomes)
            EXPECT_EQ(outcome, EntryOutcome::kFiledInArtistFolder) << DescribeOutcome(outcome);
    }

    TempFolder input_;
    TempFolder output_;
    QueueHost host_;
    NamesJob job_;
};

TEST_F(ArtistNamesJobTest, NamesWindowsRefusesAreFiledUnderThePortableForm)
{
    struct Case { const char* artist; const char* folder; };
    const Case cases[] = {
        { "What? Who* \"Me\" <x>|", "What_ Who_ _Me_ _x__" },
        { "Tab\there", "Tab_here" },
        { "CON", "CON_" },
        { "nul", "nul_" },
        { "Aux.", "Aux_" },
        { "COM1", "COM1_" },
        { "LPT9.mp3", "LPT9_.mp3" },
        { "con.x", "con_.x" },
        { "Trailing dots...", "Trailing dots" },
    };
    std::set<std::string> expected;
    int index = 0;
    for (const Case& c : cases) {
        std::string file = "song" + std::to_string(index++) + ".mp3";
        input_.Write(file, PatternBytes(500, index) + Id3v1Tag(c.artist));
        expected.insert(std::string(c.folder) + "/" + file);
    }

    Run();

    EXPECT_EQ(TreeOf(output_.Path()), expected);
    EXPECT_EQ(job_.outcomes.size(), std::size(cases));
    ExpectAllInArtistFolders();
}

TEST_F(ArtistNamesJobTest, OneFolderPerArtistWhateverTheCaseTheFirstSpellingWins)
{
    output_.MakeFolder("Coil");
    // Windows-1252 bytes: A and a with diaeresis, in both builds one letter.
    const char* artists[] = { "COIL", "coil", "\xC4RZTE", "\xE4rzte", "\xC4rZtE", "Nurse", "NURSE" };
    int index = 0;
    for (const char* artist : artists)
        input_.Write("song" + std::to_string(index++) + ".mp3", Id3v1Tag(artist));

    Run();

    // The queue's order is the scan's, so the first spelling is looked up
    // from the outcomes rather than assumed.
    std::set<std::string> tree = TreeOf(output_.Path());
    std::set<std::string> folders;
    for (const std::string& entry : tree)
        folders.insert(entry.substr(0, entry.find('/')));
    EXPECT_EQ(tree.size(), std::size(artists));
    ASSERT_EQ(folders.size(), 3u) << "one folder per artist";
    EXPECT_EQ(folders.count("Coil"), 1u);
    bool aerzteSpelledOnce = false;
    for (const char* spelling : { "\xC4RZTE", "\xE4rzte", "\xC4rZtE" })
        aerzteSpelledOnce |= folders.count(Native(spelling)) == 1;
    EXPECT_TRUE(aerzteSpelledOnce);
    EXPECT_TRUE(folders.count("Nurse") == 1 || folders.count("NURSE") == 1);
    ExpectAllInArtistFolders();
}

// A reader of the hook's kind that gives a name longer than an ID3v1 field.
void ReadLongName(const char*, TagFields& tags)
{
    std::memset(&tags, 0, sizeof tags);
    std::strcpy(tags.artist, "A name longer than thirty bytes, from a richer tag");
}

TEST_F(ArtistNamesJobTest, TheArtistReaderHookGivesTheWholeName)
{
    input_.Write("a.mp3", Id3v1Tag("Short"));

    Run(ReadLongName);

    EXPECT_EQ(TreeOf(output_.Path()),
              std::set<std::string>{ "A name longer than thirty bytes, from a richer tag/a.mp3" });
}

} // namespace
