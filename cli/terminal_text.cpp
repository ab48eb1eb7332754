/*
 * Walks a name from left to right and copies or escapes one byte or one whole UTF-8 character at a
 * time, so the result holds no raw control byte.
 */
#include "terminal_text.h"

#include <cstdio>

#include "utf8.h"

namespace {

// Code points that are well-formed but change what the terminal does or
// the order in which a line appears.
bool HiddenControl(unsigned code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0x200E || code == 0x200F
        || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendEscape(std::string& out, const char* format, unsigned value)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

} // namespace

std::string TerminalText(const std::string& text)
{
    static const char kLetters[] = "abtnvfr";   // the escapes of bytes 7 to 13
    std::string out;
    out.reserve(text.size());
    const char* bytes = text.c_str();
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char byte = static_cast<unsigned char>(bytes[at]);
        // Doubled, so a real backslash followed by n cannot be mistaken for an escaped line feed.
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 7 && byte <= 13) {
            // Byte 10, for example, takes kLetters[3] and becomes \n.
            out += '\\';
            out += kLetters[byte - 7];
        } else if (byte < 0x20 || byte == 0x7F) {
            AppendEscape(out, "\\%03o", byte);
        } else if (byte >= 0x80) {
            unsigned code = 0;
            std::size_t length = DecodeUtf8(bytes + at, code);
            if (length == 0) {
                // Only this byte is escaped; decoding starts afresh at the next, so valid text
                // after a broken sequence survives.
                AppendEscape(out, "\\x%02x", byte);
            } else {
                if (HiddenControl(code))
                    AppendEscape(out, "\\u%04x", code);
                else
                    out.append(bytes + at, length);
                at += length;
                continue;
            }
        } else {
            out += static_cast<char>(byte);
        }
        ++at;
    }
    return out;
}
