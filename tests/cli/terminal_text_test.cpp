// Names in vellorin-sort's text output: a name that holds escape sequences,
// line feeds or bytes that are not UTF-8 is printed escaped, so it can
// neither act on the terminal nor forge a line; --json keeps it exact.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sort_process.h"
#include "terminal_text.h"
#include "test_support.h"

namespace {

TEST(TerminalText, EscapesWhatATerminalWouldActOnAndKeepsTheRest)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        { "Plain name.mp3", "Plain name.mp3" },
        { "Beyonc\xC3\xA9 \xE5\xA4\x9C \xF0\x9F\x8E\xB5.mp3", "Beyonc\xC3\xA9 \xE5\xA4\x9C \xF0\x9F\x8E\xB5.mp3" },
        { "title\033]0;owned\a.mp3", "title\\033]0;owned\\a.mp3" },          // retitles the terminal
        { "\033[2J\033[H.mp3", "\\033[2J\\033[H.mp3" },                       // clears the screen
        { "one\ntwo\rthree\tfour\bfive\vsix\fseven", "one\\ntwo\\rthree\\tfour\\bfive\\vsix\\fseven" },
        { std::string("nul\0x", 5), "nul\\000x" },
        { "\x01\x1F\x7F", "\\001\\037\\177" },
        { "back\\033slash", "back\\\\033slash" },                             // never read as an escape
        { "latin\xE9.mp3", "latin\\xe9.mp3" },                                // Windows-1252, not UTF-8
        { "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE5\xA4", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xe5\\xa4" },
        { "csi\xC2\x9B" "2J", "csi\\u009b2J" },                               // the one-byte CSI of C1
        { "abc\xE2\x80\xAEpm3.exe", "abc\\u202epm3.exe" },                    // shows as "abcexe.3mp"
        { "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", "\\u2066x\\u2069\\u200f" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalText(c.text), c.shown);
}

bool Holds(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

// No byte that starts a terminal control: escape, bell, the other C0
// controls but the line feeds the program writes itself, and C1's CSI.
void ExpectNoControls(const std::string& output, const char* what)
{
    for (char byte : output) {
        unsigned char value = static_cast<unsigned char>(byte);
        EXPECT_FALSE((value < 0x20 && value != '\n') || value == 0x7F) << what << ": " << output;
    }
    EXPECT_FALSE(Holds(output, "\xC2\x9B")) << what;
    EXPECT_FALSE(Holds(output, "\nforged")) << what << ": a name began a line";
}

TEST(TerminalOutput, SummaryVerboseDryRunAndUndoPrintNamesEscapedJsonExactly)
{
    TempFolder folder;
    const std::string hostile = "a\033]0;owned\a\033[2J\nforged line \xE9\xC2\x9B.mp3";
    const std::string shown = "a\\033]0;owned\\a\\033[2J\\nforged line \\xe9\\u009b.mp3";
    folder.Write("in/" + hostile, "untagged");
    folder.Write("in/Artist \xE2\x80\xAE/b.mp3", "untagged too");
    // The same name already in the output: a move leaves the file, so the
    // summary lists it.
    folder.Write("out/" + hostile, "there before");
    const std::string in = folder.Path("in"), out = folder.Path("out");

    ProgramOutput dry = RunSort({ "-m", "-n", in, out }, folder.Path());
    ExpectNoControls(dry.out, "dry run");
    EXPECT_TRUE(Holds(dry.out, shown + " stays (destination already exists)")) << dry.out;

    ProgramOutput moved = RunSort({ "-m", "-v", "--log", folder.Path("job.log"), in, out },
                                  folder.Path());
    EXPECT_EQ(moved.exitCode, 1) << moved.err;
    ExpectNoControls(moved.out, "summary and -v");
    EXPECT_TRUE(Holds(moved.out, "  " + in + "/" + shown + ": destination already exists"))
        << moved.out;
    EXPECT_TRUE(Holds(moved.out, "Artist \\u202e/b.mp3 -> ")) << moved.out;

    ProgramOutput undo = RunSort({ "--undo", folder.Path("job.log"), "-n" }, folder.Path());
    ExpectNoControls(undo.out, "undo");
    EXPECT_TRUE(Holds(undo.out, " -> " + in + "/Artist \\u202e/b.mp3")) << undo.out;

    // --json carries the name exactly, in JSON's own escapes, not the
    // terminal's.
    ProgramOutput json = RunSort({ "-n", "--json", in, out }, folder.Path());
    EXPECT_TRUE(Holds(json.out, "a\\u001b]0;owned\\u0007\\u001b[2J")) << json.out;
    EXPECT_FALSE(Holds(json.out, "\\\\033")) << json.out;
}

} // namespace
