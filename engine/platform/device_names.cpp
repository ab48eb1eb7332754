/*
 * Decides whether a name is a Windows device name in two steps. A reserved word, with its number
 * for a port, gives a candidate length, which stands only if the name then ends or reaches a dot,
 * spaces aside.
 */
#include "device_names.h"

#include <initializer_list>

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithWord(const char* name, const char* word)
{
    // A name shorter than the word fails at its terminator, so nothing past it is read. `word`
    // must be in capitals, since only `name` is folded.
    for (; *word != '\0'; ++name, ++word) {
        if (Upper(*name) != *word)
            return false;
    }
    return true;
}

// The bytes of a port number after COM or LPT: a digit, or a superscript 1, 2
// or 3 as Windows-1252 (one byte) or UTF-8 (two); 0 when there is none.
std::size_t PortNumberLength(const char* text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    auto isSuperscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
    if (bytes[0] >= '0' && bytes[0] <= '9')
        return 1;
    if (isSuperscript(bytes[0]))
        return 1;
    if (bytes[0] == 0xC2 && isSuperscript(bytes[1]))
        return 2;
    return 0;
}

} // namespace

std::size_t DeviceWordLength(const char* name)
{
    std::size_t length = 0;
    for (const char* word : { "CON", "PRN", "AUX", "NUL" }) {
        if (StartsWithWord(name, word))
            length = 3;
    }
    for (const char* word : { "COM", "LPT" }) {
        std::size_t number = StartsWithWord(name, word) ? PortNumberLength(name + 3) : 0;
        if (number > 0)
            length = 3 + number;
    }
    if (length == 0)
        return 0;
    const char* rest = name + length;
    while (*rest == ' ')
        ++rest;
    // "nul .txt" gives 3; "COM10" first matches as COM1, then meets the 0 and gives 0.
    return *rest == '\0' || *rest == '.' ? length : 0;
}

bool IsDeviceName(const char* name)
{
    return DeviceWordLength(name) > 0;
}
