// Windows counts a path in UTF-16 units: one for each character of UTF-8
// up to three bytes long, two (a surrogate pair) for each of four.
#include "path_text.h"

std::size_t PathLength(const char* path, std::size_t bytes)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned char byte = static_cast<unsigned char>(path[i]);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}
