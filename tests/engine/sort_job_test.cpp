#include "sort_job.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "copy_file.h"
#include "folder_layout.h"
#include "id3v1.h"
#include "platform.h"
#include "sort_job_state.h"
#include "test_support.h"

namespace {

// One reported entry, with the paths held as strings of its own so that a test can still read them
// after the job and its report are gone.
struct Outcome {
    std::string source;
    std::string destination;
    EntryOutcome outcome;
};

// Everything the callbacks of one job need, reached through the hooks' context pointer. onReport
// is called with the lock held, so a test may append to its own vectors there without a second
// lock; onFolderMade is called without it, so with several workers its function should change no
// shared data unguarded.
struct JobRun {
    std::mutex lock;   // several workers may report at once
    JobSettings settings = {};
    SortJobHooks hooks;
    std::vector<Outcome> outcomes;
    std::vector<std::pair<std::string, Omission>> omissions;
    std::function<void(const EntryReport&)> onReport;   // a test's own look at each report
    std::function<void(const std::string&)> onFolderMade;   // and at each folder the job makes
    // Borrowed from the fixture's QueueHost and set in SetUp, before a test can call Run.
    FileQueue* queue = nullptr;
};

// Fills one of the fixed path fields of JobSettings, so text must have room for kPathTextSize
// bytes. A longer value is cut short without notice.
void CopyText(char* text, const std::string& value)
{
    // strncpy writes no terminator when the value fills the count it is given. The last byte lies
    // outside that count and keeps the zero set here, so the text ends in every case.
    std::memset(text, 0, kPathTextSize);
    std::strncpy(text, value.c_str(), kPathTextSize - 1);
}

class SortJobTest : public ::testing::Test {
protected:
    std::string In(const std::string& relative = "") const { return input_.Path(relative); }
    std::string Out(const std::string& relative = "") const { return output_.Path(relative); }

    // Runs one job as the program does: on a worker thread, the queue served here.
    std::vector<Outcome> Run(const std::string& input, const std::string& output, bool move,
                             const std::atomic<bool>* stop = nullptr, bool dryRun = false)
    {
        // Both folders are written again for each run because the job changes
        // settings.outputFolder in place: it adds the final separator when that is missing.
        CopyText(run_.settings.inputFolder, input);
        CopyText(run_.settings.outputFolder, output);
        run_.settings.moveFiles = move;
        // Starting from default hooks keeps a stop pointer or dry-run flag of an earlier run out
        // of this one. The values taken from members below are as the test last left them, so a
        // loop over cases has to set or reset them itself.
        run_.hooks = SortJobHooks();
        run_.hooks.stopRequest = stop;
        run_.hooks.dryRun = dryRun;
        run_.hooks.workers = workers_;
        run_.hooks.keepBoth = keepBoth_;
        run_.hooks.replaceEarlier = replace_;
        run_.hooks.audioOnly = audioOnly_;
        run_.hooks.readTagsOfFile = readTagsOfFile_;
        run_.hooks.context = &run_;
        // The lambda captures nothing and gets the run from context instead. It stores the outcome
        // before it calls onReport, so a test callback that raises a stop or alters files does so
        // after this entry is on record.
        run_.hooks.onEntry = [](void* context, const EntryReport& report) {
            JobRun* run = static_cast<JobRun*>(context);
            std::lock_guard<std::mutex> hold(run->lock);
            run->outcomes.push_back({ report.source, report.destination, report.outcome });
            if (run->onReport)
                run->onReport(report);
        };
        run_.hooks.onFolderMade = [](void* context, const char* folder) {
            JobRun* run = static_cast<JobRun*>(context);
            if (run->onFolderMade)
                run->onFolderMade(folder);
        };
        run_.hooks.onOmission = [](void* context, const char* path, Omission kind) {
            static_cast<JobRun*>(context)->omissions.push_back({ path, kind });
        };
        // Cleared per run, so the returned list covers one job. Vectors that a test fills from
        // onReport are not cleared here and go on growing over several runs.
        run_.outcomes.clear();
        run_.omissions.clear();
        host_.RunOnWorker([](void* context) {
            JobRun* run = static_cast<JobRun*>(context);
            SortFiles(run->settings, *run->queue, run->hooks);
        }, &run_);
        // Returned as a copy, so a later Run can clear the member without touching results a test
        // still holds. Reading it without the lock relies on RunOnWorker coming back once the job
        // has ended.
        return run_.outcomes;
    }

    // Keys the outcomes by bare file name, without the folder, so of two sources with the same
    // name the one reported later wins. Looking up a name that was not reported with [] adds it
    // with the enum's zero value instead of failing.
    std::map<std::string, EntryOutcome> OutcomeByName(const std::vector<Outcome>& outcomes)
    {
        std::map<std::string, EntryOutcome> byName;
        for (const Outcome& o : outcomes)
            byName[fs::path(o.source).filename().string()] = o.outcome;
        return byName;
    }

    // host_ and run_ are members of the same fixture, so the pointer stays valid for the whole
    // test.
    void SetUp() override { run_.queue = &host_.queue(); }

    TempFolder input_;
    TempFolder output_;
    QueueHost host_;
    JobRun run_;
    // GoogleTest builds a new fixture for each test, so these defaults hold at the start of every
    // one and no test sees what another has set.
    int workers_ = 1;
    bool keepBoth_ = false;
    bool replace_ = false;
    bool audioOnly_ = false;
    // Null leaves tag reading to the job's usual way; a function set here is passed on to read the
    // tags of each file instead.
    TagReaderOfFile readTagsOfFile_ = nullptr;
};

TEST_F(SortJobTest, FilesTaggedIntoArtistFoldersAndUntaggedIntoTheOutputFolder)
{
    // The tag comes last because an ID3v1 tag is the final 128 bytes of a file. The three lengths
    // differ widely, so long and short copies are both compared byte for byte.
    const std::string miles = PatternBytes(700000, 1) + Id3v1Tag("Miles Davis");
    const std::string nina = PatternBytes(3000, 2) + Id3v1Tag("Nina Simone");
    const std::string untagged = PatternBytes(90000, 3);
    input_.Write("so what.mp3", miles);
    // Input folders are not carried over: this file lies two levels down, yet lands directly in
    // "Nina Simone", and sub/notes.txt lands directly in the output folder.
    input_.Write("sub/folder/feeling good.mp3", nina);
    input_.Write("sub/notes.txt", untagged);

    std::vector<Outcome> outcomes = Run(In(), Out(), false);

    EXPECT_EQ(FilesBelow(output_.root()),
              (std::set<std::string>{ "Miles Davis/so what.mp3", "Nina Simone/feeling good.mp3", "notes.txt" }));
    EXPECT_HOLDS(Out("Miles Davis/so what.mp3"), miles);
    EXPECT_HOLDS(Out("Nina Simone/feeling good.mp3"), nina);
    EXPECT_HOLDS(Out("notes.txt"), untagged);
    // Copying leaves the input as it was.
    EXPECT_EQ(FilesBelow(input_.root()),
              (std::set<std::string>{ "so what.mp3", "sub/folder/feeling good.mp3", "sub/notes.txt" }));
    auto byName = OutcomeByName(outcomes);
    EXPECT_EQ(byName["so what.mp3"], EntryOutcome::kFiledInArtistFolder);
    EXPECT_EQ(byName["notes.txt"], EntryOutcome::kFiledInOutputFolder);
    // Holds for every entry here because all three files are filed and the job is not a dry run,
    // so each reported destination must be a file that now exists.
    for (const Outcome& o : outcomes)
        EXPECT_TRUE(fs::exists(o.destination)) << o.destination;
}

TEST_F(SortJobTest, OutputFolderWithOrWithoutFinalSeparatorGivesTheSameDestinations)
{
    input_.Write("a.mp3", Id3v1Tag("Artist"));
    input_.Write("b.mp3", "untagged");

    std::vector<Outcome> plain = Run(In(), Out(), false);
    // Taken before the second Run, which overwrites the setting. It shows the separator that the
    // job itself added, as the path passed in had none.
    std::string normalised = run_.settings.outputFolder;
    std::vector<Outcome> withSeparator = Run(In(), Out() + kPathSeparator, false);

    EXPECT_EQ(normalised, Out() + kPathSeparator);
    EXPECT_EQ(std::string(run_.settings.outputFolder), Out() + kPathSeparator);
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(withSeparator.size(), 2u);
    // Comparing by index works because both runs use one worker and the same input, so the entries
    // are reported in the same order.
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(plain[i].destination, withSeparator[i].destination);
    // And each later job starts from an empty queue: two entries, not four.
    EXPECT_EQ(host_.queue().Count(), 2);
}

TEST_F(SortJobTest, EmptyInputOrMissingFoldersEndTheJobWithoutHarm)
{
    EXPECT_TRUE(Run(In(), Out(), false).empty());
    // With a missing input folder there is nothing to list, so the job ends without a single
    // report, not with a failed entry.
    EXPECT_TRUE(Run(In("missing"), Out(), true).empty());

    input_.Write("a.mp3", Id3v1Tag("Artist"));
    input_.Write("b.mp3", "untagged");
    // The output folder is not created for the user. The tagged file therefore fails a step
    // earlier than the untagged one: its artist folder can't be made below a missing parent, while
    // b.mp3 needs no folder and fails when it is written. Move mode makes the check stricter, as a
    // failed move must still leave the source.
    std::vector<Outcome> outcomes = Run(In(), Out("missing"), true);

    auto byName = OutcomeByName(outcomes);
    EXPECT_EQ(byName["a.mp3"], EntryOutcome::kLeftFolderNotCreated);
    EXPECT_EQ(byName["b.mp3"], EntryOutcome::kLeftWriteFailed);
    EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "a.mp3", "b.mp3" }));
    EXPECT_TRUE(FilesBelow(output_.root()).empty());
}

TEST_F(SortJobTest, MoveTakesFilesOutKeepsFoldersAndNeverReplaces)
{
    // Different lengths and patterns let the test tell which of the two tracks was moved and which
    // one stayed.
    const std::string first = PatternBytes(1000, 1) + Id3v1Tag("Same Artist");
    const std::string second = PatternBytes(2000, 2) + Id3v1Tag("Same Artist");
    input_.Write("disc1/track.mp3", first);
    input_.Write("disc2/track.mp3", second);
    input_.Write("disc2/other.mp3", "untagged");

    std::vector<Outcome> outcomes = Run(In(), Out(), true);

    // One track.mp3 moved; the other found its name taken and stayed.
    EXPECT_EQ(FilesBelow(output_.root()), (std::set<std::string>{ "Same Artist/track.mp3", "other.mp3" }));
    // Which disc is walked first is left open, so the test doesn't name the winner. It takes the
    // one file that is left and accepts either pairing, as long as both contents still exist, each
    // in one place.
    std::set<std::string> left = FilesBelow(input_.root());
    ASSERT_EQ(left.size(), 1u);
    std::string moved = ReadWhole(Out("Same Artist/track.mp3"));
    std::string stayed = ReadWhole(input_.root() / *left.begin());
    EXPECT_TRUE((moved == first && stayed == second) || (moved == second && stayed == first));
    // FilesBelow lists files and not folders, so a source folder that the move has emptied needs a
    // check of its own.
    EXPECT_TRUE(fs::is_directory(input_.root() / "disc1"));
    EXPECT_TRUE(fs::is_directory(input_.root() / "disc2"));
    int refused = 0;
    // The comparison yields 0 or 1, so the sum counts the refused entries.
    for (const Outcome& o : outcomes)
        refused += o.outcome == EntryOutcome::kLeftDestinationExists;
    EXPECT_EQ(refused, 1);
}

// Where a copy's name is taken: the same bytes are "already there" and not
// written again (same identity), other bytes stay with the source left,
// unless replacing was asked for; a later file of the job with that name is
// never put over the first. The dry run says so first, and keep-both still
// numbers the name.
TEST_F(SortJobTest, CopyToATakenNameReplacesOnlyWhenAskedAndNeverRewritesTheSameBytes)
{
    const std::string song = PatternBytes(300000, 5) + Id3v1Tag("Band");
    std::string sameSize = song;
    sameSize[150000] ^= 1;
    const EntryOutcome kFiled = EntryOutcome::kFiledInArtistFolder;
    const EntryOutcome kDifferent = EntryOutcome::kLeftDifferentFile;
    struct Case {
        const char* name;
        std::string there;
        bool replace, keepBoth;
        EntryOutcome first;
        bool alreadyThere, replaced;
        std::string after;    // Band/track.mp3 after the job
    };
    const Case cases[] = {
        { "same bytes", song, false, false, kFiled, true, false, song },
        { "same bytes, replace asked", song, true, false, kFiled, true, false, song },
        { "other bytes", "an earlier song", false, false, kDifferent, false, false, "an earlier song" },
        { "other bytes, same size", sameSize, false, false, kDifferent, false, false, sameSize },
        { "other bytes, replace asked", "an earlier song", true, false, kFiled, false, true, song },
        // Kept both before: the same bytes are there, and a run again adds no copy.
        { "same bytes, keep both", song, false, true, kFiled, true, false, song },
        { "other bytes, keep both", "an earlier song", false, true, kFiled, false, false, "an earlier song" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(input_.root());
        fs::remove_all(output_.root());
        input_.Write("track.mp3", song);
        input_.Write("sub/track.mp3", "second, longer" + Id3v1Tag("Band"));
        output_.Write("Band/track.mp3", c.there);
        WaitUntilFileClockMoves(output_.root());
        FileStamp before, after;
        ASSERT_TRUE(StampOfPath(Out("Band/track.mp3").c_str(), before));
        replace_ = c.replace;
        keepBoth_ = c.keepBoth;
        std::vector<std::pair<bool, bool>> flags;
        run_.onReport = [&](const EntryReport& report) {
            flags.push_back({ report.alreadyThere, report.replacedEarlier });
        };

        std::vector<Outcome> planned = Run(In(), Out(), false, nullptr, true);
        std::vector<Outcome> done = Run(In(), Out(), false);

        ASSERT_EQ(done.size(), 2u);
        ASSERT_EQ(flags.size(), 4u);
        for (const std::vector<Outcome>* run : { &planned, &done }) {
            EXPECT_EQ((*run)[0].source, In("track.mp3"));
            EXPECT_EQ((*run)[0].outcome, c.first);
        }
        EXPECT_EQ(flags[0], flags[2]);
        EXPECT_EQ(flags[2], std::make_pair(c.alreadyThere, c.replaced));
        EXPECT_EQ(done[1].outcome, c.keepBoth ? kFiled
                                 : IsFiled(c.first) ? EntryOutcome::kLeftTakenByThisJob : kDifferent);
        EXPECT_EQ(planned[1].outcome, done[1].outcome);
        EXPECT_HOLDS(Out("Band/track.mp3"), c.after);
        ASSERT_TRUE(StampOfPath(Out("Band/track.mp3").c_str(), after));
        EXPECT_EQ(Unchanged(before, after), c.after == c.there);
        EXPECT_EQ(ReadWhole(In("track.mp3")), song);
        // Kept both: the second source's copy, and the first's where the name held other bytes.
        EXPECT_EQ(FilesBelow(output_.root()).size(), !c.keepBoth ? 1u : c.alreadyThere ? 2u : 3u);
        keepBoth_ = false;
        replace_ = false;
    }
}

// In a folder the job made itself, a file that takes a copy's name during
// the job (another job's) decides as a file from before would: the same
// bytes are filed as already there, other bytes stay, and a file that came
// during the job is never replaced.
TEST_F(SortJobTest, ANameTakenDuringTheJobInAFolderItMadeDecidesAsBefore)
{
    const std::string song = PatternBytes(300000, 6) + Id3v1Tag("Band");
    struct Case {
        const char* name;
        std::string arrives;
        bool replace;
        EntryOutcome outcome;
        bool alreadyThere;
    };
    // With other bytes the outcome is the same whether replacing was asked for or not: that
    // permission covers files from before the job, not one that arrives while it runs.
    const Case cases[] = {
        { "same bytes", song, false, EntryOutcome::kFiledInArtistFolder, true },
        { "same bytes, replace asked", song, true, EntryOutcome::kFiledInArtistFolder, true },
        { "other bytes", "another job's song", false, EntryOutcome::kLeftDifferentFile, false },
        { "other bytes, replace asked", "another job's song", true,
          EntryOutcome::kLeftDifferentFile, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(input_.root());
        fs::remove_all(output_.root());
        // Nothing is written to the output before the job here, so its root must be made again by
        // hand after remove_all. Without it Band could not be created and first.mp3 would be left.
        fs::create_directories(output_.root());
        input_.Write("first.mp3", "makes the folder" + Id3v1Tag("Band"));
        input_.Write("sub/track.mp3", song);
        replace_ = c.replace;
        FileStamp arrived;
        std::vector<bool> alreadyThere;
        run_.onReport = [&](const EntryReport& report) {
            alreadyThere.push_back(report.alreadyThere);
            // The first report means that first.mp3 is filed and Band exists, and the single
            // worker has not yet reported the track. Writing the file now puts it in place after
            // the job has made the folder but before it settles the track's name.
            if (alreadyThere.size() == 1) {
                output_.Write("Band/track.mp3", c.arrives);
                // Taken as the file arrives, so the later comparison shows whether the job rewrote
                // it, even with the same bytes.
                StampOfPath(Out("Band/track.mp3").c_str(), arrived);
            }
        };

        std::vector<Outcome> done = Run(In(), Out(), false);

        ASSERT_EQ(done.size(), 2u);
        EXPECT_EQ(done[0].source, In("first.mp3"));
        EXPECT_EQ(done[0].outcome, EntryOutcome::kFiledInArtistFolder);
        EXPECT_EQ(done[1].outcome, c.outcome);
        EXPECT_EQ(alreadyThere, (std::vector<bool>{ false, c.alreadyThere }));
        EXPECT_HOLDS(Out("Band/track.mp3"), c.arrives);
        FileStamp after;
        ASSERT_TRUE(StampOfPath(Out("Band/track.mp3").c_str(), after));
        EXPECT_TRUE(Unchanged(arrived, after));
        EXPECT_EQ(FilesBelow(output_.root()),
                  (std::set<std::string>{ "Band/first.mp3", "Band/track.mp3" }));
        replace_ = false;
        // The function holds references to variables of this pass of the loop, so it is dropped
        // before they go out of scope.
        run_.onReport = nullptr;
    }
}

// A source that another job takes after this one has read its tags and
// made its folder (moves it to this very destination, moves it elsewhere, or
// removes it) stays for that reason, whatever the taken name, the failed
// rename or the failed open then shows; also when the job's own sources were
// looked up while it was still there.
TEST_F(SortJobTest, ASourceTakenAwayAfterPlanningStaysAsSourceGone)
{
    const std::string song = PatternBytes(3000, 7) + Id3v1Tag("Band");
    // What the other job does with the track. The first kind also leaves a file under the track's
    // own destination name, which could be mistaken for a copy that is already there.
    enum class Away { kToDestination, kElsewhere, kRemoved };
    struct Case {
        const char* name;
        bool move;
        Away away;
        bool sourcesKnown;   // copy: an earlier entry found its name taken, so the job's sources are known
    };
    const Case cases[] = {
        { "copy, moved to its destination", false, Away::kToDestination, false },
        { "copy, moved to its destination, sources known", false, Away::kToDestination, true },
        { "copy, moved elsewhere", false, Away::kElsewhere, false },
        { "copy, removed", false, Away::kRemoved, false },
        { "move, moved to its destination", true, Away::kToDestination, false },
        { "move, moved elsewhere", true, Away::kElsewhere, false },
        { "move, removed", true, Away::kRemoved, false },
    };
    TempFolder elsewhere;
    for (const Case& c : cases) {
        for (int workers : { 1, 4 }) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            fs::remove_all(input_.root());
            fs::remove_all(output_.root());
            fs::remove_all(elsewhere.root());
            fs::create_directories(elsewhere.root());
            // The artist differs from the track's, so making Band can be due to the track alone
            // and serves as the signal that its tags have been read.
            input_.Write("first.mp3", "first" + Id3v1Tag("Alpha"));
            input_.Write("sub/track.mp3", song);
            // The earlier file makes first.mp3 meet a taken name in a copy, which is what leads
            // the job to look up its own sources. In the other rows the empty output folder has to
            // exist so that Band can be made.
            if (c.sourcesKnown)
                output_.Write("Alpha/first.mp3", "an earlier song");
            else
                fs::create_directories(output_.root());
            workers_ = workers;
            // Called between making Band and placing the track, which is the gap this test is
            // about. Alpha may be reported here too, hence the check of the name, and the rename
            // into Band works because that folder has just been made.
            run_.onFolderMade = [&](const std::string& folder) {
                if (folder != Out("Band"))
                    return;
                if (c.away == Away::kToDestination)
                    fs::rename(In("sub/track.mp3"), Out("Band/track.mp3"));
                else if (c.away == Away::kElsewhere)
                    fs::rename(In("sub/track.mp3"), elsewhere.Path("track.mp3"));
                else
                    fs::remove(In("sub/track.mp3"));
            };
            std::vector<int> errors;
            // Picks the track by its full source path, since first.mp3 is reported as well and
            // with four workers may come before or after it.
            run_.onReport = [&](const EntryReport& report) {
                if (std::string(report.source) == In("sub/track.mp3"))
                    errors.push_back(report.error);
            };

            std::map<std::string, EntryOutcome> byName = OutcomeByName(Run(In(), Out(), c.move));

            EXPECT_EQ(byName["track.mp3"], EntryOutcome::kLeftSourceGone);
            EXPECT_EQ(byName["first.mp3"], c.sourcesKnown && !c.move ? EntryOutcome::kLeftDifferentFile
                                                                     : EntryOutcome::kFiledInArtistFolder);
            // This is one element with the value 0, not an empty list: the track is reported
            // exactly once, and the error of the rename or open that failed is not passed on with
            // it.
            EXPECT_EQ(errors, std::vector<int>{ 0 });
            // Present in every row, either as the filed first.mp3 or as the earlier song that was
            // there before.
            std::set<std::string> expected = { "Alpha/first.mp3" };
            if (c.away == Away::kToDestination) {
                expected.insert("Band/track.mp3");
                EXPECT_HOLDS(Out("Band/track.mp3"), song);
            }
            EXPECT_EQ(FilesBelow(output_.root()), expected);
            if (c.away == Away::kElsewhere)
                EXPECT_HOLDS(elsewhere.Path("track.mp3"), song);
            run_.onFolderMade = nullptr;
            run_.onReport = nullptr;
        }
    }
    workers_ = 1;
}

// Sorting a folder into itself: a file is never copied over another source of
// the same job, whether that one was filed yet or not.
TEST_F(SortJobTest, CopyIntoItsOwnInputNeverReplacesAnotherSource)
{
    const std::string loose = PatternBytes(5000, 1) + Id3v1Tag("Foo");
    const std::string sorted = PatternBytes(7000, 2) + Id3v1Tag("Foo");
    // Both files aim at Foo/x.mp3: the loose one by its tag, the sorted one because it is there
    // already. Copying the loose file over that name would destroy the other source.
    input_.Write("x.mp3", loose);
    input_.Write("Foo/x.mp3", sorted);

    auto byName = OutcomeByName(Run(In(), In(), false));

    EXPECT_HOLDS(In("x.mp3"), loose);
    EXPECT_HOLDS(In("Foo/x.mp3"), sorted);
    EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "x.mp3", "Foo/x.mp3" }));
}

TEST_F(SortJobTest, SortingATreeIntoItselfLeavesEveryFileIntact)
{
    // Already sorted: every destination is the source file itself.
    const std::string tagged = PatternBytes(300000, 4) + Id3v1Tag("Artist");
    input_.Write("Artist/song.mp3", tagged);
    input_.Write("loose.mp3", "untagged");
    // Named like the hidden copies of a job: still a file of the user's.
    input_.Write("Artist/.vellorin-songs.part", "mine" + Id3v1Tag("Artist"));

    // Mode counts through both switches: 0 is copy, 1 is move, 2 is copy with the one-open reader
    // and 3 is move with it. The input is not rebuilt in between, so a mode that harmed a file
    // would also show in the modes after it.
    for (int mode = 0; mode < 4; ++mode) {
        bool move = mode % 2 == 1, oneOpen = mode >= 2;
        SCOPED_TRACE(std::string(move ? "move" : "copy") + (oneOpen ? ", one open a file" : ""));
        readTagsOfFile_ = oneOpen ? ReadId3v1FieldsOfFile : nullptr;
        std::vector<Outcome> outcomes = Run(In(), In(), move);
        readTagsOfFile_ = nullptr;

        for (const Outcome& o : outcomes)
            EXPECT_EQ(o.outcome, EntryOutcome::kLeftSameFile) << o.source;
        EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{
            "Artist/song.mp3", "loose.mp3", "Artist/.vellorin-songs.part" }));
        EXPECT_EQ(ReadWhole(In("Artist/.vellorin-songs.part")), "mine" + Id3v1Tag("Artist"));
        EXPECT_HOLDS(In("Artist/song.mp3"), tagged);
        EXPECT_EQ(ReadWhole(In("loose.mp3")), "untagged");
    }
}

TEST_F(SortJobTest, OutputInsideInputIsNotWalkedByTheSameJob)
{
    input_.Write("a.mp3", Id3v1Tag("Artist"));
    input_.Write("b.mp3", "untagged");
    // The output folder is there before the job starts and lies in the tree being walked. If the
    // walk went into it, copies just made, such as sorted/Artist/a.mp3, could turn up as new
    // input; two outcomes show that they don't.
    input_.MakeFolder("sorted");

    std::vector<Outcome> outcomes = Run(In(), In("sorted"), false);

    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(FilesBelow(input_.root()),
              (std::set<std::string>{ "a.mp3", "b.mp3", "sorted/Artist/a.mp3", "sorted/b.mp3" }));
}

TEST_F(SortJobTest, HostileArtistNamesMakeOneFolderDirectlyBelowTheOutput)
{
    // Slashes, backslashes and colons become underscores, so "C:\Windows" gives the single folder
    // "C__Windows". The names "..", "." and " . " give no folder at all, and their songs 5 to 7 go
    // straight into the output folder.
    const char* artists[] = { "../../escaped", "..\\..\\escaped", "/abs/path", "C:\\Windows",
                              "C:drive", "..", ".", " . ", "a/b\\c:d" };
    int index = 0;
    for (const char* artist : artists)
        input_.Write("song" + std::to_string(index++) + ".mp3", Id3v1Tag(artist));

    // The job gets a folder one level below the temporary root. If the artist ".." were used as a
    // folder, song5.mp3 would land in that root, where the count of files below finds it.
    output_.MakeFolder("out");
    Run(In(), Out("out"), false);

    std::set<std::string> expected = {
        ".._.._escaped/song0.mp3", ".._.._escaped/song1.mp3", "_abs_path/song2.mp3",
        "C__Windows/song3.mp3", "C_drive/song4.mp3", "song5.mp3", "song6.mp3", "song7.mp3",
        "a_b_c_d/song8.mp3",
    };
    EXPECT_EQ(FilesBelow(output_.root() / "out"), expected);
    // Nothing appeared beside the output folder or in the input.
    EXPECT_EQ(FilesBelow(output_.root()).size(), expected.size());
    EXPECT_EQ(FilesBelow(input_.root()).size(), std::size(artists));
}

// A folder below the output folder whose path leaves `room` characters.
std::string DeepFolder(const TempFolder& folder, std::size_t room)
{
    // Built from many short names because file systems limit the length of a single name, commonly
    // to 255 bytes. The root's own path must be shorter than kMaxPathLength - room, since the
    // sizes are unsigned and would wrap.
    std::string deep;
    while (folder.Path(deep).size() + 9 < kMaxPathLength - room)
        deep += (deep.empty() ? "" : "/") + std::string(8, 'o');
    // The loop adds 9 characters a pass, a separator and 8 letters, and stops 1 to 9 short of the
    // goal. If 5 are missing, a separator and 4 letters fill them exactly. If 1 is missing, a
    // separator alone would name nothing, so the path stays one character short.
    std::size_t last = kMaxPathLength - room - folder.Path(deep).size();
    if (last > 1)
        deep += (deep.empty() ? "" : "/") + std::string(last - 1, 'o');
    folder.MakeFolder(deep);
    return deep;
}

TEST_F(SortJobTest, DestinationsThatWouldNotFitAreLeftInPlace)
{
    std::string deep = DeepFolder(output_, 40);
    std::string outputFolder = Out(deep);
    // Worked out from the real path and not taken as 39, because DeepFolder may end one character
    // short of what was asked.
    std::size_t room = kMaxPathLength - outputFolder.size() - 1;   // for "<separator>name"
    // With ".mp3" this name has exactly room characters, so the whole path comes to
    // kMaxPathLength, which still fits. The next name has one more and does not.
    std::string fitsName = std::string(room - 4, 'f') + ".mp3";
    std::string tooLongName = std::string(room - 3, 'g') + ".mp3";
    input_.Write(fitsName, "untagged");
    input_.Write(tooLongName, "untagged too");
    // 30 characters fill the whole artist field of an ID3v1 tag. Folder, separator and
    // "tagged.mp3" need 30 + 1 + 10 = 41, more than the 39 or 40 that are left.
    input_.Write("tagged.mp3", Id3v1Tag(std::string(30, 'A')));

    auto byName = OutcomeByName(Run(In(), outputFolder, false));

    EXPECT_EQ(byName[fitsName], EntryOutcome::kFiledInOutputFolder);
    EXPECT_EQ(byName[tooLongName], EntryOutcome::kLeftPathTooLong);
    EXPECT_EQ(byName["tagged.mp3"], EntryOutcome::kLeftPathTooLong);
    EXPECT_EQ(FilesBelow(output_.root()), std::set<std::string>{ deep + "/" + fitsName });
}

TEST_F(SortJobTest, StopRequestLeavesTheRestWhereItIs)
{
    input_.Write("a.mp3", Id3v1Tag("Artist"));
    // Already raised when the job starts, so no entry is even reported as stopped: the list of
    // outcomes is empty.
    std::atomic<bool> stop{true};

    EXPECT_TRUE(Run(In(), Out(), false, &stop).empty());
    EXPECT_TRUE(Run(In(), Out(), true, &stop).empty());

    EXPECT_TRUE(FilesBelow(output_.root()).empty());
    EXPECT_EQ(FilesBelow(input_.root()), std::set<std::string>{ "a.mp3" });
    // A later job runs normally.
    stop = false;
    EXPECT_EQ(Run(In(), Out(), true, &stop).size(), 1u);
    EXPECT_EQ(FilesBelow(output_.root()), std::set<std::string>{ "Artist/a.mp3" });
}

// A folder the job made for a file it then did not file (a stop came just
// after the folder was made) is taken back at the job's end while it is
// empty; one that another program put a file into meanwhile stays.
TEST_F(SortJobTest, AFolderMadeForAFileNotFiledIsRemovedWhileEmpty)
{
    for (int workers : { 1, 4 }) {
        for (bool othersFile : { false, true }) {
            SCOPED_TRACE(std::to_string(workers) + (othersFile ? " workers, another file put in" : " workers"));
            fs::remove_all(output_.root());
            fs::create_directories(output_.root());
            input_.Write("b.mp3", PatternBytes(700, 2) + Id3v1Tag("Beta"));
            std::atomic<bool> stop{false};
            run_.onFolderMade = [&](const std::string& folder) {
                if (othersFile)
                    std::ofstream(fs::u8path(folder) / "mine.txt", std::ios::binary) << "not the job's";
                stop = true;
            };
            workers_ = workers;
            std::vector<Outcome> outcomes = Run(In(), Out(), false, &stop);
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].outcome, EntryOutcome::kLeftStopped);
            EXPECT_EQ(fs::exists(output_.root() / "Beta"), othersFile);
            EXPECT_EQ(FilesBelow(output_.root()),
                      othersFile ? std::set<std::string>{ "Beta/mine.txt" } : std::set<std::string>{});
            EXPECT_EQ(FilesBelow(input_.root()), std::set<std::string>{ "b.mp3" });
        }
    }
}

// A copy that may replace files from before the job never replaces one of
// the job's own sources: sorting a folder into itself, the file already in
// its artist's folder keeps its bytes, and the other stays "another file of
// this job has that name".
TEST_F(SortJobTest, ReplacingNeverOverwritesAnotherSourceOfTheJob)
{
    const std::string filed = PatternBytes(7000, 1) + Id3v1Tag("Artist");
    const std::string other = PatternBytes(5000, 2) + Id3v1Tag("Artist");
    input_.Write("Artist/x.mp3", filed);
    input_.Write("x.mp3", other);
    WaitUntilFileClockMoves(input_.root());
    replace_ = true;
    auto byName = OutcomeByName(Run(In(), In(), false));
    EXPECT_TRUE(ReadWhole(input_.root() / "Artist" / "x.mp3") == filed) << "another source was replaced";
    EXPECT_TRUE(ReadWhole(input_.root() / "x.mp3") == other);
    EXPECT_EQ(byName.size(), 1u);   // both are named x.mp3: the last report stands for both
    EXPECT_FALSE(IsFiled(byName["x.mp3"]));
    EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "Artist/x.mp3", "x.mp3" }));
}

// Reads a file's artist, then changes the file, as a tag editor saving it
// as the job copies it would: the copy sees the change and stays.
void ReadArtistThenChangeTheFile(FileHandle file, const FileStamp& stamp, const char* path,
                                 const std::atomic<bool>* stop, TagFields& tags)
{
    ReadId3v1FieldsOfFile(file, stamp, path, stop, tags);
    std::ofstream(fs::u8path(path), std::ios::binary | std::ios::app) << "edited";
}

// A file that stayed because it changed while copied takes back the folder
// the job made for it, and never a folder that was there before the job,
// empty as it is.
TEST_F(SortJobTest, OnlyAFolderTheJobMadeIsTakenBackWhenItsFileStays)
{
    output_.MakeFolder("Before");
    input_.Write("a.mp3", PatternBytes(700, 1) + Id3v1Tag("Before"));
    input_.Write("b.mp3", PatternBytes(700, 2) + Id3v1Tag("Made"));
    readTagsOfFile_ = ReadArtistThenChangeTheFile;
    std::vector<Outcome> outcomes = Run(In(), Out(), false);
    ASSERT_EQ(outcomes.size(), 2u);
    for (const Outcome& outcome : outcomes)
        EXPECT_EQ(outcome.outcome, EntryOutcome::kLeftChangedWhileCopying) << outcome.source;
    EXPECT_TRUE(fs::is_directory(output_.root() / "Before"));
    EXPECT_FALSE(fs::exists(output_.root() / "Made"));
    EXPECT_TRUE(FilesBelow(output_.root()).empty());
}

// A stop raised while the job runs: the file in hand is finished or left
// whole, nothing after it is touched, and the current folder is given back.
TEST_F(SortJobTest, StopRaisedAfterTheFirstFileEndsTheJobThere)
{
    input_.Write("a.mp3", PatternBytes(1000, 1) + Id3v1Tag("Artist"));
    input_.Write("sub/b.mp3", PatternBytes(kTransferBlockSize * 2, 2));
    input_.Write("sub/c.mp3", "untagged");
    std::atomic<bool> stop{false};
    // Raised while the first entry is being reported. With one worker nothing else is in hand at
    // that moment, so exactly one outcome must follow.
    run_.onReport = [&](const EntryReport&) { stop = true; };
    // The current folder belongs to the whole process, so a job that ended early without restoring
    // it would change what relative paths mean for everything run later.
    fs::path before = fs::current_path();

    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        // The callback raised the flag in the pass before; left up, it would end the second job
        // before its first file.
        stop = false;
        std::vector<Outcome> outcomes = Run(In(), Out(), move, &stop);

        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(FileNameOf(outcomes[0].source.c_str()), std::string("a.mp3"));
        EXPECT_EQ(outcomes[0].outcome, EntryOutcome::kFiledInArtistFolder);
        EXPECT_EQ(FilesBelow(output_.root()), std::set<std::string>{ "Artist/a.mp3" });
        EXPECT_EQ(fs::current_path(), before);
        // Puts both trees back as they were for the next mode: the filed copy would hold the name,
        // and a move has taken a.mp3 out of the input.
        fs::remove_all(output_.root() / "Artist");
        input_.Write("a.mp3", PatternBytes(1000, 1) + Id3v1Tag("Artist"));
    }
    EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "a.mp3", "sub/b.mp3", "sub/c.mp3" }));
}

// A stop with several workers: each leaves at most the one file it had in
// hand, reported "stopped"; the files after it are not reported at all (the
// front end counts them "not reached"), and none of them is touched.
TEST_F(SortJobTest, AStopWithSeveralWorkersLeavesAtMostOneFileAWorker)
{
    constexpr int kFiles = 300;
    for (int index = 0; index < kFiles; ++index)
        input_.Write("f" + std::to_string(index) + ".mp3", PatternBytes(500, index) + Id3v1Tag("Band"));
    std::atomic<bool> stop{false};
    std::atomic<int> reported{0};
    run_.onReport = [&](const EntryReport&) {
        if (++reported == 20)
            stop = true;
    };
    for (bool move : { false, true }) {
        for (int workers : { 2, 8 }) {
            SCOPED_TRACE(std::string(move ? "move, " : "copy, ") + std::to_string(workers) + " workers");
            workers_ = workers;
            stop = false;
            reported = 0;
            std::vector<Outcome> outcomes = Run(In(), Out(), move, &stop);
            int stopped = 0;
            std::set<std::string> filed;
            for (const Outcome& o : outcomes) {
                if (o.outcome == EntryOutcome::kLeftStopped)
                    ++stopped;
                else if (IsFiled(o.outcome))
                    filed.insert("Band/" + std::string(FileNameOf(o.source.c_str())));
            }
            EXPECT_LE(stopped, workers);
            // Copies are reported a batch at a time, so a copy job may be
            // done before the stop; a move is reported file by file.
            if (move)
                EXPECT_LT(static_cast<int>(outcomes.size()), kFiles);
            EXPECT_EQ(FilesBelow(output_.root()), filed);
            EXPECT_EQ(static_cast<int>(FilesBelow(input_.root()).size()), move ? kFiles - static_cast<int>(filed.size())
                                                                              : kFiles);
            // Put back as it was for the next round.
            for (const std::string& file : filed) {
                if (move)
                    fs::rename(output_.root() / file, input_.root() / fs::path(file).filename());
            }
            fs::remove_all(output_.root() / "Band");
        }
    }
}

// A stop raised as the job reads a file's tags, so the tag reader may give
// fields cut short.
std::atomic<bool> stopDuringTagRead{false};
// Kept outside the fixture, like the flag itself, because the reader is a free function and gets
// no context through which it could reach the test.
const std::atomic<bool>* stopSeenByTagReader = nullptr;

// Stands in for a reader that is interrupted: it raises the stop itself and then hands back an
// artist that looks usable. A job that didn't look at the stop after reading would file the song
// under "Cut Short".
void ReadTagsAndStop(FileHandle, const FileStamp&, const char*, const std::atomic<bool>* stopRequest,
                     TagFields& tags)
{
    stopSeenByTagReader = stopRequest;
    stopDuringTagRead = true;
    // Empties every field first, so the ones not set here read as empty text and not as whatever
    // the memory held.
    std::memset(&tags, 0, sizeof tags);
    std::strcpy(tags.artist, "Cut Short");
}

// The tag reader sees the job's stop request, and a file whose tags were
// being read as the stop came is the file in hand: left where it is, never
// filed under what the cut read gave, with one worker or several, in a dry
// run too.
TEST_F(SortJobTest, AStopDuringATagReadLeavesTheFileInHand)
{
    input_.Write("a.mp3", Id3v1Tag("Artist"));
    input_.Write("sub/b.mp3", Id3v1Tag("Other"));
    readTagsOfFile_ = ReadTagsAndStop;
    for (bool dryRun : { false, true }) {
        for (bool move : { false, true }) {
            for (int workers : { 1, 8 }) {
                SCOPED_TRACE(std::string(dryRun ? "dry run, " : "") + (move ? "move, " : "copy, ")
                             + std::to_string(workers) + " workers");
                workers_ = workers;
                // The reader raised the flag in the previous run, so it must come down again or
                // the next job would end before reading any tag.
                stopDuringTagRead = false;
                stopSeenByTagReader = nullptr;
                std::vector<Outcome> outcomes = Run(In(), Out(), move, &stopDuringTagRead, dryRun);
                EXPECT_EQ(stopSeenByTagReader, &stopDuringTagRead);
                // The number is left open, since with eight workers the second file may or may not
                // be in hand when the stop comes. At least one must be reported, or the loop below
                // would check nothing.
                EXPECT_FALSE(outcomes.empty());
                for (const Outcome& o : outcomes)
                    EXPECT_EQ(o.outcome, EntryOutcome::kLeftStopped) << o.source;
                EXPECT_TRUE(FilesBelow(output_.root()).empty());
                EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "a.mp3", "sub/b.mp3" }));
            }
        }
    }
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> TreeOf(const fs::path& folder)
{
    // The keys are paths relative to the folder, so comparing two maps compares names and contents
    // at once.
    std::map<std::string, std::string> tree;
    for (const std::string& file : FilesBelow(folder))
        tree[file] = ReadWhole(folder / file);
    return tree;
}

// Several workers give the tree and the outcomes of one, collisions and all.
// Every destination folder is shared by the workers: the output folder and
// each artist folder get files of the same name from four discs, names that
// differ only in case, and names a kept-both copy would take ("track1 (2)").
// The first of three such names is a big file, so the later two, small, are
// named and placed long before its copy ends, and must wait for it.
TEST_F(SortJobTest, SeveralWorkersFileExactlyAsOne)
{
    // Called before each run because a move empties the input and every run fills the output. The
    // contents depend on nothing but i, so one worker and eight start from identical trees.
    auto makeInput = [&]() {
        fs::remove_all(input_.root());
        fs::create_directories(input_.root());
        const char* artists[] = { "Alpha", "Beta", "", "Gamma", "Alpha", "ALPHA" };
        // For i = 4 and i = 6 both files are Alpha's track1.mp3, from disc0 and disc2, so they
        // meet in one folder. For i = 5 the name is "track0 (2).mp3", one that a kept-both copy of
        // track0.mp3 would want.
        for (int i = 0; i < 96; ++i) {
            std::string artist = artists[i % 6];
            std::string bytes = PatternBytes(1000 + 7919 * (i % 9), i) + (artist.empty() ? "" : Id3v1Tag(artist));
            std::string name = i % 8 == 3 ? "Track" + std::to_string(i / 8) + ".mp3"
                             : i % 8 == 5 ? "track" + std::to_string(i / 8) + " (2).mp3"
                                          : "track" + std::to_string(i / 4) + ".mp3";
            // The capitalised names get a folder of their own. On a file system that ignores case,
            // disc3/Track1.mp3 from i = 11 would otherwise overwrite disc3/track1.mp3 from i = 7
            // before the job even starts.
            std::string disc = i % 8 == 3 ? "upper" : "disc" + std::to_string(i % 4);
            input_.Write(disc + "/" + name, bytes);
        }
        input_.Write("disc0/big.mp3", PatternBytes(4 << 20, 1) + Id3v1Tag("Alpha"));
        input_.Write("disc1/big.mp3", PatternBytes(1000, 2) + Id3v1Tag("ALPHA"));
        input_.Write("disc2/big (2).mp3", PatternBytes(1000, 3) + Id3v1Tag("Alpha"));
        fs::remove_all(output_.root());
        // Both names are wanted by the job as well: i = 7 is Beta's track1.mp3, and i = 8 has no
        // artist and goes to track2.mp3 in the output folder.
        output_.Write("Beta/track1.mp3", "from before the job");
        output_.Write("track2.mp3", "from before the job too");
        WaitUntilFileClockMoves(output_.root());
    };
    for (bool move : { false, true }) {
        for (bool keepBoth : { false, true }) {
            for (bool oneOpen : { false, true }) {
                SCOPED_TRACE(std::string(move ? "move" : "copy") + (keepBoth ? ", keep both" : "")
                             + (oneOpen ? ", one open a file" : ""));
                // Slot 0 holds the run with one worker and slot 1 the run with eight, chosen by
                // workers > 1. Outcomes are keyed by full source path, as names repeat across
                // discs and eight workers report in no fixed order.
                std::map<std::string, EntryOutcome> outcomes[2];
                std::map<std::string, std::string> trees[2], inputs[2];
                for (int workers : { 1, 8 }) {
                    makeInput();
                    workers_ = workers;
                    keepBoth_ = keepBoth;
                    readTagsOfFile_ = oneOpen ? ReadId3v1FieldsOfFile : nullptr;
                    for (const Outcome& o : Run(In(), Out(), move))
                        outcomes[workers > 1][o.source] = o.outcome;
                    trees[workers > 1] = TreeOf(output_.root());
                    inputs[workers > 1] = TreeOf(input_.root());
                }
                // 96 files from the loop and the 3 big ones. A source reported twice would not
                // raise this number, but one that was never reported would lower it.
                EXPECT_EQ(outcomes[0].size(), 99u);
                EXPECT_EQ(outcomes[0], outcomes[1]);
                EXPECT_EQ(trees[0], trees[1]);
                // Tells whether a move left the same sources behind, which the output alone
                // wouldn't show.
                EXPECT_EQ(inputs[0], inputs[1]);
            }
        }
    }
}

// The entries several workers file in queue order: every pair whose names
// could meet, by case or by a kept-both number, and no others.
TEST(CollisionKey, NamesThatCouldMeetShareAKey)
{
    struct Case { const char* a; const char* b; bool same; };
    // The folder must match. Within it case is ignored, also beyond ASCII, and so are the
    // extension and any run of numbers at the end, so "x (2) (13).flac" meets "x.mp3". A number
    // counts just in the form space, bracket, digits, bracket: "x (a)" and "x(2)" are names of
    // their own. For ".hidden" the text after the dot is the name and not an extension.
    const Case cases[] = {
        { "/out/A/x.mp3", "/out/A/x.mp3", true },
        { "/out/A/x.mp3", "/out/A/X.MP3", true },
        { "/out/A/x.mp3", "/out/A/x (2).mp3", true },
        { "/out/A/x.mp3", "/out/A/x (2) (13).flac", true },
        { "/out/A/\xC3\x86on", "/out/A/\xC3\xA6ON (3)", true },
        { "/out/A/.hidden", "/out/A/.hidden (2)", true },
        { "/out/A/x.mp3", "/out/B/x.mp3", false },
        { "/out/A/x.mp3", "/out/A/y.mp3", false },
        { "/out/A/x.mp3", "/out/A/x (a).mp3", false },
        { "/out/A/x.mp3", "/out/A/x(2).mp3", false },
        { "/out/x.mp3", "/out/A/x.mp3", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // Tests both directions. A pair wrongly kept apart could let two workers settle the same
        // name in either order; a pair wrongly joined would make entries wait for each other
        // without need.
        EXPECT_EQ(CollisionKey(c.a) == CollisionKey(c.b), c.same);
    }
}

// Keeping both: a taken name, by this job or from before, gives the file the
// first free "name (N).ext", in both modes, and the dry run says so first.
TEST_F(SortJobTest, KeepBothGivesTakenNamesTheFirstFreeNumber)
{
    for (bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        fs::remove_all(input_.root());
        fs::remove_all(output_.root());
        // With "intro.mp3" and "intro (2).mp3" taken from before, these three get the numbers 3, 4
        // and 5. The file without an extension gets its number at the very end, as "notes (2)".
        input_.Write("a/intro.mp3", "one" + Id3v1Tag("Band"));
        input_.Write("b/intro.mp3", "two" + Id3v1Tag("Band"));
        input_.Write("c/intro.mp3", "three" + Id3v1Tag("Band"));
        input_.Write("notes", "untagged");
        output_.Write("Band/intro.mp3", "from before");
        output_.Write("Band/intro (2).mp3", "from before too");
        output_.Write("notes", "earlier notes");
        run_.hooks = SortJobHooks();
        keepBoth_ = true;

        // The plan writes nothing, so to give three different numbers it has to remember the names
        // it has already handed out and not look at the disk alone.
        std::vector<Outcome> planned = Run(In(), Out(), move, nullptr, true);
        std::vector<Outcome> done = Run(In(), Out(), move);

        ASSERT_EQ(done.size(), 4u);
        std::set<std::string> destinations;
        for (std::size_t i = 0; i < done.size(); ++i) {
            EXPECT_TRUE(IsFiled(done[i].outcome)) << done[i].source;
            EXPECT_EQ(planned[i].destination, done[i].destination);
            destinations.insert(fs::path(done[i].destination).filename().string());
        }
        EXPECT_EQ(destinations, (std::set<std::string>{
            "intro (3).mp3", "intro (4).mp3", "intro (5).mp3", "notes (2)" }));
        EXPECT_EQ(ReadWhole(Out("Band/intro.mp3")), "from before");
        EXPECT_EQ(ReadWhole(Out("notes")), "earlier notes");
        // The 3 files from before and the 4 filed now.
        EXPECT_EQ(FilesBelow(output_.root()).size(), 7u);
        EXPECT_EQ(FilesBelow(input_.root()).size(), move ? 0u : 4u);
    }
}

// Only music, when asked: every other file stays, said to be "not music".
TEST_F(SortJobTest, AudioOnlyLeavesOtherFilesWhereTheyAre)
{
    // The choice goes by the file name's extension and not by the tag: cover.jpg carries an artist
    // and still stays, while track.flac has none and is filed. Upper case counts as well, and a
    // name without an extension is not music.
    input_.Write("song.MP3", Id3v1Tag("Band"));
    input_.Write("track.flac", "untagged");
    input_.Write("cover.jpg", Id3v1Tag("Band"));
    input_.Write("README", "text");
    audioOnly_ = true;

    auto byName = OutcomeByName(Run(In(), Out(), true));

    EXPECT_EQ(byName["song.MP3"], EntryOutcome::kFiledInArtistFolder);
    EXPECT_EQ(byName["track.flac"], EntryOutcome::kFiledInOutputFolder);
    EXPECT_EQ(byName["cover.jpg"], EntryOutcome::kLeftNotMusic);
    EXPECT_EQ(byName["README"], EntryOutcome::kLeftNotMusic);
    EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "cover.jpg", "README" }));
}

TEST_F(SortJobTest, DryRunPlansEveryDestinationAndTouchesNothing)
{
    input_.Write("a.mp3", Id3v1Tag("Artist"));
    input_.Write("b.mp3", "untagged");

    std::vector<Outcome> planned = Run(In(), Out(), true, nullptr, true);

    EXPECT_TRUE(FilesBelow(output_.root()).empty());
    // Stronger than the line before: FilesBelow doesn't list folders, so an artist folder made by
    // the dry run would be caught just here.
    EXPECT_TRUE(fs::is_empty(output_.root()));
    EXPECT_EQ(FilesBelow(input_.root()), (std::set<std::string>{ "a.mp3", "b.mp3" }));
    // The real job runs on the untouched input, and its results are the measure for the plan. The
    // dry run reports the same outcome values as if the files had been filed, so the two lists can
    // be compared entry by entry.
    std::vector<Outcome> done = Run(In(), Out(), true);
    ASSERT_EQ(planned.size(), done.size());
    for (std::size_t i = 0; i < planned.size(); ++i) {
        EXPECT_EQ(planned[i].destination, done[i].destination);
        EXPECT_EQ(planned[i].outcome, done[i].outcome);
    }
}

} // namespace
