/*
 * Copies the artist text byte by byte with separators replaced, then trims its end.
 */
#include "artist_folder.h"

#include <cstring>

void ArtistFolderName(const char artist[kArtistTextSize], char name[kArtistTextSize])
{
    std::memset(name, 0, kArtistTextSize);
    int length = 0;
    for (; length < kArtistFieldSize && artist[length] != '\0'; ++length) {
        char c = artist[length];
        name[length] = (c == '/' || c == '\\' || c == ':') ? '_' : c;
    }
    // "A/B. ." arrives here as "A_B. ." and leaves as "A_B".
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        name[--length] = '\0';
}
