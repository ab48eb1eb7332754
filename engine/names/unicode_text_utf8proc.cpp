#include "unicode_text.h"

#include <cstdlib>

#include <utf8proc.h>

#include "utf8.h"

std::string OneFormOf(const char* text)
{
    if (!IsValidUtf8(text))
        return text;
    // The format characters go first: one between a letter and its accent
    // would otherwise keep the two from composing.
    std::string visible;
    unsigned code;
    for (std::size_t length; (length = DecodeUtf8(text, code)) > 0; text += length) {
        if (utf8proc_category(static_cast<utf8proc_int32_t>(code)) != UTF8PROC_CATEGORY_CF)
            visible.append(text, length);
    }
    utf8proc_uint8_t* composed =
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(visible.c_str()));
    if (!composed)
        return visible;
    std::string result(reinterpret_cast<const char*>(composed));
    std::free(composed);
    return result;
}
