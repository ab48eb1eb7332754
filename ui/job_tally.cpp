#include "job_tally.h"

namespace {

std::string Files(int count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

template <typename Kind>
int Total(const std::map<Kind, int>& counts)
{
    int total = 0;
    for (const auto& entry : counts)
        total += entry.second;
    return total;
}

// One indented line per reason, in the order the reasons are declared.
template <typename Kind>
void AppendReasons(std::string& text, const std::map<Kind, int>& counts,
                   const char* (*describe)(Kind))
{
    for (const auto& entry : counts)
        text += "\n    " + std::string(describe(entry.first)) + ": "
              + std::to_string(entry.second);
}

} // namespace

void TallyEntry(JobOutcomeTally& tally, const EntryReport& report)
{
    if (IsFiled(report.outcome))
        ++tally.filed;
    else
        ++tally.left[report.outcome];
}

void TallyOmission(JobOutcomeTally& tally, Omission kind)
{
    ++tally.omitted[kind];
}

int FilesLeft(const JobOutcomeTally& tally)
{
    return Total(tally.left);
}

int ThingsOmitted(const JobOutcomeTally& tally)
{
    return Total(tally.omitted);
}

bool NeedsTelling(const JobOutcomeTally& tally)
{
    return !tally.ran || !tally.left.empty() || !tally.omitted.empty();
}

std::string DescribeTally(const JobOutcomeTally& tally)
{
    if (!tally.ran)
        return "The job could not run: not enough memory.";
    std::string text = "Filed " + Files(tally.filed) + ", left "
                     + std::to_string(FilesLeft(tally)) + " in place.\n";
    text += "\nleft in place: " + std::to_string(FilesLeft(tally));
    AppendReasons(text, tally.left, DescribeOutcome);
    if (!tally.omitted.empty()) {
        text += "\nnot taken by the scan: " + std::to_string(ThingsOmitted(tally));
        AppendReasons(text, tally.omitted, DescribeOmission);
    }
    return text;
}
