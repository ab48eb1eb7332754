/*
 * Converts between UTF-8 bytes and code points, one character at a time, and builds two whole-text
 * operations on that. The validity check steps through a text by the lengths the decoder returns,
 * stopping at the first zero length. The Windows-1252 conversion maps each byte to a code point
 * and has the encoder turn it into bytes. Nothing is allocated or kept between calls.
 */
#include "utf8.h"

#include <cstring>

namespace {

// Windows-1252's bytes 0x80 to 0x9F; the rest of the upper half is Latin-1.
const unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

std::size_t DecodeUtf8(const char* text, unsigned& code)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned char lead = bytes[0];
    if (lead != 0 && lead < 0x80) {
        code = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong forms; above F4 lies beyond U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The second byte's range is what rules out the overlong three- and
    // four-byte forms (E0, F0), the surrogates (ED) and U+110000 on (F4).
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    // A text cut off after its lead byte fails here, since its zero terminator is below `low`;
    // nothing past the terminator is read.
    if (bytes[1] < low || bytes[1] > high)
        return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC. A later bad byte leaves `code` partly built, so it counts
    // only when the result is nonzero.
    code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    return length;
}

bool IsValidUtf8(const char* text)
{
    unsigned code;
    while (*text != '\0') {
        std::size_t length = DecodeUtf8(text, code);
        // The loop has already excluded the terminator, so zero here means malformed bytes.
        if (length == 0)
            return false;
        text += length;
    }
    return true;
}

std::size_t EncodeUtf8(unsigned code, char out[4])
{
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

bool Windows1252ToUtf8(const char* text, char* out, std::size_t size)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t used = 0;
    for (; *bytes; ++bytes) {
        unsigned code = *bytes < 0x80 || *bytes >= 0xA0 ? *bytes : kCp1252High[*bytes - 0x80];
        char encoded[4];
        std::size_t length = EncodeUtf8(code, encoded);
        // The extra 1 reserves room for the terminator: byte 0x80 becomes three bytes, so alone it
        // needs a `size` of 4.
        if (used + length + 1 > size)
            return false;
        std::memcpy(out + used, encoded, length);
        used += length;
    }
    out[used] = '\0';
    return true;
}
