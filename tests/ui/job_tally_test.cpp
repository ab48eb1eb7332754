// The end-of-job counts and the message made from them.
#include "job_tally.h"

#include <string>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform.h"
#include "utf8.h"

namespace {

EntryReport Report(EntryOutcome outcome, const char* source = "Z:\\in\\a.mp3")
{
    // Fields not set here keep their empty-brace values; a test that needs a system error sets it
    // on the returned report.
    EntryReport report = {};
    report.source = source;
    report.destination = "";
    report.outcome = outcome;
    return report;
}

// Outcomes are tallied before omissions, each group in the order given. All entries share one
// source path and all omissions another, so tests that care about names call TallyEntry
// themselves.
JobOutcomeTally Tally(std::initializer_list<EntryOutcome> outcomes,
                      std::initializer_list<Omission> omissions = {})
{
    JobOutcomeTally tally;
    for (EntryOutcome outcome : outcomes)
        TallyEntry(tally, Report(outcome));
    for (Omission kind : omissions)
        TallyOmission(tally, "Z:\\in\\.x", kind);
    return tally;
}

TEST(JobOutcomeTally, AJobThatFiledEverythingNeedsNoMessage)
{
    JobOutcomeTally tally = Tally({ EntryOutcome::kFiledInArtistFolder,
                                    EntryOutcome::kFiledInOutputFolder });
    EXPECT_EQ(tally.filed, 2);
    EXPECT_EQ(FilesLeft(tally), 0);
    EXPECT_FALSE(NeedsTelling(tally));
}

// A job that found nothing to file says so, and only that.
TEST(JobOutcomeTally, AJobThatFoundNoFileSaysSo)
{
    EXPECT_TRUE(NeedsTelling(JobOutcomeTally{}));
    EXPECT_EQ(DescribeTally(JobOutcomeTally{}), "The input folder holds no files.");
}

// Where the filed files went, then each reason once, then the files by name.
TEST(JobOutcomeTally, TellsWhereFilesWentAndNamesWhatWasLeft)
{
    JobOutcomeTally tally;
    // A file left in place is reported before the filed ones, to show that the message groups by
    // kind and not by arrival.
    TallyEntry(tally, Report(EntryOutcome::kLeftPathTooLong, "Z:\\in\\long.mp3"));
    TallyEntry(tally, Report(EntryOutcome::kFiledInArtistFolder));
    TallyEntry(tally, Report(EntryOutcome::kFiledInOutputFolder));
    TallyEntry(tally, Report(EntryOutcome::kFiledInOutputFolder));
    TallyEntry(tally, Report(EntryOutcome::kLeftDestinationExists, "Z:\\in\\taken.mp3"));
    TallyOmission(tally, "Z:\\in\\.38 Special", Omission::kDotFolder);
    EXPECT_TRUE(NeedsTelling(tally));
    // The whole text is compared, so order, indents and blank lines count too. Filed is 1 + 2 = 3;
    // the dot-named folder has its own total and does not raise the 2 files left.
    EXPECT_EQ(DescribeTally(tally),
              "Filed 3 files:\n"
              "    into artist folders: 1\n"
              "    into the output folder, no artist tag: 2\n"
              "Left 2 files in place:\n"
              "    path too long: 1\n"
              "    destination already exists: 1\n"
              "Not taken by the scan: 1\n"
              "    dot-named folder not entered: 1\n"
              "\n"
              "By name:\n"
              "Z:\\in\\long.mp3: path too long\n"
              "Z:\\in\\taken.mp3: destination already exists\n"
              "Z:\\in\\.38 Special: dot-named folder not entered");
}

// Nothing left in place gives no line for it; only what the scan left out.
TEST(JobOutcomeTally, SaysNothingOfFilesLeftWhenNoneWere)
{
    JobOutcomeTally tally = Tally({ EntryOutcome::kFiledInOutputFolder },
                                  { Omission::kUnreadableName });
    EXPECT_EQ(DescribeTally(tally),
              "Filed 1 file:\n"
              "    into the output folder, no artist tag: 1\n"
              "Not taken by the scan: 1\n"
              "    name cannot be read on this system: 1\n"
              "\n"
              "By name:\n"
              "Z:\\in\\.x: name cannot be read on this system");
}

// No line counts 0: a job that filed nothing says so in one line.
TEST(JobOutcomeTally, NoLineSaysNought)
{
    std::string text = DescribeTally(Tally({ EntryOutcome::kLeftPathTooLong }));
    EXPECT_EQ(text.rfind("Filed 0 files.\nLeft 1 file in place:\n    path too long: 1\n", 0), 0u) << text;
    EXPECT_EQ(text.find(": 0"), std::string::npos) << text;
    text = DescribeTally(Tally({ EntryOutcome::kFiledInArtistFolder, EntryOutcome::kLeftPathTooLong }));
    EXPECT_EQ(text.find(": 0"), std::string::npos) << text;
}

// Hundreds left: every one counted, the first ten named, in the order they came.
TEST(JobOutcomeTally, NamesTheFirstTenOfMany)
{
    JobOutcomeTally tally;
    // All the names are built before the first c_str() is taken, as growth of the vector could
    // move the strings, and they outlive the call to DescribeTally.
    std::vector<std::string> names;
    for (int i = 0; i < 180; ++i)
        names.push_back("Z:\\in\\" + std::to_string(i) + ".mp3");
    for (const std::string& name : names)
        TallyEntry(tally, Report(EntryOutcome::kLeftTakenByThisJob, name.c_str()));
    std::string text = DescribeTally(tally);
    // With more names than are listed, the heading changes from "By name:" to "The first 10 by
    // name:", while the count above it stays at 180.
    EXPECT_NE(text.find("Left 180 files in place:\n    another file of this job has that name: 180\n"
                        "\nThe first 10 by name:\nZ:\\in\\0.mp3: another file of this job has that name\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Z:\\in\\9.mp3: another"), std::string::npos) << text;
    // Numbering starts at 0, so 9.mp3 is the tenth name and 10.mp3 the first one left out.
    EXPECT_EQ(text.find("Z:\\in\\10.mp3"), std::string::npos) << text;
}

// A long path is shown by its start and its end, so no line of the box is
// wider than a small screen; a short one whole.
TEST(JobOutcomeTally, ShowsALongPathByItsStartAndItsEnd)
{
    const std::string folder = "Z:\\in\\" + std::string(60, 'x') + "\\\xE5\xA4\x9C\xE5\xA4\x9C";
    const std::string deep = folder + std::string(40, '\\') + "\\song with a long name.mp3";
    // Japanese characters around the cut: three bytes each, never split.
    const std::string wide = "Z:\\" + [] { std::string s; for (int i = 0; i < 90; ++i) s += "\xE5\xA4\x9C"; return s; }();
    JobOutcomeTally tally;
    for (const std::string* path : { &deep, &wide })
        TallyEntry(tally, Report(EntryOutcome::kLeftPathTooLong, path->c_str()));
    TallyEntry(tally, Report(EntryOutcome::kLeftPathTooLong, "Z:\\in\\short.mp3"));
    ASSERT_EQ(tally.named.size(), 3u);
    for (const auto& named : tally.named) {
        std::size_t characters = 0;
        for (char byte : named.first)
            characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        EXPECT_LE(characters, kShownPathCharacters) << named.first;
        EXPECT_TRUE(IsValidUtf8(named.first.c_str())) << named.first;
    }
    EXPECT_EQ(tally.named[0].first.substr(0, 20), deep.substr(0, 20));
    const std::string end = "song with a long name.mp3";
    EXPECT_EQ(tally.named[0].first.substr(tally.named[0].first.size() - end.size()), end);
    EXPECT_NE(tally.named[0].first.find("\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(tally.named[2].first, "Z:\\in\\short.mp3");
}

// An outcome the tally does not know by name is still counted once, in its own words.
TEST(JobOutcomeTally, CountsEveryOutcomeByItsOwnWords)
{
    JobOutcomeTally tally = Tally({ EntryOutcome::kLeftNotMusic, EntryOutcome::kLeftStopped,
                                    EntryOutcome::kLeftNotMusic });
    std::string text = DescribeTally(tally);
    // The expected words come from DescribeOutcome, so rewording an outcome does not break this
    // test. The indent and the number tie the match to the count line, not to the list of names.
    EXPECT_NE(text.find(std::string("    ") + DescribeOutcome(EntryOutcome::kLeftNotMusic) + ": 2\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(std::string("    ") + DescribeOutcome(EntryOutcome::kLeftStopped) + ": 1\n"),
              std::string::npos) << text;
    EXPECT_EQ(FilesLeft(tally), 3);
}

// The box names, for each reason the system gave its own reasons for, the
// commonest of them in the system's words.
TEST(JobOutcomeTally, NamesTheCommonestSystemReasonOfEachClass)
{
    JobOutcomeTally tally;
    // Access denied arrives first but only once, and disk full twice, so the commonest reason must
    // win over the first. The entry with error 0 has no system reason to name.
    const struct { EntryOutcome outcome; int error; } reports[] = {
        { EntryOutcome::kLeftWriteFailed, ERROR_ACCESS_DENIED },
        { EntryOutcome::kLeftWriteFailed, ERROR_DISK_FULL },
        { EntryOutcome::kLeftWriteFailed, ERROR_DISK_FULL },
        { EntryOutcome::kLeftFolderNotCreated, ERROR_WRITE_PROTECT },
        { EntryOutcome::kLeftDestinationExists, 0 },
    };
    for (const auto& r : reports) {
        EntryReport report = Report(r.outcome);
        report.error = r.error;
        TallyEntry(tally, report);
    }
    // Expected texts are made on the running system, because its wording of an error can vary with
    // the language.
    auto text = [](int code) {
        char described[256];
        DescribeSystemError(code, described, sizeof described);
        return std::string(described);
    };
    EXPECT_EQ(CommonestSystemReason(tally, EntryOutcome::kLeftWriteFailed), text(ERROR_DISK_FULL));
    EXPECT_EQ(CommonestSystemReason(tally, EntryOutcome::kLeftDestinationExists), "");
    std::string box = DescribeTally(tally);
    // The reasons do not follow arrival: the folder failure was reported fourth but is listed
    // first. The write failures add up to 3 over both error codes, and the line with no system
    // reason ends after its count.
    EXPECT_NE(box.find("Left 5 files in place:\n"
                       "    artist folder could not be created: 1; most often: "
                       + text(ERROR_WRITE_PROTECT) + "\n"
                       "    destination already exists: 1\n"
                       "    could not be written: 3; most often: " + text(ERROR_DISK_FULL) + "\n"),
              std::string::npos) << box;
    // If the system gave no text for this code, the comparison with CommonestSystemReason above
    // could pass with two empty strings.
    EXPECT_NE(text(ERROR_DISK_FULL), "");
}

TEST(JobOutcomeTally, AJobThatCouldNotRunSaysSo)
{
    JobOutcomeTally tally;
    // This is the only change from a fresh tally, which needs no message, so the flag alone calls
    // for one and replaces all the count lines.
    tally.ran = false;
    EXPECT_TRUE(NeedsTelling(tally));
    EXPECT_EQ(DescribeTally(tally), "The job could not run: not enough memory.");
}

} // namespace
