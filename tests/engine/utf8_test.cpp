/*
 * Pins down the UTF-8 functions with tables of byte strings: one test for which texts are
 * accepted, one for the code points decoded from them. The second also encodes each code point
 * again, so decoder and encoder must agree with the table and with each other. Texts are passed as
 * C strings, which end at the first zero byte.
 */
#include "utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(IsValidUtf8, TakesWellFormedTextOnly)
{
    struct Case { const char* name; std::string text; bool valid; };
    // The accepted rows sit on the edges of the ranges: U+0080, U+0800 and U+10000 are the first
    // code points needing two, three and four bytes. The overlong rows fall just short of them: E0
    // 9F BF would give U+07FF, which fits in two bytes.
    const Case cases[] = {
        { "empty", "", true },
        { "ascii", "Miles Davis", true },
        { "two bytes", "Bj\xC3\xB6rk", true },
        { "three bytes", "\xE2\x82\xAC", true },
        { "four bytes", "\xF0\x9F\x8E\xB5", true },
        { "lowest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", true },
        { "highest code point", "\xF4\x8F\xBF\xBF", true },
        { "just below the surrogates", "\xED\x9F\xBF", true },
        { "just above the surrogates", "\xEE\x80\x80", true },
        // Not UTF-8 at all.
        { "latin-1 byte", "Bj\xF6rk", false },
        { "lone continuation byte", "\x80", false },
        { "lead byte at the end", "ab\xC3", false },
        { "cut three-byte sequence", "\xE2\x82", false },
        { "lead byte then ascii", "\xC3" "A", false },
        // Overlong forms.
        { "overlong NUL", "\xC0\x80", false },
        { "overlong slash, two bytes", "\xC0\xAF", false },
        { "overlong C1", "\xC1\xBF", false },
        { "overlong three bytes", "\xE0\x9F\xBF", false },
        { "overlong four bytes", "\xF0\x8F\xBF\xBF", false },
        // Surrogates.
        { "first high surrogate", "\xED\xA0\x80", false },
        { "last low surrogate", "\xED\xBF\xBF", false },
        { "surrogate pair as two sequences", "\xED\xA0\xBD\xED\xBE\xB5", false },
        // Beyond U+10FFFF.
        { "U+110000", "\xF4\x90\x80\x80", false },
        { "F5 lead byte", "\xF5\x80\x80\x80", false },
        { "FF byte", "\xFF", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidUtf8(c.text.c_str()), c.valid);
    }
}

TEST(DecodeUtf8, GivesTheCodePointAndItsLength)
{
    struct Case { std::string text; std::size_t length; unsigned code; };
    // For C3 B6 the lead byte gives 3 and the next 0x36, so the code is 3 * 64 + 0x36 = 0xF6.
    const Case cases[] = {
        { "A", 1, 0x41 },
        { "\xC3\xB6", 2, 0xF6 },
        { "\xE2\x82\xAC", 3, 0x20AC },
        { "\xF0\x9F\x8E\xB5", 4, 0x1F3B5 },
        { "\xF4\x8F\xBF\xBF", 4, 0x10FFFF },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned code = 0;
        EXPECT_EQ(DecodeUtf8(c.text.c_str(), code), c.length);
        EXPECT_EQ(code, c.code);
        char encoded[4];
        // EncodeUtf8's result is used as the byte count, so the buffer needs room for four bytes
        // but no terminator.
        EXPECT_EQ(std::string(encoded, EncodeUtf8(code, encoded)), c.text);
    }
    unsigned code;
    // Empty text has length 0, which no real character has; the code is not checked here.
    EXPECT_EQ(DecodeUtf8("", code), 0u);
}

} // namespace
