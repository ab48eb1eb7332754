// The end-of-job counts and the message made from them.
#include "job_tally.h"

#include <string>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

EntryReport Report(EntryOutcome outcome)
{
    EntryReport report = {};
    report.source = "Z:\\in\\a.mp3";
    report.destination = "";
    report.outcome = outcome;
    return report;
}

JobOutcomeTally Tally(std::initializer_list<EntryOutcome> outcomes,
                      std::initializer_list<Omission> omissions = {})
{
    JobOutcomeTally tally;
    for (EntryOutcome outcome : outcomes)
        TallyEntry(tally, Report(outcome));
    for (Omission kind : omissions)
        TallyOmission(tally, kind);
    return tally;
}

TEST(JobOutcomeTally, AJobThatFiledEverythingNeedsNoMessage)
{
    JobOutcomeTally tally = Tally({ EntryOutcome::kFiledInArtistFolder,
                                    EntryOutcome::kFiledInOutputFolder });
    EXPECT_EQ(tally.filed, 2);
    EXPECT_EQ(FilesLeft(tally), 0);
    EXPECT_FALSE(NeedsTelling(tally));
    EXPECT_FALSE(NeedsTelling(JobOutcomeTally{}));   // an empty input folder
}

TEST(JobOutcomeTally, CountsEachReasonInTheSummarysWords)
{
    JobOutcomeTally tally = Tally({ EntryOutcome::kLeftPathTooLong,
                                    EntryOutcome::kFiledInArtistFolder,
                                    EntryOutcome::kLeftDestinationExists,
                                    EntryOutcome::kLeftPathTooLong });
    EXPECT_TRUE(NeedsTelling(tally));
    EXPECT_EQ(DescribeTally(tally),
              "Filed 1 file, left 3 in place.\n"
              "\n"
              "left in place: 3\n"
              "    path too long: 2\n"
              "    destination already exists: 1");
}

TEST(JobOutcomeTally, NamesWhatTheScanLeftOut)
{
    JobOutcomeTally tally = Tally({ EntryOutcome::kFiledInOutputFolder, EntryOutcome::kFiledInOutputFolder },
                                  { Omission::kDotFolder, Omission::kPathTooLong, Omission::kDotFolder });
    EXPECT_TRUE(NeedsTelling(tally));
    EXPECT_EQ(ThingsOmitted(tally), 3);
    EXPECT_EQ(DescribeTally(tally),
              "Filed 2 files, left 0 in place.\n"
              "\n"
              "left in place: 0\n"
              "not taken by the scan: 3\n"
              "    dot-named folder not entered: 2\n"
              "    path too long: 1");
}

// The box names, for each reason the system gave its own reasons for, the
// commonest of them in the system's words.
TEST(JobOutcomeTally, NamesTheCommonestSystemReasonOfEachClass)
{
    JobOutcomeTally tally;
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
    auto text = [](int code) {
        char described[256];
        DescribeSystemError(code, described, sizeof described);
        return std::string(described);
    };
    EXPECT_EQ(CommonestSystemReason(tally, EntryOutcome::kLeftWriteFailed), text(ERROR_DISK_FULL));
    EXPECT_EQ(CommonestSystemReason(tally, EntryOutcome::kLeftDestinationExists), "");
    EXPECT_EQ(DescribeTally(tally),
              "Filed 0 files, left 5 in place.\n"
              "\n"
              "left in place: 5\n"
              "    artist folder could not be created: 1; most often: " + text(ERROR_WRITE_PROTECT) + "\n"
              "    destination already exists: 1\n"
              "    could not be written: 3; most often: " + text(ERROR_DISK_FULL));
    EXPECT_NE(text(ERROR_DISK_FULL), "");
}

TEST(JobOutcomeTally, AJobThatCouldNotRunSaysSo)
{
    JobOutcomeTally tally;
    tally.ran = false;
    EXPECT_TRUE(NeedsTelling(tally));
    EXPECT_EQ(DescribeTally(tally), "The job could not run: not enough memory.");
}

} // namespace
