#include "job_tally.h"

#include "platform.h"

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

// One indented line per reason, in the order the reasons are declared, with
// its note when it has one.
template <typename Kind>
void AppendReasons(std::string& text, const std::map<Kind, int>& counts,
                   const char* (*describe)(Kind), const std::map<Kind, std::string>& notes = {})
{
    for (const auto& entry : counts) {
        text += "\n    " + std::string(describe(entry.first)) + ": "
              + std::to_string(entry.second);
        auto note = notes.find(entry.first);
        if (note != notes.end())
            text += note->second;
    }
}

// "; most often: There is not enough space on the disk." for each reason
// the system gave its own reasons for.
std::map<EntryOutcome, std::string> SystemReasonNotes(const JobOutcomeTally& tally)
{
    std::map<EntryOutcome, std::string> notes;
    for (const auto& entry : tally.systemErrors)
        notes[entry.first] = "; most often: " + CommonestSystemReason(tally, entry.first);
    return notes;
}


// A path as the message names it: at most kShownPathCharacters
// characters, its start and its end (the file's name) kept about an
// ellipsis, so the message box, as wide as its longest line, fits a small
// screen whatever the path. Cut between characters, never inside one.
std::string ShownPath(const std::string& path)
{
    constexpr std::size_t kKeptAtStart = 20, kKeptAtEnd = 44;
    std::vector<std::size_t> starts;   // where each character begins
    for (std::size_t at = 0; at < path.size(); ++at) {
        if ((static_cast<unsigned char>(path[at]) & 0xC0) != 0x80)
            starts.push_back(at);
    }
    if (starts.size() <= kShownPathCharacters)
        return path;
    return path.substr(0, starts[kKeptAtStart]) + "\xE2\x80\xA6"
         + path.substr(starts[starts.size() - kKeptAtEnd]);
}

void Name(JobOutcomeTally& tally, const char* path, const char* reason)
{
    if (tally.named.size() < kNamedInMessage)
        tally.named.emplace_back(ShownPath(path ? path : ""), reason);
}

} // namespace

void TallyEntry(JobOutcomeTally& tally, const EntryReport& report)
{
    // A filed entry ends here, so it is neither named nor has its error code counted.
    if (IsFiled(report.outcome)) {
        ++tally.filed;
        ++tally.filedBy[report.outcome];
        return;
    }
    ++tally.left[report.outcome];
    Name(tally, report.source, DescribeOutcome(report.outcome));
    // Zero stands for no system code. Skipping it means a reason appears in systemErrors only with
    // at least one code, so SystemReasonNotes adds no note without a cause.
    if (report.error != 0)
        ++tally.systemErrors[report.outcome][report.error];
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
    return !tally.ran || tally.filed == 0 || !tally.left.empty() || !tally.omitted.empty();
}

std::string DescribeTally(const JobOutcomeTally& tally)
{
    if (!tally.ran)
        return "The job could not run: not enough memory.";
    if (tally.filed == 0 && tally.left.empty() && tally.omitted.empty())
        return "The input folder holds no files.";
    // Where the filed files went, each place that took some, so a file
    // without an artist tag is never hidden among the filed ones; any other
    // filed outcome in its own words. No line says 0.
    std::string text = "Filed " + Files(tally.filed) + (tally.filed > 0 ? ":" : ".");
    auto filedAs = [&](EntryOutcome outcome) {
        auto found = tally.filedBy.find(outcome);
        return found == tally.filedBy.end() ? 0 : found->second;
    };
    if (int count = filedAs(EntryOutcome::kFiledInArtistFolder))
        text += "\n    into artist folders: " + std::to_string(count);
    if (int count = filedAs(EntryOutcome::kFiledInOutputFolder))
        text += "\n    into the output folder, no artist tag: " + std::to_string(count);
    for (const auto& entry : tally.filedBy) {
        if (entry.first != EntryOutcome::kFiledInArtistFolder
            && entry.first != EntryOutcome::kFiledInOutputFolder)
            text += "\n    " + std::string(DescribeOutcome(entry.first)) + ": "
                  + std::to_string(entry.second);
    }
    if (!tally.left.empty()) {
        text += "\nLeft " + Files(FilesLeft(tally)) + " in place:";
        AppendReasons(text, tally.left, DescribeOutcome, SystemReasonNotes(tally));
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

std::string CommonestSystemReason(const JobOutcomeTally& tally, EntryOutcome outcome)
{
    auto codes = tally.systemErrors.find(outcome);
    if (codes == tally.systemErrors.end())
        return "";
    int commonest = 0, times = 0;
    for (const auto& code : codes->second) {
        // The map runs from the lowest code up, so the strict comparison settles ties: codes 5 and
        // 32 seen twice each keep 5.
        if (code.second > times) {
            commonest = code.first;
            times = code.second;
        }
    }
    char text[256];
    DescribeSystemError(commonest, text, sizeof text);
    return text;
}
