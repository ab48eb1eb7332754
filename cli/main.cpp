// vellorin-sort: the sort job from a terminal or a script.
//
//   vellorin-sort [--move] [--dry-run] [--tags=all|id3v1] [--album-artist] INPUT OUTPUT
//
// Exit status: 0 when every file was filed, 1 when some file was left in
// place or the job was stopped, 2 for a usage error or unusable folders.
#include <cstdio>
#include <string>

#include "folders.h"
#include "job_report.h"
#include "options.h"
#include "sort_job.h"
#include "tag_reader.h"
#include "terminal_job.h"

#ifndef VELLORIN_VERSION
#define VELLORIN_VERSION "unknown"
#endif

namespace {

constexpr int kExitAllFiled = 0;
constexpr int kExitSomeLeft = 1;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "vellorin-sort: %s\nTry 'vellorin-sort --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

int FolderError(const std::string& message)
{
    std::fprintf(stderr, "vellorin-sort: %s\n", message.c_str());
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return UsageError(error);
    if (options.showHelp) {
        std::fputs(UsageText(), stdout);
        return kExitAllFiled;
    }
    if (options.showVersion) {
        std::printf("vellorin-sort (Vellorin) %s\n", VELLORIN_VERSION);
        return kExitAllFiled;
    }

    // Zero-filled, as the engine expects its path texts.
    static JobSettings settings = {};
    settings.moveFiles = options.moveFiles;
    if (!PrepareInputFolder(options.input, settings.inputFolder, error))
        return FolderError(error);
    if (!PrepareOutputFolder(options.output, !options.dryRun, settings.outputFolder, error))
        return FolderError(error);

    JobKind kind = options.dryRun ? JobKind::kDryRun
                 : options.moveFiles ? JobKind::kMove : JobKind::kCopy;
    ArtistReader readArtist = options.tags == TagSource::kId3v1 ? nullptr
                            : options.albumArtist ? ReadTagAlbumArtist : ReadTagArtist;
    JobResult result;
    RunTerminalJob(settings, kind, readArtist, result);
    PrintSummary(stdout, result.tally, kind, result.stopped, result.notReached, result.seconds);
    std::fflush(stdout);

    bool allFiled = !result.stopped && result.tally.leftInPlace.empty();
    return allFiled ? kExitAllFiled : kExitSomeLeft;
}
