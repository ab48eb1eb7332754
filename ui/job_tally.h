// What a job did, counted for the message the main window shows at its end:
// how many files were filed and where (an artist folder, or the output folder
// for want of an artist tag), how many stayed where they were and why, what
// the scan left out, and the first few of those by name. Pure counting and
// wording, so it can be tested without any window. Every outcome is counted
// by its own words, so an outcome added later is counted too.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "sort_job.h"

// How many of the things left the message names, and the most characters
// of a path it shows (its start, an ellipsis and its end).
constexpr std::size_t kNamedInMessage = 10;
constexpr std::size_t kShownPathCharacters = 65;

struct JobOutcomeTally {
    bool ran = true;                          // false: the job could not run at all
    int filed = 0;
    std::map<EntryOutcome, int> filedBy;      // files filed, by where they went
    std::map<EntryOutcome, int> left;         // files left in place, by reason
    std::map<Omission, int> omitted;          // what the scan left out, by reason
    // The first kNamedInMessage files left or things left out, in the order
    // they came: path (as shown, at most kShownPathCharacters) and reason.
    std::vector<std::pair<std::string, std::string>> named;
    // Of the files left in place, by reason: how often each system code came.
    std::map<EntryOutcome, std::map<int, int>> systemErrors;
};

void TallyEntry(JobOutcomeTally& tally, const EntryReport& report);
void TallyOmission(JobOutcomeTally& tally, const char* path, Omission kind);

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
