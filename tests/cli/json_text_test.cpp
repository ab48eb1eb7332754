// The JSON pieces of the log: strict UTF-8, base64, strings written and the
// flat objects read back.
#include <string>

#include <gtest/gtest.h>

#include "json_text.h"

namespace {

// Each row pins one boundary of the encoding. F4 8F BF BF is U+10FFFF, the last code point, and F4
// 90 80 80 would be U+110000. C0 AF and E0 80 AF both spell 2F, the slash, in more bytes than it
// needs, and ED A0 80 would be the surrogate U+D800.
TEST(JsonText, StrictUtf8)
{
    const struct { const char* name; std::string text; bool valid; } cases[] = {
        { "empty", "", true },
        { "ASCII", "plain/path.mp3", true },
        { "two, three and four bytes", "\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x8E\xB5", true },
        { "highest code point", "\xF4\x8F\xBF\xBF", true },
        { "Latin-1 byte", "caf\xE9", false },
        { "lone continuation", "\x80", false },
        { "cut short", "\xE6\x9D", false },
        { "overlong slash", "\xC0\xAF", false },
        { "overlong three bytes", "\xE0\x80\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "five-byte lead", "\xF8\x88\x80\x80\x80", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsStrictUtf8(c.text), c.valid);
    }
}

TEST(JsonText, Base64RoundTripAndBadText)
{
    // The last row gives its length because a plain literal would end at the NUL byte. Its bits
    // 000000 001111 111111 111110 are the values 0, 15, 63 and 62, hence "AP/+", which covers the
    // last two characters of the alphabet.
    const struct { std::string bytes; const char* text; } cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "/in/caf\xE9.mp3", "L2luL2NhZukubXAz" },
        { std::string("\0\xFF\xFE", 3), "AP/+" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        std::string back;
        ASSERT_TRUE(Base64Decode(c.text, back));
        EXPECT_EQ(back, c.bytes);
    }
    // Padding is required and may stand only at the end. "Z===" carries 6 bits, too few for a
    // byte, and "Zm9v!A==" has a valid length, so only the '!' can make it fail.
    for (const char* bad : { "Zg", "Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zg=" }) {
        std::string back;
        EXPECT_FALSE(Base64Decode(bad, back)) << bad;
    }
}

TEST(JsonText, PathsComeBackByteForByte)
{
    const std::string paths[] = {
        "/music/plain.mp3",
        "/music/\"quoted\" \\ back\\slash.mp3",
        "/music/line\nend\ttab\x01.mp3",
        "/music/\xE6\x9D\xB1\xE4\xBA\xAC.mp3",
        "/music/caf\xE9/\xFF\xFE.ogg",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string line = JsonObject().Path("source", path).Number("n", 7).Close();
        EXPECT_TRUE(IsStrictUtf8(line)) << "a log line is UTF-8 whatever the path";
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
        FlatObject record;
        ASSERT_TRUE(ParseFlatObject(line, record)) << line;
        std::string back;
        ASSERT_TRUE(PathField(record, "source", back));
        EXPECT_EQ(back, path);
        // The extra base64 field appears only for a path that is not UTF-8, here the one with E9,
        // FF and FE. PathField is asked for "source" in both cases and returns the exact bytes.
        EXPECT_EQ(record.count("source_base64"), IsStrictUtf8(path) ? 0u : 1u);
    }
}

TEST(JsonText, FlatObjectsAndWhatIsNotOne)
{
    FlatObject record;
    ASSERT_TRUE(ParseFlatObject(
        R"( {"a":"x\"y\\z\/\u00e9\ud83c\udfb5", "n":-12, "u":18446744073709551615,)"
        R"( "t":true, "f":false, "z":null, "r":0.125} )", record));
    std::string text;
    ASSERT_TRUE(StringField(record, "a", text));
    EXPECT_EQ(text, "x\"y\\z/\xC3\xA9\xF0\x9F\x8E\xB5");
    std::int64_t number = 0;
    ASSERT_TRUE(NumberField(record, "n", number));
    EXPECT_EQ(number, -12);
    std::uint64_t big = 0;
    ASSERT_TRUE(UnsignedField(record, "u", big));
    // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly, so
    // the digits must reach UnsignedField without passing through either.
    EXPECT_EQ(big, 18446744073709551615u);
    bool flag = false;
    ASSERT_TRUE(BoolField(record, "t", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(StringField(record, "n", text)) << "a number is not a string";
    EXPECT_FALSE(UnsignedField(record, "n", big)) << "a negative number is not unsigned";
    EXPECT_TRUE(ParseFlatObject("{}", record));

    for (const char* bad : { "", "{", "{\"a\":1", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":[1]}",
                             "{\"a\":{\"b\":1}}", "{\"a\":1} x", "{\"a\":\"\\ud800\"}",
                             "{\"a\":\"\\q\"}", "{\"a\":\"tab\there\"}", "{\"a\":tru}",
                             "{\"a\":+1}", "{\"a\":\"open}" })
        EXPECT_FALSE(ParseFlatObject(bad, record)) << bad;
}

} // namespace
