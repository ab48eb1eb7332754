/*
 * Gathers per-file results into a JobTally and turns that tally into text for people. CountEntry
 * and CountOmission fill it one result at a time, PutInQueueOrder then sorts its lists, and
 * PrintSummary reads the finished tally, so the sort must come between the two. Nothing here
 * locks, so threads that share a tally must take turns. Paths go through TerminalText before they
 * are shown, while the tally keeps them as they came.
 */
#include "job_report.h"

#include <algorithm>
#include <cstring>

#include "path_text.h"
#include "platform.h"
#include "terminal_text.h"

namespace {

// The format must take exactly one double. Output beyond 63 characters is cut by snprintf, not
// written past the buffer.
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
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would fall inside a character, so it moves back to that character's lead byte. With
    // limit 5, "abcdé" (6 bytes, é being C3 A9) has A9 at 5 and C3 at 4, and is cut to "abcd".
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
    // Pads the label to 30 columns so the numbers line up. "already there (not rewritten):" fills
    // all 30, and a longer label would push its number out of the column.
    std::fprintf(out, "  %-30s%6d\n", label, count);
}

constexpr std::size_t kListedPerReason = 10;

// What was not filed, grouped by reason in the order reasons first came, the
// first few of each by name as "PATH: reason".
void PrintByReason(std::FILE* out, const char* heading, const std::vector<NotFiled>& entries,
                   bool listAll)
{
    if (entries.empty())
        return;
    std::vector<std::string> reasons;
    // Runs parallel to `reasons`: grouped[i] holds the entries for reasons[i]. The pointers lead
    // into `entries`, which must not change during the call.
    std::vector<std::vector<const NotFiled*>> grouped;
    for (const NotFiled& entry : entries) {
        std::size_t at = 0;
        // Compares the text of the reasons, not their addresses, so equal wording from different
        // places shares a group. A null reason can't be compared, which is why tally.replaced
        // never comes through here.
        while (at < reasons.size() && reasons[at] != entry.reason)
            ++at;
        if (at == reasons.size()) {
            reasons.push_back(entry.reason);
            grouped.emplace_back();
        }
        grouped[at].push_back(&entry);
    }
    std::fprintf(out, "%s\n", heading);
    for (std::size_t at = 0; at < reasons.size(); ++at) {
        std::fprintf(out, " %s: %zu\n", reasons[at].c_str(), grouped[at].size());
        std::size_t shown = 0;
        for (const NotFiled* entry : grouped[at]) {
            // The post-increment lets ten entries through and stops at the eleventh: 12 entries
            // give ten lines and "... and 2 more", while exactly 10 give no such line.
            if (!listAll && shown++ == kListedPerReason) {
                std::fprintf(out, "  ... and %zu more (--verbose lists them all)\n",
                             grouped[at].size() - kListedPerReason);
                break;
            }
            std::fprintf(out, "  %s: %s%s%s\n", TerminalText(entry->path).c_str(), entry->reason,
                         entry->systemReason.empty() ? "" : ": ", entry->systemReason.c_str());
        }
    }
}

} // namespace

// Each call adds exactly one to either a filed count or leftInPlace, which EntriesCounted relies
// on.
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
        // Adds 1 or 0. The entry goes into leftInPlace either way, so notMusic counts a subset of
        // that list.
        tally.notMusic += report.outcome == EntryOutcome::kLeftNotMusic;
        tally.leftInPlace.push_back({ report.source, DescribeOutcome(report.outcome), report.index,
                                      SystemReason(report) });
        // Returns early so that a file left in place adds nothing to the byte, already-there or
        // replaced counts.
        return;
    }
    tally.alreadyThere += report.alreadyThere;
    tally.replacedEarlier += report.replacedEarlier;
    if (report.replacedEarlier)
        tally.replaced.push_back({ report.destination, nullptr, report.index });
    tally.bytesCopied += report.bytes;
}

void CountOmission(JobTally& tally, const char* path, Omission kind)
{
    // Kinds without a list of their own fall through to notTaken, the only one of these four lists
    // that makes LeftSomething true. A new harmless kind therefore needs its own branch here.
    std::vector<NotFiled>& list = kind == Omission::kJunk ? tally.junk
                                : kind == Omission::kExcluded ? tally.excluded
                                : kind == Omission::kHiddenCopyKept ? tally.notSwept : tally.notTaken;
    list.push_back({ path, DescribeOmission(kind) });
}

void PutInQueueOrder(JobTally& tally)
{
    // Orders by queue index, since workers may finish out of turn. It also settles the summary's
    // layout, because PrintByReason shows reasons in the order they first appear.
    auto byIndex = [](const NotFiled& a, const NotFiled& b) { return a.index < b.index; };
    std::stable_sort(tally.leftInPlace.begin(), tally.leftInPlace.end(), byIndex);
    std::stable_sort(tally.replaced.begin(), tally.replaced.end(), byIndex);
    // Found by workers in the order their folders list them.
    std::sort(tally.notSwept.begin(), tally.notSwept.end(),
              [](const NotFiled& a, const NotFiled& b) { return a.path < b.path; });
}

bool LeftSomething(const JobTally& tally)
{
    // Files left for not being music are in leftInPlace too, so only a surplus counts: 5 left with
    // 5 not music is nothing, 6 left with 5 is something.
    return static_cast<int>(tally.leftInPlace.size()) > tally.notMusic || !tally.notTaken.empty()
        || !tally.playlistsLeft.empty();
}

int EntriesCounted(const JobTally& tally)
{
    // alreadyThere and replacedEarlier are not added, since those files are already among the
    // filed ones.
    return tally.filedInArtistFolders + tally.filedInOutputFolder
         + static_cast<int>(tally.leftInPlace.size());
}

std::string SystemReason(const EntryReport& report)
{
    if (report.error == 0)
        return "";
    char text[256];
    DescribeSystemError(report.error, text, sizeof text);
    return text;
}

std::string DryRunLine(const EntryReport& report)
{
    if (IsFiled(report.outcome))
        return TerminalText(report.source) + " -> " + TerminalText(report.destination);
    std::string why = SystemReason(report);
    return TerminalText(report.source) + " stays (" + DescribeOutcome(report.outcome)
         + (why.empty() ? "" : ": " + why) + ")";
}

std::string PlaylistLine(const RewrittenPlaylist& playlist, bool dryRun)
{
    return TerminalText(playlist.path) + (dryRun ? ": playlist would be rewritten (" : ": playlist rewritten (")
         + std::to_string(playlist.entries) + (playlist.entries == 1 ? " entry)" : " entries)");
}

std::string FormatBytes(std::uint64_t bytes)
{
    const char* units[] = { "KiB", "MiB", "GiB", "TiB" };
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    // Divides until the value is below 1024 or the last unit is reached: 5242880 bytes become 5120
    // KiB, then "5.0 MiB". Beyond TiB the number just grows, as in "2048.0 TiB".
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
        // Before any time has passed, one second stands in, so the rates below never divide by
        // zero.
        double seconds = state.seconds > 0 ? state.seconds : 1;
        if (kind == JobKind::kCopy) {
            line += "  " + FormatBytes(state.bytesDone) + "  "
                  + FormatBytes(static_cast<std::uint64_t>(state.bytesDone / seconds)) + "/s";
        } else {
            // Moves and dry runs show files per second, as only a copy job has a byte rate to
            // show.
            line += Printed("  %.0f files/s", state.filesDone / seconds);
        }
        if (!state.fileInHand.empty())
            line += "  " + TerminalText(FileNameOf(state.fileInHand.c_str()));
    }
    // Counts bytes, so a name with multi-byte characters may be cut before the columns run out. A
    // width of 80 leaves 79 bytes; 1, 0 or a negative width gives an empty line, where a plain
    // cast of a negative number would become a huge limit.
    ClipUtf8(line, width > 1 ? static_cast<std::size_t>(width - 1) : 0);
    return line;
}

// Prints the outcome first, then the counts, then the names. Nothing here reorders the lists, so
// PutInQueueOrder has to run beforehand.
void PrintSummary(std::FILE* out, const JobTally& tally, JobKind kind, bool stopped,
                  int notReached, double seconds, bool listAll)
{
    int filed = tally.filedInArtistFolders + tally.filedInOutputFolder;
    // May be set on a job that was not stopped; it then gets a line of its own.
    const std::string& why = tally.stoppedBecause;
    if (stopped)
        std::fprintf(out, "Stopped before the end of the job%s%s.\n", why.empty() ? "" : ": ",
                     why.c_str());
    else if (!why.empty())
        std::fprintf(out, "%s.\n", why.c_str());
    if (kind == JobKind::kDryRun)
        std::fprintf(out, "Dry run: %s would be filed; nothing was created, copied or moved.\n",
                     Files(filed).c_str());
    else if (kind == JobKind::kCopy)
        std::fprintf(out, "Copied %s (%s) in %.1f s.\n", Files(filed).c_str(),
                     FormatBytes(tally.bytesCopied).c_str(), seconds);
    else
        std::fprintf(out, "Moved %s in %.1f s.\n", Files(filed).c_str(), seconds);

    // The two filed counts, "left in place" and "not taken by the scan" are printed even at zero;
    // the other counts appear only when they have something to tell.
    PrintCount(out, "filed into artist folders:", tally.filedInArtistFolders);
    PrintCount(out, "filed into the output folder:", tally.filedInOutputFolder);
    if (tally.alreadyThere > 0)
        PrintCount(out, "already there (not rewritten):", tally.alreadyThere);
    if (tally.replacedEarlier > 0)
        PrintCount(out, "replaced an earlier file:", tally.replacedEarlier);
    PrintCount(out, "left in place:", static_cast<int>(tally.leftInPlace.size()));
    PrintCount(out, "not taken by the scan:", static_cast<int>(tally.notTaken.size()));
    if (!tally.junk.empty())
        PrintCount(out, "junk left out:", static_cast<int>(tally.junk.size()));
    if (!tally.excluded.empty())
        PrintCount(out, "excluded:", static_cast<int>(tally.excluded.size()));
    if (!tally.notSwept.empty())
        PrintCount(out, "not swept from the output:", static_cast<int>(tally.notSwept.size()));
    if (stopped)
        PrintCount(out, "not reached:", notReached);
    if (!tally.playlistsRewritten.empty() || !tally.playlistsLeft.empty())
        PrintCount(out, kind == JobKind::kDryRun ? "playlists to rewrite:" : "playlists rewritten:",
                   static_cast<int>(tally.playlistsRewritten.size()));
    if (!tally.playlistsLeft.empty())
        PrintCount(out, "playlists not rewritten:", static_cast<int>(tally.playlistsLeft.size()));
    // Has its own loop because these entries carry a null reason and a keptAt path instead.
    if (!tally.replaced.empty()) {
        std::fprintf(out, "Replaced (each earlier file kept, --undo puts it back):\n");
        for (const NotFiled& replaced : tally.replaced)
            std::fprintf(out, "  %s (kept as %s)\n", TerminalText(replaced.path).c_str(),
                         TerminalText(replaced.keptAt).c_str());
    }
    PrintByReason(out, "Left in place:", tally.leftInPlace, listAll);
    PrintByReason(out, "Not taken by the scan:", tally.notTaken, listAll);
    PrintByReason(out, "Not swept from the output:", tally.notSwept, listAll);
    PrintByReason(out, "Playlists not rewritten:", tally.playlistsLeft, listAll);
    // Junk and excluded files were left out on request, so without listAll only their counts above
    // are shown.
    if (listAll) {
        PrintByReason(out, "Junk left out:", tally.junk, listAll);
        PrintByReason(out, "Excluded:", tally.excluded, listAll);
    }
}
