/*
 * Builds JSON objects field by field through the nlohmann library and reads flat ones back, with
 * malformed input reported by return values and not by exceptions. Text is made valid UTF-8 before
 * it is stored, and a path that this would alter also gets a base64 copy, which PathField prefers
 * when reading. A reader calls ParseFlatObject first and then the field readers, which check the
 * kind of a value before they convert it.
 */
#include "json_text.h"

#include <cmath>

#include "utf8.h"

namespace {

const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char digit)
{
    // The bound of 64 keeps the array's closing zero byte out of the search. '=' is not a digit
    // either and gives -1, so padding in the wrong place fails the decoding.
    for (int i = 0; i < 64; ++i) {
        if (kBase64Digits[i] == digit)
            return i;
    }
    return -1;
}

// The length of the well-formed UTF-8 sequence at `at`; a zero byte, which
// a JSON string may hold, counts as one.
std::size_t SequenceAt(const std::string& text, std::size_t at)
{
    if (text[at] == '\0')
        return 1;
    unsigned code = 0;
    return DecodeUtf8(text.c_str() + at, code);
}

// `text` with each byte that is not part of well-formed UTF-8 as U+FFFD, so
// the library always gets valid UTF-8 to write.
std::string Readable(const std::string& text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = SequenceAt(text, at);
        // Only one byte is skipped, so a valid character right after a bad byte survives: 'A',
        // 0xFF, 'B' becomes 'A', U+FFFD, 'B'.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

const nlohmann::json* Find(const FlatObject& object, const std::string& key)
{
    auto found = object.find(key);
    // The pointer leads into `object`, so it must not be used after the object is changed or gone.
    return found == object.end() ? nullptr : &*found;
}

} // namespace

bool IsStrictUtf8(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = SequenceAt(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = 0;
        // A short last group is filled up with zero bits; `count` bytes give `count` + 1 digits
        // and '=' for the rest. The single byte 0x4D makes the group 0x4D0000, whose first two
        // digits are 19 and 16, so the result is "TQ==".
        std::size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0);
        for (std::size_t i = 0; i < 4; ++i)
            out += i <= count ? kBase64Digits[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    // Cleared before the digits are checked: after a bad digit `bytes` holds whatever was decoded
    // up to there, so it counts only when the result is true.
    bytes.clear();
    std::uint32_t group = 0;
    for (std::size_t at = 0; at < text.size() - padding; ++at) {
        int value = Base64Value(text[at]);
        if (value < 0)
            return false;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (at % 4 == 3) {
            for (int shift = 16; shift >= 0; shift -= 8)
                bytes += static_cast<char>((group >> shift) & 0xFF);
            group = 0;
        }
    }
    // The last group: three digits hold two bytes, two digits one.
    group <<= 6 * padding;
    // "TQ==" has padding 2 and the digits 19 and 16, which make 0x4D0; the shift by 12 turns that
    // into 0x4D0000, and the loop takes the one byte 0x4D. Without padding the loop above has
    // written everything and this one does not run.
    for (std::size_t i = 0; padding > 0 && i < 3 - padding; ++i)
        bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
    return true;
}

std::string JsonString(const std::string& text)
{
    // dump() throws on invalid UTF-8 by default, so the text has to pass through Readable first.
    return nlohmann::json(Readable(text)).dump();
}

JsonObject& JsonObject::Text(const char* key, const std::string& value)
{
    object_[key] = Readable(value);
    return *this;
}

JsonObject& JsonObject::Path(const char* key, const std::string& path)
{
    Text(key, path);
    // The check looks at the original bytes, not at the text just stored, which is valid by now. A
    // missing base64 field therefore tells a reader that the plain text is exact.
    if (!IsStrictUtf8(path))
        Text((std::string(key) + "_base64").c_str(), Base64Encode(path));
    return *this;
}

JsonObject& JsonObject::Number(const char* key, std::int64_t value)
{
    object_[key] = value;
    return *this;
}

JsonObject& JsonObject::Unsigned(const char* key, std::uint64_t value)
{
    object_[key] = value;
    return *this;
}

// Rounds to three decimals: 1.23456 becomes 1234.56, then 1235, then 1.235.
JsonObject& JsonObject::Seconds(const char* key, double value)
{
    // Milliseconds are all a job's time says.
    object_[key] = std::round(value * 1000) / 1000;
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value)
{
    object_[key] = value;
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json)
{
    // With exceptions off, text that does not parse yields a discarded value and no throw. Parsing
    // as ordered_json keeps the inner fields in their written order.
    object_[key] = nlohmann::ordered_json::parse(json, nullptr, false);
    return *this;
}

std::string JsonObject::Close() const
{
    // An indent of -1 gives the compact form without line breaks, and a line break inside a string
    // is escaped. Keys are stored without passing through Readable; the replace handler keeps an
    // invalid byte in one from throwing.
    return object_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParseFlatObject(const std::string& line, FlatObject& object)
{
    // Without exceptions: a text that is not JSON comes back discarded.
    object = nlohmann::json::parse(line, nullptr, false);
    // A discarded parse is not an object either, so it fails here too. Each failure leaves an
    // empty object, in which the field readers find nothing.
    if (!object.is_object()) {
        object = nlohmann::json::object();
        return false;
    }
    for (const auto& field : object.items()) {
        if (field.value().is_structured()) {
            object = nlohmann::json::object();
            return false;
        }
    }
    return true;
}

bool StringField(const FlatObject& object, const std::string& key, std::string& value)
{
    const nlohmann::json* field = Find(object, key);
    if (!field || !field->is_string())
        return false;
    value = field->get_ref<const std::string&>();
    return true;
}

bool PathField(const FlatObject& object, const std::string& key, std::string& path)
{
    std::string encoded;
    // Once a base64 field is present as a string, its decoding alone decides. Falling back to the
    // plain text after a failure could name a different file, since that text may hold U+FFFD in
    // place of the real bytes.
    if (StringField(object, key + "_base64", encoded))
        return Base64Decode(encoded, path);
    return StringField(object, key, path);
}

bool UnsignedField(const FlatObject& object, const std::string& key, std::uint64_t& value)
{
    const nlohmann::json* field = Find(object, key);
    // The library keeps signed and unsigned integers apart, so a signed value is taken when it is
    // not negative. -5 is refused, and so is 5.0, which is a floating-point number.
    if (!field || !(field->is_number_unsigned()
                    || (field->is_number_integer() && field->get<std::int64_t>() >= 0)))
        return false;
    value = field->get<std::uint64_t>();
    return true;
}

bool NumberField(const FlatObject& object, const std::string& key, std::int64_t& value)
{
    const nlohmann::json* field = Find(object, key);
    // is_number_integer() is true for unsigned values too, so those above INT64_MAX are refused
    // before the conversion could wrap them: 9223372036854775808 fails, one less passes.
    if (!field || !field->is_number_integer()
        || (field->is_number_unsigned() && field->get<std::uint64_t>() > INT64_MAX))
        return false;
    value = field->get<std::int64_t>();
    return true;
}

bool BoolField(const FlatObject& object, const std::string& key, bool& value)
{
    const nlohmann::json* field = Find(object, key);
    if (!field || !field->is_boolean())
        return false;
    value = field->get<bool>();
    return true;
}
