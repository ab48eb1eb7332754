#include "job_report.h"

#include <cstring>

#include "path_text.h"

namespace {

std::string Printed(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
void ClipUtf8(std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

std::string Files(int count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

void PrintCount(std::FILE* out, const char* label, int count)
{
    std::fprintf(out, "  %-30s%6d\n", label, count);
}

} // namespace

void CountEntry(JobTally& tally, const EntryReport& report)
{
    switch (report.outcome) {
    case EntryOutcome::kFiledInArtistFolder:
        ++tally.filedInArtistFolders;
        break;
    case EntryOutcome::kFiledInOutputFolder:
        ++tally.filedInOutputFolder;
        break;
    default:
        tally.leftInPlace.push_back(std::string(report.source) + ": "
                                    + DescribeOutcome(report.outcome));
        tally.leftEntries.push_back({ report.source, report.outcome });
        return;
    }
    tally.bytesCopied += report.bytes;
}

int EntriesCounted(const JobTally& tally)
{
    return tally.filedInArtistFolders + tally.filedInOutputFolder
         + static_cast<int>(tally.leftInPlace.size());
}

std::string DryRunLine(const EntryReport& report)
{
    if (IsFiled(report.outcome))
        return std::string(report.source) + " -> " + report.destination;
    return std::string(report.source) + " stays (" + DescribeOutcome(report.outcome) + ")";
}

std::string FormatBytes(std::uint64_t bytes)
{
    const char* units[] = { "KiB", "MiB", "GiB", "TiB" };
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return Printed("%.1f ", value) + units[unit];
}

std::string ProgressLine(const ProgressState& state, JobKind kind, int width)
{
    std::string line;
    if (!state.scanDone) {
        line = "scanning the input folder...";
    } else {
        line = std::to_string(state.filesDone) + "/" + std::to_string(state.filesQueued) + " files";
        double seconds = state.seconds > 0 ? state.seconds : 1;
        if (kind == JobKind::kCopy) {
            line += "  " + FormatBytes(state.bytesDone) + "  "
                  + FormatBytes(static_cast<std::uint64_t>(state.bytesDone / seconds)) + "/s";
        } else {
            line += Printed("  %.0f files/s", state.filesDone / seconds);
        }
        if (!state.fileInHand.empty())
            line += std::string("  ") + FileNameOf(state.fileInHand.c_str());
    }
    ClipUtf8(line, width > 1 ? static_cast<std::size_t>(width - 1) : 0);
    return line;
}

void PrintSummary(std::FILE* out, const JobTally& tally, JobKind kind, bool stopped,
                  int notReached, double seconds)
{
    int filed = tally.filedInArtistFolders + tally.filedInOutputFolder;
    if (stopped)
        std::fprintf(out, "Stopped before the end of the job.\n");
    if (kind == JobKind::kDryRun)
        std::fprintf(out, "Dry run: %s would be filed; nothing was created, copied or moved.\n",
                     Files(filed).c_str());
    else if (kind == JobKind::kCopy)
        std::fprintf(out, "Copied %s (%s) in %.1f s.\n", Files(filed).c_str(),
                     FormatBytes(tally.bytesCopied).c_str(), seconds);
    else
        std::fprintf(out, "Moved %s in %.1f s.\n", Files(filed).c_str(), seconds);

    PrintCount(out, "filed into artist folders:", tally.filedInArtistFolders);
    PrintCount(out, "filed into the output folder:", tally.filedInOutputFolder);
    PrintCount(out, "left in place:", static_cast<int>(tally.leftInPlace.size()));
    if (stopped)
        PrintCount(out, "not reached:", notReached);
    if (!tally.leftInPlace.empty()) {
        std::fprintf(out, "Left in place:\n");
        for (const std::string& line : tally.leftInPlace)
            std::fprintf(out, "  %s\n", line.c_str());
    }
}
