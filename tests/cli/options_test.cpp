// The command line of vellorin-sort as ParseOptions reads it: every option,
// combinations, bad values and "--".
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "music_files.h"
#include "options.h"

namespace {

// One command line and what must come of it. A row expects either a refusal, with `error` set and
// `check` null, or a parse, with `error` null and `check` set. The test loop picks its branch by
// `error` alone, so a row with both null would call a null function.
struct OptionCase {
    // Shown by SCOPED_TRACE when an expectation fails, so it should tell the row apart from its
    // neighbours.
    const char* name;
    // The words after the program name, which Parse puts in front. An empty list is thus a command
    // line with the program name alone.
    std::vector<std::string> arguments;
    const char* error;   // a fragment of the error, or null when it parses
    // A plain function pointer, so the lambdas in the table cannot capture anything: each sees
    // just the parsed options. It returns void, which the ASSERT macros used in some of them
    // require.
    void (*check)(const Options& options);
};

// Runs ParseOptions over a writable copy of `arguments`, as main's argv is.
bool Parse(const std::vector<std::string>& arguments, Options& options, std::string& error,
           std::vector<std::string>& storage)
{
    // The strings live in the caller's vector and not in a local one, so pointers into argv that
    // the options hold stay valid after the return, while the checks read them.
    storage = arguments;
    // This must come before the pointers are taken: inserting at the front moves the strings, and
    // may reallocate the vector, which would leave earlier pointers dangling.
    storage.insert(storage.begin(), "vellorin-sort");
    std::vector<char*> argv;
    // The loop takes references, not copies, so the pointers lead into `storage`. For an empty
    // string, as in the row "empty folder", &argument[0] is the address of its terminator, so the
    // parser gets a valid "" and not null.
    for (std::string& argument : storage)
        argv.push_back(&argument[0]);
    // C and C++ promise main that argv[argc] is null, and getopt-style parsers may rely on it.
    argv.push_back(nullptr);
    // The count comes from `storage`, not from `argv`, which is one longer for its closing null.
    // For { "in", "out" } the count is 3 and argv has 4 entries.
    return ParseOptions(static_cast<int>(storage.size()), argv.data(), options, error);
}

// Turns an option's C string into a std::string, so EXPECT_EQ compares the characters and not the
// addresses. An option that was not set gives "(null)", which fails the comparison with a readable
// message; building a std::string from a null pointer would be undefined.
std::string Text(const char* text)
{
    return text ? text : "(null)";
}

// Runs a table of command lines through Parse, one after the other. A new option or a new rule
// needs a row here and no new code: a fragment of the message for a refusal, a lambda over the
// parsed options for a success.
TEST(VellorinSortOptions, EachOptionCombinationsBadValuesAndTheEndOfOptions)
{
    const OptionCase cases[] = {
        // Folders alone: a copy with every default.
        { "folders only", { "in", "out" }, nullptr, [](const Options& o) {
            EXPECT_EQ(Text(o.input), "in");
            EXPECT_EQ(Text(o.output), "out");
            // The flags are joined with ||, so a single one that is on by default fails the row,
            // though the message does not say which one it was.
            EXPECT_FALSE(o.moveFiles || o.dryRun || o.verbose || o.quiet || o.json);
            EXPECT_FALSE(o.albumArtist || o.keepBoth || o.audioOnly);
            EXPECT_TRUE(o.tags == TagSource::kAll);
            // 0 stands for "not given". It cannot be confused with a user's choice, since the rows
            // further down have --jobs 0 refused and the range begin at 1.
            EXPECT_EQ(o.jobs, 0);
            // Compared with nullptr directly and not through Text, because here the absence of a
            // value is what is expected.
            EXPECT_EQ(o.logFile, nullptr);
            EXPECT_EQ(o.undoFile, nullptr);
        } },
        // Each option, short and long.
        { "-m", { "-m", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.moveFiles); } },
        { "--move", { "--move", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.moveFiles); } },
        { "-n", { "-n", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.dryRun); } },
        { "--dry-run", { "in", "out", "--dry-run" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.dryRun); } },
        { "-v", { "-v", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.verbose); } },
        { "--verbose", { "--verbose", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.verbose); } },
        { "-q", { "-q", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.quiet); } },
        { "--quiet", { "--quiet", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.quiet); } },
        { "--json", { "--json", "in", "out" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.json); } },
        { "-h", { "-h" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.showHelp); } },
        { "--help among folders", { "in", "--help", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.showHelp); } },
        { "-V", { "-V" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.showVersion); } },
        { "--version", { "--version" }, nullptr, [](const Options& o) { EXPECT_TRUE(o.showVersion); } },
        { "--log FILE", { "--log", "job.log", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_EQ(Text(o.logFile), "job.log"); } },
        { "--log=FILE", { "in", "out", "--log=job.log" }, nullptr,
          [](const Options& o) { EXPECT_EQ(Text(o.logFile), "job.log"); } },
        { "--undo LOG", { "--undo", "job.log" }, nullptr, [](const Options& o) {
            EXPECT_EQ(Text(o.undoFile), "job.log");
            // An undo job takes no folders, so a successful parse leaves the input null. Code that
            // uses the options has to look at undoFile before it reads the folders.
            EXPECT_EQ(o.input, nullptr);
        } },
        { "--tags=all", { "--tags=all", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.tags == TagSource::kAll); } },
        { "--tags=id3v1", { "--tags=id3v1", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.tags == TagSource::kId3v1); } },
        { "--tags id3v1", { "--tags", "id3v1", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.tags == TagSource::kId3v1); } },
        { "--album-artist", { "--album-artist", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.albumArtist); } },
        { "--keep-both", { "--keep-both", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.keepBoth); } },
        { "--audio-only", { "--audio-only", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.audioOnly); } },
        { "--jobs 1", { "--jobs", "1", "in", "out" }, nullptr, [](const Options& o) { EXPECT_EQ(o.jobs, 1); } },
        { "no --layout: one folder per artist", { "in", "out" }, nullptr, [](const Options& o) {
            // Without --layout the parser still leaves a usable layout of one level, so a caller
            // needs no special case for a missing option.
            EXPECT_EQ(o.layout.levels, 1);
            EXPECT_STREQ(o.layout.level[0], "{artist}");
            EXPECT_FALSE(o.companions);
        } },
        { "--layout of every field", { "--layout", "{genre}/{albumartist}/{year}/{album}/{artist}", "in", "out" },
          nullptr, [](const Options& o) {
            // ASSERT and not EXPECT: with a wrong count it leaves the lambda at once, and the
            // lines below do not read levels that were not filled in.
            ASSERT_EQ(o.layout.levels, 5);
            EXPECT_STREQ(o.layout.level[0], "{genre}");
            EXPECT_STREQ(o.layout.level[1], "{albumartist}");
            EXPECT_STREQ(o.layout.level[2], "{year}");
            EXPECT_STREQ(o.layout.level[3], "{album}");
            EXPECT_STREQ(o.layout.level[4], "{artist}");
        } },
        { "--layout with text around fields", { "--layout=Music/{year} - {album} [{disc}]/{track} {title}", "in", "out" },
          nullptr, [](const Options& o) {
            // Only '/' splits the text. The two slashes give three levels, and the spaces, the
            // dash and the square brackets stay in their level as they were typed.
            ASSERT_EQ(o.layout.levels, 3);
            // A level of plain text with no field is accepted in a layout, while --rename refuses
            // a name without one: files may share a folder but not a name.
            EXPECT_STREQ(o.layout.level[0], "Music");
            EXPECT_STREQ(o.layout.level[1], "{year} - {album} [{disc}]");
            EXPECT_STREQ(o.layout.level[2], "{track} {title}");
        } },
        { "--companions", { "--companions", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.companions); } },
        // A layout refused says why, and names the fields where one is unknown.
        { "--layout of an unknown field", { "--layout={titel}", "in", "out" },
          "option '--layout': no field {titel} (the fields: {artist} {albumartist}", nullptr },
        { "--layout of an unknown field in text", { "--layout=by {Artist}", "in", "out" },
          "option '--layout': no field {Artist}", nullptr },
        { "--layout of an empty field", { "--layout={}", "in", "out" }, "no field {}", nullptr },
        { "--layout with an open brace", { "--layout={artist", "in", "out" },
          "option '--layout': a '{' without its '}' in '{artist'", nullptr },
        { "--layout with a brace in a field", { "--layout={al{bum}", "in", "out" },
          "a '{' without its '}'", nullptr },
        { "--layout with a closing brace", { "--layout=artist}", "in", "out" },
          "option '--layout': a '}' without its '{'", nullptr },
        { "--layout with an empty level", { "--layout={artist}//{album}", "in", "out" },
          "option '--layout': an empty level", nullptr },
        { "--layout ending in a slash", { "--layout={artist}/", "in", "out" }, "an empty level", nullptr },
        { "--layout empty", { "--layout=", "in", "out" }, "an empty level", nullptr },
        { "--layout of nine levels", { "--layout={year}/{year}/{year}/{year}/{year}/{year}/{year}/{year}/{year}",
                                       "in", "out" }, "option '--layout': more than 8 levels", nullptr },
        { "--layout of a long level", { "--layout=" + std::string(128, 'a'), "in", "out" },
          "a level longer than 127 bytes", nullptr },
        // A name from the tags: one level of the layout's language, with a field.
        { "no --rename: files keep their names", { "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_STREQ(o.rename.text, ""); } },
        { "--rename", { "--rename", "{track} - {title}", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_STREQ(o.rename.text, "{track} - {title}"); } },
        { "--rename= of every field", { "--rename={artist}{albumartist}{album}{year}{genre}{disc}{track}{title}",
                                        "in", "out" }, nullptr, [](const Options& o) {
            // Fields may follow each other with nothing between them, and the text is kept as
            // typed; nothing is filled in while parsing.
            EXPECT_STREQ(o.rename.text, "{artist}{albumartist}{album}{year}{genre}{disc}{track}{title}");
        } },
        { "--rename of an unknown field", { "--rename={track} {titel}", "in", "out" },
          "option '--rename': no field {titel} (the fields: {artist} {albumartist}", nullptr },
        { "--rename with an open brace", { "--rename={title", "in", "out" },
          "option '--rename': a '{' without its '}' in '{title'", nullptr },
        { "--rename with a closing brace", { "--rename=title}", "in", "out" },
          "option '--rename': a '}' without its '{'", nullptr },
        { "--rename with a '/'", { "--rename={artist}/{title}", "in", "out" },
          "option '--rename': a '/' (a file name is one level) in '{artist}/{title}'", nullptr },
        { "--rename without a field", { "--rename=track", "in", "out" },
          "option '--rename': no field (every file would take that one name)", nullptr },
        { "--rename empty", { "--rename=", "in", "out" }, "option '--rename': an empty name", nullptr },
        { "--rename without its value", { "in", "out", "--rename" }, "option '--rename' needs a value", nullptr },
        { "--undo with --rename", { "--undo", "l", "--rename={title}" },
          "option '--rename' cannot be used with '--undo'", nullptr },
        { "--companions with --audio-only", { "--companions", "--audio-only", "in", "out" },
          "'--companions' and '--audio-only' cannot be used together", nullptr },
        { "--undo with --layout", { "--undo", "l", "--layout={album}" },
          "option '--layout' cannot be used with '--undo'", nullptr },
        { "--jobs=64", { "--jobs=64", "in", "out" }, nullptr, [](const Options& o) { EXPECT_EQ(o.jobs, 64); } },
        // Combinations.
        { "short options in one word", { "-mnv", "in", "out" }, nullptr, [](const Options& o) {
            // "-mnv" must be read as -m -n -v. The row "-mxn" is its counterpart, where one
            // unknown letter refuses the whole group.
            EXPECT_TRUE(o.moveFiles && o.dryRun && o.verbose);
        } },
        { "everything of a sort job", { "-m", "--keep-both", "--audio-only", "--album-artist",
                                        "--tags=id3v1", "--jobs", "4", "--json", "--log", "l",
                                        "in", "out" }, nullptr, [](const Options& o) {
            EXPECT_TRUE(o.moveFiles && o.keepBoth && o.audioOnly && o.albumArtist && o.json);
            EXPECT_TRUE(o.tags == TagSource::kId3v1);
            // The value stands in its own word between other options, so this also shows that "4"
            // is not taken for a folder.
            EXPECT_EQ(o.jobs, 4);
            EXPECT_EQ(Text(o.logFile), "l");
        } },
        { "undo with its options", { "--undo", "job.log", "-n", "-v", "--log", "undo.log" }, nullptr,
          [](const Options& o) {
            // -n, -v and --log go with --undo; options that only shape a sort, such as --move,
            // --jobs and --layout, are refused with it in rows below.
            EXPECT_TRUE(o.dryRun && o.verbose);
            EXPECT_EQ(Text(o.logFile), "undo.log");
        } },
        { "a unique abbreviation", { "--dry", "in", "out" }, nullptr,
          [](const Options& o) { EXPECT_TRUE(o.dryRun); } },
        // "--" ends the options: what follows is a folder, even with a dash.
        { "-- before folders", { "--", "-m", "--json" }, nullptr, [](const Options& o) {
            // Both words are spelled like real options, so a parser that ignored the "--" would
            // set these flags and then miss its folders.
            EXPECT_FALSE(o.moveFiles || o.json);
            EXPECT_EQ(Text(o.input), "-m");
            EXPECT_EQ(Text(o.output), "--json");
        } },
        { "-- after options", { "-m", "--", "in", "-out" }, nullptr, [](const Options& o) {
            // The "--" ends the options only for what follows it: the -m before it still counts,
            // and "-out" after it is a folder.
            EXPECT_TRUE(o.moveFiles);
            EXPECT_EQ(Text(o.output), "-out");
        } },
        { "a lone dash is a folder", { "-", "out" }, nullptr,
          [](const Options& o) { EXPECT_EQ(Text(o.input), "-"); } },
        // Unknown options and bad values name the option.
        { "unknown long option", { "--fast", "in", "out" }, "unknown option '--fast'", nullptr },
        { "unknown long option with a value", { "--fast=1", "in", "out" }, "unknown option '--fast'", nullptr },
        { "unknown short option", { "-x", "in", "out" }, "unknown option '-x'", nullptr },
        { "unknown short option in a group", { "-mxn", "in", "out" }, "unknown option '-x'", nullptr },
        { "ambiguous abbreviation", { "--a", "in", "out" }, "unknown option '--a'", nullptr },
        { "value for a flag", { "--move=yes", "in", "out" }, "option '--move' takes no value", nullptr },
        { "--log without a file", { "in", "out", "--log" }, "option '--log' needs a value", nullptr },
        { "--undo without a file", { "--undo" }, "option '--undo' needs a value", nullptr },
        { "--tags of another kind", { "--tags=id3v2", "in", "out" }, "option '--tags' takes 'all' or 'id3v1'", nullptr },
        { "--tags empty", { "--tags=", "in", "out" }, "option '--tags'", nullptr },
        { "--jobs 0", { "--jobs", "0", "in", "out" }, "option '--jobs' takes a number from 1 to 64", nullptr },
        { "--jobs 65", { "--jobs=65", "in", "out" }, "option '--jobs'", nullptr },
        { "--jobs negative", { "--jobs=-2", "in", "out" }, "option '--jobs'", nullptr },
        { "--jobs not a number", { "--jobs=4x", "in", "out" }, "option '--jobs'", nullptr },
        { "--jobs huge", { "--jobs=99999999999999999999", "in", "out" }, "option '--jobs'", nullptr },
        // Options that exclude each other.
        { "--json with -v", { "--json", "-v", "in", "out" }, "option '--json' cannot be used with '--verbose'", nullptr },
        { "--json with -q", { "-q", "--json", "in", "out" }, "option '--json' cannot be used with '--quiet'", nullptr },
        { "-v with -q", { "-vq", "in", "out" }, "'--verbose' and '--quiet'", nullptr },
        { "--undo with --move", { "--undo", "l", "-m" }, "option '--move' cannot be used with '--undo'", nullptr },
        { "--undo with --jobs", { "--undo", "l", "--jobs=2" }, "option '--jobs' cannot be used with '--undo'", nullptr },
        { "--undo with folders", { "--undo", "l", "in", "out" }, "'--undo' takes no folders", nullptr },
        // Folders.
        { "no folders", {}, "the input and output folders are missing", nullptr },
        { "one folder", { "in" }, "the output folder is missing", nullptr },
        { "three folders", { "in", "out", "more" }, "one folder too many: 'more'", nullptr },
        { "empty folder", { "in", "" }, "a folder argument is empty", nullptr },
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each row starts from the defaults and no flag or message of
        // an earlier row can make a later one pass.
        Options options;
        std::string error;
        // Must outlive the call to c.check below, since the options may point into these strings.
        std::vector<std::string> storage;
        bool parsed = Parse(c.arguments, options, error, storage);
        if (c.error) {
            EXPECT_FALSE(parsed);
            // A row holds just a part of the message, so wording around it may change freely. The
            // full message is printed when the part is not found.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A refusal has to fit on one line, whatever the argument was, so the message may not
            // end in a newline either.
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
        } else {
            // A failed ASSERT ends the whole test, so the rows after this one do not run, whereas
            // a failed EXPECT in a check lets the loop go on.
            ASSERT_TRUE(parsed) << error;
            c.check(options);
        }
    }
}

// Every option the parser takes is in the help text, so it cannot fall
// behind.
TEST(VellorinSortOptions, HelpNamesEveryOption)
{
    // Each text is looked up as one piece, so the short and the long form must stand side by side
    // in the help, with a comma and one space between them, and a value's placeholder must follow
    // its option.
    const char* names[] = { "-m, --move", "-n, --dry-run", "-v, --verbose", "-q, --quiet",
                            "--json", "--log FILE", "--undo LOG", "--tags=WHICH", "--album-artist",
                            "--keep-both", "--audio-only", "--jobs N", "-h, --help", "-V, --version" };
    std::string help = UsageText();
    for (const char* name : names)
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

} // namespace

namespace {

// What --audio-only takes is listed in --help and in the manual, every
// extension, so none is left out without a word.
TEST(VellorinSortOptions, TheHelpAndTheManualListEveryMusicExtension)
{
    std::string help = UsageText();
    std::ifstream page(VELLORIN_MANUAL_SOURCE);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function named `manual` instead of a string.
    std::string manual((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty string. Stopping here gives one clear failure
    // instead of one for each extension.
    ASSERT_FALSE(manual.empty());
    for (std::size_t i = 0; i < kMusicExtensionCount; ++i) {
        std::string extension = kMusicExtensions[i];
        SCOPED_TRACE(extension);
        // The space before and the comma or line end after make this a match of a whole word: "
        // ape," is found, but "tape," does not count. An extension in the help must therefore be
        // followed directly by one of the two.
        EXPECT_TRUE(help.find(" " + extension + ",") != std::string::npos
                    || help.find(" " + extension + "\n") != std::string::npos);
        // In the manual's source the .BR macro sets its arguments in bold and roman by turns. The
        // space after the extension means another argument must follow, such as the comma of the
        // list.
        EXPECT_NE(manual.find(".BR " + extension + " "), std::string::npos);
    }
    // The loop above goes by the table, so it would still pass if an entry were dropped from it.
    // These extensions are spelled out here so that such a loss is noticed.
    for (const char* added : { "dsf", "dff", "tta", "spx", "tak", "wv", "mpc", "ape", "opus", "m4b" })
        EXPECT_TRUE(IsMusicFile((std::string("x.") + added).c_str())) << added;
    // The case of the extension does not matter.
    EXPECT_TRUE(IsMusicFile("Track.DSF"));
    EXPECT_FALSE(IsMusicFile("cover.jpg"));
    // A bare name that equals an extension is not a music file: there has to be a dot before it.
    EXPECT_FALSE(IsMusicFile("dsf"));
}

// Every field of the layout's table is in --help, in the manual (as a
// tagged term) and in the bash completion's list, so none is left out of
// one of them without a word.
TEST(VellorinSortOptions, TheHelpTheManualAndTheCompletionNameEveryLayoutField)
{
    // Reads a whole file into a string. A file that cannot be opened gives an empty string and no
    // error, so the callers' ASSERT_FALSE on empty() has to come before any search.
    auto fileText = [](const char* path) {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const std::string help = UsageText();
    const std::string manual = fileText(VELLORIN_MANUAL_SOURCE);
    const std::string completion = fileText(VELLORIN_COMPLETION_SOURCE);
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(completion.empty());
    const std::size_t fieldList = completion.find("fields=\"");
    // Has to stop the test: with npos as its start, the substr below would throw
    // std::out_of_range.
    ASSERT_NE(fieldList, std::string::npos);
    // Cuts out the quoted list, so a field named elsewhere in the script does not count. The 8 is
    // the length of fields=" and starts the search behind the opening quote; otherwise that quote
    // would be found as the closing one. With the match at 100 and a closing quote at 128, the
    // piece is 28 characters long and ends just before that quote.
    const std::string completed = completion.substr(fieldList, completion.find('"', fieldList + 8) - fieldList);
    for (std::size_t i = 0; i < kLayoutFieldCount; ++i) {
        const std::string name = kLayoutFields[i].name;
        SCOPED_TRACE(name);
        // Spaces on both sides keep a longer word that contains the name from counting.
        EXPECT_NE(help.find(" " + name + " "), std::string::npos);
        // The name must be alone on its .B line: the newline keeps a longer term that begins with
        // the same letters from passing for it.
        EXPECT_NE(manual.find(".B " + name + "\n"), std::string::npos);
        EXPECT_NE(completed.find(name), std::string::npos);
    }
}

} // namespace
