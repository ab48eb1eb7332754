#include "genre_name.h"

#include <cctype>
#include <cstddef>
#include <vector>

#include <taglib/id3v1genres.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

namespace {

std::string Trimmed(const std::string& text)
{
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool AllDigits(const std::string& text)
{
    if (text.empty() || text.size() > 3)
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The ID3v1 list's name for the number `digits` (AllDigits); empty where it
// has none.
std::string ListName(const std::string& digits)
{
    int number = 0;
    for (char c : digits)
        number = number * 10 + (c - '0');
    return TagLib::ID3v1::genre(number).to8Bit(true);
}

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Every name of the ID3v1 list is ASCII, so its case is folded byte by byte.
bool IsListName(const std::string& text)
{
    static const std::vector<std::string> names = []() {
        std::vector<std::string> upper;
        for (const TagLib::String& name : TagLib::ID3v1::genreList())
            upper.push_back(UpperAscii(name.to8Bit(true)));
        return upper;
    }();
    const std::string wanted = UpperAscii(Trimmed(text));
    for (const std::string& name : names) {
        if (name == wanted)
            return true;
    }
    return false;
}

// "(17)", "(17)Rock", "(RX)", "((text" and "17" as the ID3v2.3 frame and
// the ID3v1 list mean them; other text as it is.
std::string WithoutReference(const std::string& text)
{
    if (AllDigits(text)) {
        std::string name = ListName(text);
        return name.empty() ? text : name;
    }
    if (text.size() < 2 || text[0] != '(')
        return text;
    if (text[1] == '(')
        return text.substr(1);
    std::size_t close = text.find(')');
    if (close == std::string::npos)
        return text;
    const std::string inside = text.substr(1, close - 1);
    const std::string after = Trimmed(text.substr(close + 1));
    std::string name;
    if (inside == "RX")
        name = "Remix";
    else if (inside == "CR")
        name = "Cover";
    else if (AllDigits(inside))
        name = ListName(inside);
    else
        return text;
    if (!name.empty())
        return name;
    return after.empty() ? text : WithoutReference(after);
}

// The first part of a list cut at "/", where every part is a list name.
std::string FirstOfSlashList(const std::string& text)
{
    if (text.find('/') == std::string::npos || IsListName(text))
        return text;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = text.find('/', start);
        if (!IsListName(text.substr(start, slash == std::string::npos ? slash : slash - start)))
            return text;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return Trimmed(text.substr(0, text.find('/')));
}

} // namespace

std::string GenreName(const std::string& text)
{
    std::string first;
    for (std::size_t start = 0; first.empty() && start <= text.size();) {
        std::size_t semicolon = text.find(';', start);
        if (semicolon == std::string::npos)
            semicolon = text.size();
        first = Trimmed(text.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    return FirstOfSlashList(Trimmed(WithoutReference(first)));
}
