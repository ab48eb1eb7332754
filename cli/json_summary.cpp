/*
 * Writes a finished job's result as a single JSON object on one line, for programs to read.
 * PrintJsonSummary builds the outer object and the helpers above it return ready JSON text for the
 * nested parts, which Raw inserts as structure. The lists keep the tally's order and are written
 * whole, without the ten-per-reason limit of the printed summary.
 */
#include "json_summary.h"

#include <map>
#include <string>

#include "json_text.h"

namespace {

std::string Counts(const JobTally& tally, int notReached)
{
    // "filed" is the sum of the two fields after it, and "already_there" and "replaced" count
    // files within it, so adding up all the fields counts some files twice.
    JsonObject counts;
    counts.Number("filed", tally.filedInArtistFolders + tally.filedInOutputFolder)
          .Number("filed_in_artist_folders", tally.filedInArtistFolders)
          .Number("filed_in_output_folder", tally.filedInOutputFolder)
          .Number("left", static_cast<std::int64_t>(tally.leftInPlace.size()))
          .Number("not_taken", static_cast<std::int64_t>(tally.notTaken.size()))
          .Number("junk", static_cast<std::int64_t>(tally.junk.size()))
          .Number("excluded", static_cast<std::int64_t>(tally.excluded.size()))
          .Number("not_swept", static_cast<std::int64_t>(tally.notSwept.size()))
          .Number("not_reached", notReached)
          .Number("already_there", tally.alreadyThere)
          .Number("replaced", tally.replacedEarlier)
          .Number("playlists_rewritten", static_cast<std::int64_t>(tally.playlistsRewritten.size()))
          .Number("playlists_not_rewritten", static_cast<std::int64_t>(tally.playlistsLeft.size()));
    return counts.Close();
}

// Each reason in the summary's words, with how many files or paths it left.
std::string ByReason(const std::vector<NotFiled>& entries)
{
    // Keyed by text, so equal reasons merge whatever their address, and the keys come out sorted,
    // not in order of first appearance. A missing key starts at 0 before the increment.
    std::map<std::string, int> reasons;
    for (const NotFiled& entry : entries)
        ++reasons[entry.reason];
    JsonObject byReason;
    for (const auto& reason : reasons)
        byReason.Number(reason.first.c_str(), reason.second);
    return byReason.Close();
}

// `key` names the path field to suit the list: "source", "path" or "playlist". Every entry needs a
// non-null reason.
std::string Listed(const std::vector<NotFiled>& entries, const char* key)
{
    std::string list = "[";
    for (const NotFiled& entry : entries) {
        // More than the opening bracket means an item is already there, so a comma is due. An
        // empty list gives "[]".
        if (list.size() > 1)
            list += ',';
        JsonObject item;
        item.Path(key, entry.path).Text("reason", entry.reason);
        if (!entry.systemReason.empty())
            item.Text("system_reason", entry.systemReason);
        list += item.Close();
    }
    return list + "]";
}

// Kept apart from Listed because replaced entries have a null reason, and what matters for them is
// where the earlier file is kept.
std::string ReplacedList(const std::vector<NotFiled>& replaced)
{
    std::string list = "[";
    for (const NotFiled& entry : replaced) {
        if (list.size() > 1)
            list += ',';
        list += JsonObject().Path("destination", entry.path).Path("kept_at", entry.keptAt).Close();
    }
    return list + "]";
}

std::string RewrittenList(const std::vector<RewrittenPlaylist>& playlists)
{
    std::string list = "[";
    for (const RewrittenPlaylist& playlist : playlists) {
        if (list.size() > 1)
            list += ',';
        list += JsonObject().Path("playlist", playlist.path).Number("entries", playlist.entries).Close();
    }
    return list + "]";
}

} // namespace

// moveFiles is passed beside `kind` because kDryRun does not say whether the rehearsed job would
// copy or move.
void PrintJsonSummary(std::FILE* out, const JobResult& result, JobKind kind, bool moveFiles)
{
    const JobTally& tally = result.tally;
    JsonObject summary;
    summary.Text("job", "sort")
           .Text("mode", moveFiles ? "move" : "copy")
           .Bool("dry_run", kind == JobKind::kDryRun)
           .Bool("stopped", result.stopped)
           .Text("stopped_because", tally.stoppedBecause)
           .Seconds("seconds", result.seconds)
           .Unsigned("bytes_copied", tally.bytesCopied)
           .Raw("counts", Counts(tally, result.notReached))
           .Raw("left_by_reason", ByReason(tally.leftInPlace))
           .Raw("not_filed", Listed(tally.leftInPlace, "source"))
           .Raw("not_taken_by_reason", ByReason(tally.notTaken))
           .Raw("not_taken", Listed(tally.notTaken, "path"))
           .Raw("junk", Listed(tally.junk, "path"))
           .Raw("excluded", Listed(tally.excluded, "path"))
           .Raw("not_swept", Listed(tally.notSwept, "path"))
           .Raw("replaced", ReplacedList(tally.replaced))
           .Raw("playlists_rewritten", RewrittenList(tally.playlistsRewritten))
           .Raw("playlists_not_rewritten", Listed(tally.playlistsLeft, "playlist"));
    std::fprintf(out, "%s\n", summary.Close().c_str());
}
