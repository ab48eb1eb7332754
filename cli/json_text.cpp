#include "json_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The length of the UTF-8 sequence at `at` (its code point in `point`), or 0
// when it is not a valid, shortest-form sequence of a scalar value.
std::size_t Utf8Sequence(const std::string& text, std::size_t at, std::uint32_t& point)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                       : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (next & 0x3F);
    }
    const std::uint32_t shortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, std::uint32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

int Base64Value(char digit)
{
    for (int i = 0; i < 64; ++i) {
        if (kBase64Digits[i] == digit)
            return i;
    }
    return -1;
}

// A reader over one line of JSON text.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    void SkipSpace()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t'
                                      || text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    bool Take(char expected)
    {
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != expected)
            return false;
        ++at_;
        return true;
    }
    bool AtEnd()
    {
        SkipSpace();
        return at_ == text_.size();
    }
    bool String(std::string& value);
    bool Scalar(JsonField& field);

private:
    bool Hex4(std::uint32_t& value);
    bool Escape(std::string& value);

    const std::string& text_;
    std::size_t at_ = 0;
};

bool Reader::Hex4(std::uint32_t& value)
{
    if (at_ + 4 > text_.size())
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        char digit = text_[at_++];
        int nibble = digit >= '0' && digit <= '9' ? digit - '0'
                   : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                   : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10 : -1;
        if (nibble < 0)
            return false;
        value = value * 16 + static_cast<std::uint32_t>(nibble);
    }
    return true;
}

// After the backslash of an escape.
bool Reader::Escape(std::string& value)
{
    if (at_ >= text_.size())
        return false;
    char kind = text_[at_++];
    const char* plain = "\"\\/bfnrt";
    const char* meant = "\"\\/\b\f\n\r\t";
    for (int i = 0; plain[i]; ++i) {
        if (kind == plain[i]) {
            value += meant[i];
            return true;
        }
    }
    std::uint32_t point = 0;
    if (kind != 'u' || !Hex4(point))
        return false;
    if (point >= 0xD800 && point <= 0xDBFF) {
        std::uint32_t low = 0;
        if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
            return false;
        at_ += 2;
        if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
    } else if (point >= 0xDC00 && point <= 0xDFFF) {
        return false;
    }
    AppendUtf8(value, point);
    return true;
}

bool Reader::String(std::string& value)
{
    if (!Take('"'))
        return false;
    value.clear();
    while (at_ < text_.size()) {
        char c = text_[at_++];
        if (c == '"')
            return true;
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c != '\\')
            value += c;
        else if (!Escape(value))
            return false;
    }
    return false;
}

bool Reader::Scalar(JsonField& field)
{
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == '"') {
        field.isString = true;
        return String(field.text);
    }
    std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ')
        ++at_;
    field.isString = false;
    field.text = text_.substr(start, at_ - start);
    if (field.text == "true" || field.text == "false" || field.text == "null")
        return true;
    // A number: what strtod takes whole, without a leading '+'.
    if (field.text.empty() || field.text[0] == '+')
        return false;
    char* end = nullptr;
    std::strtod(field.text.c_str(), &end);
    return *end == '\0';
}

} // namespace

bool IsStrictUtf8(const std::string& text)
{
    std::uint32_t point = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = Utf8Sequence(text, at, point);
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
    for (std::size_t i = 0; padding > 0 && i < 3 - padding; ++i)
        bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
    return true;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    std::uint32_t point = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = Utf8Sequence(text, at, point);
        if (length == 0) {
            out += "\xEF\xBF\xBD";   // U+FFFD for a byte that is not UTF-8
            ++at;
            continue;
        }
        if (point == '"' || point == '\\') {
            out += '\\';
            out += static_cast<char>(point);
        } else if (point < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

void JsonObject::Key(const char* key)
{
    if (text_.size() > 1)
        text_ += ',';
    text_ += JsonString(key) + ':';
}

JsonObject& JsonObject::Text(const char* key, const std::string& value)
{
    Key(key);
    text_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Path(const char* key, const std::string& path)
{
    Text(key, path);
    if (!IsStrictUtf8(path))
        Text((std::string(key) + "_base64").c_str(), Base64Encode(path));
    return *this;
}

JsonObject& JsonObject::Number(const char* key, std::int64_t value)
{
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Unsigned(const char* key, std::uint64_t value)
{
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Seconds(const char* key, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    Key(key);
    text_ += text;
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value)
{
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json)
{
    Key(key);
    text_ += json;
    return *this;
}

bool ParseFlatObject(const std::string& line, FlatObject& object)
{
    object.clear();
    Reader reader(line);
    if (!reader.Take('{'))
        return false;
    if (!reader.Take('}')) {
        do {
            std::string key;
            JsonField field;
            if (!reader.String(key) || !reader.Take(':') || !reader.Scalar(field))
                return false;
            object[key] = field;
        } while (reader.Take(','));
        if (!reader.Take('}'))
            return false;
    }
    return reader.AtEnd();
}

bool StringField(const FlatObject& object, const std::string& key, std::string& value)
{
    auto found = object.find(key);
    if (found == object.end() || !found->second.isString)
        return false;
    value = found->second.text;
    return true;
}

bool PathField(const FlatObject& object, const std::string& key, std::string& path)
{
    std::string encoded;
    if (StringField(object, key + "_base64", encoded))
        return Base64Decode(encoded, path);
    return StringField(object, key, path);
}

bool UnsignedField(const FlatObject& object, const std::string& key, std::uint64_t& value)
{
    auto found = object.find(key);
    if (found == object.end() || found->second.isString || found->second.text.empty()
        || found->second.text[0] < '0' || found->second.text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(found->second.text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool NumberField(const FlatObject& object, const std::string& key, std::int64_t& value)
{
    auto found = object.find(key);
    if (found == object.end() || found->second.isString || found->second.text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(found->second.text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool BoolField(const FlatObject& object, const std::string& key, bool& value)
{
    auto found = object.find(key);
    if (found == object.end() || found->second.isString
        || (found->second.text != "true" && found->second.text != "false"))
        return false;
    value = found->second.text == "true";
    return true;
}
