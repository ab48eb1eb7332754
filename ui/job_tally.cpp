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


void Name(JobOutcomeTally& tally, const char* path, const char* reason)
{
    if (tally.named.size() < kNamedInMessage)
        tally.named.emplace_back(path ? path : "", reason);
}

} // namespace

void TallyEntry(JobOutcomeTally& tally, const EntryReport& report)
{
    if (IsFiled(report.outcome)) {
        ++tally.filed;
        ++tally.filedBy[report.outcome];
        return;
    }
    ++tally.left[report.outcome];
    Name(tally, report.source, DescribeOutcome(report.outcome));
}

void TallyOmission(JobOutcomeTally& tally, const char* path, Omission kind)
{
    ++tally.omitted[kind];
    Name(tally, path, DescribeOmission(kind));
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
    // Where the filed files went: the two places always, so a file without
    // an artist tag is never hidden among the filed ones; any other filed
    // outcome in its own words.
    std::string text = "Filed " + Files(tally.filed) + ":";
    auto filedAs = [&](EntryOutcome outcome) {
        auto found = tally.filedBy.find(outcome);
        return found == tally.filedBy.end() ? 0 : found->second;
    };
    text += "\n    into artist folders: " + std::to_string(filedAs(EntryOutcome::kFiledInArtistFolder));
    text += "\n    into the output folder, no artist tag: "
          + std::to_string(filedAs(EntryOutcome::kFiledInOutputFolder));
    for (const auto& entry : tally.filedBy) {
        if (entry.first != EntryOutcome::kFiledInArtistFolder
            && entry.first != EntryOutcome::kFiledInOutputFolder)
            text += "\n    " + std::string(DescribeOutcome(entry.first)) + ": "
                  + std::to_string(entry.second);
    }
    if (!tally.left.empty()) {
        text += "\nLeft " + Files(FilesLeft(tally)) + " in place:";
        AppendReasons(text, tally.left, DescribeOutcome);
    }
    if (!tally.omitted.empty()) {
        text += "\nNot taken by the scan: " + std::to_string(ThingsOmitted(tally));
        AppendReasons(text, tally.omitted, DescribeOmission);
    }
    int unfiled = FilesLeft(tally) + ThingsOmitted(tally);
    if (!tally.named.empty()) {
        text += static_cast<std::size_t>(unfiled) > tally.named.size()
            ? "\n\nThe first " + std::to_string(tally.named.size()) + " by name:" : "\n\nBy name:";
        for (const auto& entry : tally.named)
            text += "\n" + entry.first + ": " + entry.second;
    }
    return text;
}
