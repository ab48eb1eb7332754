// Here the system counts a path in bytes.
#include "path_text.h"

std::size_t PathLength(const char*, std::size_t bytes)
{
    return bytes;
}
