#include "path_text.h"

#include <cstring>

#include "platform.h"

bool AppendText(char* text, std::size_t size, const char* tail)
{
    std::size_t used = std::strlen(text);
    std::size_t extra = std::strlen(tail);
    if (used + extra + 1 > size)
        return false;
    std::memcpy(text + used, tail, extra + 1);
    return true;
}

bool EndsInSeparator(const char* text)
{
    std::size_t length = std::strlen(text);
    return length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/');
}

bool AppendSeparator(char* text, std::size_t size)
{
    if (EndsInSeparator(text))
        return true;
    const char separator[2] = { kPathSeparator, '\0' };
    return AppendText(text, size, separator);
}

const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/')
            name = p + 1;
    }
    return name;
}
