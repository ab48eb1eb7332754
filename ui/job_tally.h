// What a job did, counted for the message the main window shows at its end:
// how many files were filed, how many stayed where they were and why, and
// what the scan left out. Pure counting and wording, so it can be tested
// without any window.
#pragma once

#include <map>
#include <string>

#include "sort_job.h"

struct JobOutcomeTally {
    bool ran = true;                          // false: the job could not run at all
    int filed = 0;
    std::map<EntryOutcome, int> left;         // files left in place, by reason
    std::map<Omission, int> omitted;          // what the scan left out, by reason
    // Of the files left in place, by reason: how often each system code came.
    std::map<EntryOutcome, std::map<int, int>> systemErrors;
};

void TallyEntry(JobOutcomeTally& tally, const EntryReport& report);
void TallyOmission(JobOutcomeTally& tally, Omission kind);

int FilesLeft(const JobOutcomeTally& tally);
int ThingsOmitted(const JobOutcomeTally& tally);

// Whether the user must be told: a file stayed, something was left out, or
// the job could not run.
bool NeedsTelling(const JobOutcomeTally& tally);

// The message's text, lines separated by "\n", reasons in the words of the
// command-line summary; where the system gave reasons, the commonest one.
std::string DescribeTally(const JobOutcomeTally& tally);

// The system's text of the code that came most often with `outcome` (the
// lowest code of those that came as often); empty when none came.
std::string CommonestSystemReason(const JobOutcomeTally& tally, EntryOutcome outcome);
