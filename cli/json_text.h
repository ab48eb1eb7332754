// JSON text for the log and the --json summary, written and read with the
// nlohmann JSON library (without exceptions): objects built a field at a
// time, paths that come back byte for byte, and a reader for the flat
// objects the log is made of.
//
// A path that is valid UTF-8 is written as a plain JSON string. One that is
// not is written twice: under its own key with each invalid byte shown as
// U+FFFD (for people), and under KEY_base64 as the exact bytes in base64
// (RFC 4648, with padding), which a reader takes in preference.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// True when `text` is UTF-8 without overlong forms, surrogates or code
// points above U+10FFFF (the engine's check, utf8.h; a zero byte counts).
bool IsStrictUtf8(const std::string& text);

std::string Base64Encode(const std::string& bytes);
// False when `text` is not base64 with padding.
bool Base64Decode(const std::string& text, std::string& bytes);

// One JSON object, written field by field in the order given.
class JsonObject {
public:
    JsonObject& Text(const char* key, const std::string& value);
    JsonObject& Path(const char* key, const std::string& path);
    JsonObject& Number(const char* key, std::int64_t value);
    JsonObject& Unsigned(const char* key, std::uint64_t value);
    JsonObject& Seconds(const char* key, double value);
    JsonObject& Bool(const char* key, bool value);
    // `json` is already JSON text: an object or an array.
    JsonObject& Raw(const char* key, const std::string& json);
    // The object on one line, its fields in the order given.
    std::string Close() const;

private:
    nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

// A JSON string with the quotes; invalid UTF-8 bytes become U+FFFD.
std::string JsonString(const std::string& text);

// An object whose values are all strings, numbers, booleans or null.
using FlatObject = nlohmann::json;

// Reads one object whose values are all strings, numbers, booleans or null.
// False for anything else, including trailing text.
bool ParseFlatObject(const std::string& line, FlatObject& object);

// Field readers; false when the field is missing or of another kind.
bool StringField(const FlatObject& object, const std::string& key, std::string& value);
bool PathField(const FlatObject& object, const std::string& key, std::string& path);
bool UnsignedField(const FlatObject& object, const std::string& key, std::uint64_t& value);
bool NumberField(const FlatObject& object, const std::string& key, std::int64_t& value);
bool BoolField(const FlatObject& object, const std::string& key, bool& value);
