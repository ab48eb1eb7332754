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
};

void TallyEntry(JobOutcomeTally& tally, const EntryReport& report);
void TallyOmission(JobOutcomeTally& tally, Omission kind);

int FilesLeft(const JobOutcomeTally& tally);
int ThingsOmitted(const JobOutcomeTally& tally);

// Whether the user must be told: a file stayed, something was left out, or
// the job could not run.
bool NeedsTelling(const JobOutcomeTally& tally);

// The message's text, lines separated by "\n", reasons in the words of the
// command-line summary.
std::string DescribeTally(const JobOutcomeTally& tally);
