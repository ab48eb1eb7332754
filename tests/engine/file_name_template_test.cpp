// Names of music files from their tags (--rename): the template read, each
// name made by the folder-name rule with its extension kept, and a job that
// renames its music and nothing else, its collisions as for own names.
#include "file_name_template.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sort_job.h"
#include "artist_folder.h"
#include "test_support.h"

namespace {

TagFields Tags(const char* artist, const char* title, int track)
{
    TagFields tags = {};
    std::strncpy(tags.artist, artist, kTagTextSize - 1);
    std::strncpy(tags.title, title, kTagTextSize - 1);
    tags.track = track;
    return tags;
}

// A template is one level with a field in it; what a layout refuses, a
// template refuses too, and the message says why.
TEST(FileNameTemplate, IsOneLevelWithAField)
{
    struct Case { const char* text; const char* problem; };   // problem: null when taken
    const Case cases[] = {
        { "{track} - {title}", nullptr },
        { "{artist} - {album} - {title}", nullptr },
        { "Live: {title}", nullptr },
        { "{track}/{title}", "a '/'" },
        { "{title}/", "a '/'" },
        { "Tracks", "no field" },
        { "", "an empty name" },
        { "{titel}", "no field {titel}" },
        { "{title", "a '{' without its '}'" },
        { "title}", "a '}' without its '{'" },
        { "{tit{le}", "a '{' without its '}'" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FileNameTemplate name;
        std::string problem;
        EXPECT_EQ(ParseFileNameTemplate(c.text, name, &problem), c.problem == nullptr) << problem;
        if (c.problem)
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        else
            EXPECT_STREQ(name.text, c.text);
    }
}

TEST(FileNameTemplate, NamesAFileFromItsTagsByTheFolderNameRule)
{
    // 250 bytes of name and ".flac" make the longest name every file system takes.
    const std::string longTitle(kTagTextSize - 1, 'a');
    struct Case {
        const char* name;
        const char* text;
        TagFields tags;
        const char* file;
        std::string made;   // "": the file keeps its own name
    };
    const Case cases[] = {
        // Every field there.
        { "track and title", "{track} - {title}", Tags("Can", "Oh Yeah", 3), "a.mp3", "03 - Oh Yeah.mp3" },
        { "text around fields", "{artist} - [{track}] {title}", Tags("Can", "Vitamin C", 12), "x.ogg",
          "Can - [12] Vitamin C.ogg" },
        // Any field empty: the name the file has.
        { "no title", "{track} - {title}", Tags("Can", "", 3), "a.mp3", "" },
        { "no track", "{track} - {title}", Tags("Can", "Oh Yeah", 0), "a.mp3", "" },
        { "no album", "{album}", Tags("Can", "Oh Yeah", 3), "a.mp3", "" },
        // The extension as the file spells it, from its last dot.
        { "extension in capitals", "{title}", Tags("Can", "Oh Yeah", 3), "A.MP3", "Oh Yeah.MP3" },
        { "two dots", "{title}", Tags("Can", "Oh Yeah", 3), "a.live.Flac", "Oh Yeah.Flac" },
        { "no extension", "{title}", Tags("Can", "Oh Yeah", 3), "track", "Oh Yeah" },
        { "a leading dot only", "{title}", Tags("Can", "Oh Yeah", 3), ".mp3", "Oh Yeah" },
        // The folder-name rule on the name before its extension.
        { "a '/' in the title", "{title}", Tags("Can", "AC/DC", 1), "a.mp3", "AC_DC.mp3" },
        { "a ':' in the title", "{track} {title}", Tags("Can", "Live: Paris", 1), "a.mp3", "01 Live_ Paris.mp3" },
        { "a device name", "{title}", Tags("Can", "CON", 1), "a.mp3", "CON_.mp3" },
        { "a device name before a dot", "{title}", Tags("Can", "nul.x", 1), "a.mp3", "nul_.x.mp3" },
        { "trailing dots", "{title}", Tags("Can", "Wait...", 1), "a.mp3", "Wait.mp3" },
        { "nothing left", "{title}", Tags("Can", "...", 1), "a.mp3", "" },
        // Cut so that its extension fits too.
        { "a title too long", "{title}", Tags("Can", longTitle.c_str(), 1), "a.flac",
          std::string(kFolderNameLimit - 5, 'a') + ".flac" },
        { "too long, ending in spaces where it is cut", "{title}",
          Tags("Can", (std::string(kFolderNameLimit - 6, 'b') + "    c").c_str(), 1), "a.flac",
          std::string(kFolderNameLimit - 6, 'b') + ".flac" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileNameTemplate name;
        ASSERT_TRUE(ParseFileNameTemplate(c.text, name));
        std::string made = "(none)";
        EXPECT_EQ(TemplateFileName(c.tags, name, false, c.file, made), !c.made.empty()) << made;
        if (!c.made.empty())
            EXPECT_EQ(made, c.made);
    }
    // {artist} is the album artist where the job asks for it.
    TagFields tags = Tags("Holger", "Oh Yeah", 3);
    std::strcpy(tags.albumArtist, "Can");
    FileNameTemplate name;
    std::string made;
    ASSERT_TRUE(ParseFileNameTemplate("{artist} - {title}", name));
    ASSERT_TRUE(TemplateFileName(tags, name, true, "a.mp3", made));
    EXPECT_EQ(made, "Can - Oh Yeah.mp3");
}

// The test's tags: a file's bytes "artist|title|track|anything".
void ReadTextTags(const char* path, TagFields& tags)
{
    tags = TagFields();
    std::vector<std::string> parts(1);
    for (char c : ReadWhole(path)) {
        if (c == '|')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    parts.resize(3);
    std::strncpy(tags.artist, parts[0].c_str(), kTagTextSize - 1);
    std::strncpy(tags.title, parts[1].c_str(), kTagTextSize - 1);
    tags.track = std::atoi(parts[2].c_str());
}

struct RenameJob {
    JobSettings settings = {};
    SortJobHooks hooks;
    FileQueue* queue = nullptr;
    std::mutex lock;   // workers report at once
    std::map<std::string, EntryOutcome> outcomes;    // by the source's file name
    std::map<std::string, std::string> destinations; // by the source's file name, below the output
};

void CopyText(char* text, const std::string& value)
{
    std::memset(text, 0, kPathTextSize);
    std::strncpy(text, value.c_str(), kPathTextSize - 1);
}

// Music takes its name from its tags and nothing else does; a name two
// files of the job would take goes to the first in the queue alone (name
// order here), the second left or numbered as for a name of its own. A dry
// run plans each of those.
TEST(FileNameTemplateJob, RenamesMusicAloneAndKeepsEveryCollisionRule)
{
    struct Case {
        const char* name;
        bool move;
        int workers;
        bool keepBoth;
        bool dryRun;
        EntryOutcome second;        // what became of the second file of one name
        const char* secondPlace;    // where it went, below the output; "" stayed
    };
    const Case cases[] = {
        { "copy, one worker", false, 1, false, false, EntryOutcome::kLeftTakenByThisJob, "" },
        { "copy, eight workers", false, 8, false, false, EntryOutcome::kLeftTakenByThisJob, "" },
        { "move, one worker", true, 1, false, false, EntryOutcome::kLeftDestinationExists, "" },
        { "move, eight workers", true, 8, false, false, EntryOutcome::kLeftDestinationExists, "" },
        { "copy keeping both", false, 8, true, false, EntryOutcome::kFiledInArtistFolder,
          "Can/03 - Oh Yeah (2).mp3" },
        { "dry run of a copy", false, 1, false, true, EntryOutcome::kLeftTakenByThisJob, "" },
        { "dry run of a move", true, 1, false, true, EntryOutcome::kLeftDestinationExists, "" },
    };
    // By source: the place each file other than the second takes.
    const std::map<std::string, std::string> placed = {
        { "a.mp3", "Can/03 - Oh Yeah.mp3" },
        { "b.MP3", "Can/05 - Mother Sky.MP3" },          // its extension as spelled
        { "c.mp3", "Can/c.mp3" },                        // no title: its own name
        { "d.flac", "Can/01 - AC_DC_ Live.flac" },       // the folder-name rule
        { "notes.txt", "Can/notes.txt" },                // not music: its own name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder input;
        TempFolder output;
        input.Write("a.mp3", "Can|Oh Yeah|3|a");
        input.Write("b.MP3", "Can|Mother Sky|5|b");
        input.Write("c.mp3", "Can||7|c");
        input.Write("d.flac", "Can|AC/DC: Live|1|d");
        input.Write("e.mp3", "Can|Oh Yeah|3|e");
        input.Write("notes.txt", "Can|Oh Yeah|3|notes");

        QueueHost host;
        RenameJob job;
        job.queue = &host.queue();
        CopyText(job.settings.inputFolder, input.Path());
        CopyText(job.settings.outputFolder, output.Path());
        job.settings.moveFiles = c.move;
        job.hooks.readTags = ReadTextTags;
        ASSERT_TRUE(ParseFileNameTemplate("{track} - {title}", job.hooks.rename));
        job.hooks.workers = c.workers;
        job.hooks.keepBoth = c.keepBoth;
        job.hooks.dryRun = c.dryRun;
        job.hooks.scanInNameOrder = true;
        job.hooks.context = &job;
        job.hooks.onEntry = [](void* context, const EntryReport& report) {
            RenameJob* job = static_cast<RenameJob*>(context);
            std::lock_guard<std::mutex> hold(job->lock);
            const std::string name = FileNameOf(report.source);
            job->outcomes[name] = report.outcome;
            std::string place = IsFiled(report.outcome) ? report.destination + std::strlen(job->settings.outputFolder)
                                                        : "";
            for (char& c : place)
                if (c == kPathSeparator)
                    c = '/';
            job->destinations[name] = place;
        };
        host.RunOnWorker([](void* context) {
            RenameJob* job = static_cast<RenameJob*>(context);
            SortFiles(job->settings, *job->queue, job->hooks);
        }, &job);

        std::map<std::string, std::string> expected = placed;
        expected["e.mp3"] = c.secondPlace;
        EXPECT_EQ(job.destinations, expected);
        EXPECT_EQ(job.outcomes["e.mp3"], c.second) << DescribeOutcome(job.outcomes["e.mp3"]);
        std::set<std::string> tree;
        for (const auto& file : expected)
            if (!file.second.empty())
                tree.insert(file.second);
        EXPECT_EQ(FilesBelow(output.Path()), c.dryRun ? std::set<std::string>() : tree);
        // The second file of one name is where it was, with its bytes.
        EXPECT_HOLDS(input.Path("e.mp3"), "Can|Oh Yeah|3|e");
        if (!c.dryRun)
            EXPECT_HOLDS(output.Path("Can/03 - Oh Yeah.mp3"), "Can|Oh Yeah|3|a");
    }
}

} // namespace
