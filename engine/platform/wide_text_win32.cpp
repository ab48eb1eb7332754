/*
 * Converts terminated texts between UTF-8 and UTF-16 with the Windows calls. The strict pair fails
 * on malformed input; the display variant substitutes instead, and goes character by character
 * when the whole text does not fit.
 */
#include "wide_text_win32.h"

#include <windows.h>

bool WideFromUtf8(const char* text, wchar_t* out, std::size_t count)
{
    if (count == 0)
        return false;
    if (text[0] == '\0') {
        out[0] = L'\0';
        return true;
    }
    // Length -1 converts the terminator too, so success is never 0.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out,
                                     static_cast<int>(count));
    return length > 0;
}

bool Utf8FromWide(const wchar_t* text, char* out, std::size_t size)
{
    if (size == 0)
        return false;
    if (text[0] == L'\0') {
        out[0] = '\0';
        return true;
    }
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out,
                                     static_cast<int>(size), nullptr, nullptr);
    return length > 0;
}

void ReadableFromWide(const wchar_t* text, char* out, std::size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(size), nullptr, nullptr) > 0)
        return;
    // Too long: cut before the last whole character that fits.
    std::size_t used = 0;
    for (const wchar_t* c = text; *c != L'\0'; ) {
        // A surrogate pair must be converted in one call; c[1] is at worst the terminator.
        int units = (*c >= 0xD800 && *c <= 0xDBFF && c[1] >= 0xDC00 && c[1] <= 0xDFFF) ? 2 : 1;
        char piece[8];
        int length = WideCharToMultiByte(CP_UTF8, 0, c, units, piece, sizeof piece, nullptr, nullptr);
        // The 1 keeps room for the terminator: with size 5, "ab€" stops at 2 + 3 + 1 > 5, leaving
        // "ab".
        if (length <= 0 || used + static_cast<std::size_t>(length) + 1 > size)
            break;
        for (int i = 0; i < length; ++i)
            out[used++] = piece[i];
        c += units;
    }
    out[used] = '\0';
}
