#include "json_summary.h"

#include <map>
#include <string>

#include "json_text.h"

namespace {

std::string Counts(const JobTally& tally, int notReached)
{
    JsonObject counts;
    counts.Number("filed", tally.filedInArtistFolders + tally.filedInOutputFolder)
          .Number("filed_in_artist_folders", tally.filedInArtistFolders)
          .Number("filed_in_output_folder", tally.filedInOutputFolder)
          .Number("left", static_cast<std::int64_t>(tally.leftEntries.size()))
          .Number("not_reached", notReached);
    return counts.Close();
}

// Each reason in the summary's words, with how many files it left.
std::string LeftByReason(const JobTally& tally)
{
    std::map<std::string, int> reasons;
    for (const LeftEntry& entry : tally.leftEntries)
        ++reasons[DescribeOutcome(entry.outcome)];
    JsonObject byReason;
    for (const auto& reason : reasons)
        byReason.Number(reason.first.c_str(), reason.second);
    return byReason.Close();
}

std::string NotFiled(const JobTally& tally)
{
    std::string list = "[";
    for (const LeftEntry& entry : tally.leftEntries) {
        if (list.size() > 1)
            list += ',';
        list += JsonObject().Path("source", entry.source)
                            .Text("reason", DescribeOutcome(entry.outcome)).Close();
    }
    return list + "]";
}

} // namespace

void PrintJsonSummary(std::FILE* out, const JobResult& result, JobKind kind, bool moveFiles)
{
    const JobTally& tally = result.tally;
    JsonObject summary;
    summary.Text("job", "sort")
           .Text("mode", moveFiles ? "move" : "copy")
           .Bool("dry_run", kind == JobKind::kDryRun)
           .Bool("stopped", result.stopped)
           .Seconds("seconds", result.seconds)
           .Unsigned("bytes_copied", tally.bytesCopied)
           .Raw("counts", Counts(tally, result.notReached))
           .Raw("left_by_reason", LeftByReason(tally))
           .Raw("not_filed", NotFiled(tally));
    std::fprintf(out, "%s\n", summary.Close().c_str());
}
