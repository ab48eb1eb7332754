// The genre a tag's genre field names, as the folders use it: one genre, by
// its name. Taggers write the ID3v1 list's numbers in every format, and
// write several genres into one field; only the Linux build reads genres.
#pragma once

#include <string>

// The one genre `text` (UTF-8, one value of a genre field) names:
//  - a list cut at ";" gives its first genre ("Rock; Pop", "Rock;Pop");
//  - "17", "(17)" and "(17)Rock" give the ID3v1 list's name for 17, "Rock"
//    (a number the list lacks keeps the text after it, or the text as it
//    is); "(RX)" and "(CR)" are "Remix" and "Cover", and "((" starts a text
//    that begins with "(";
//  - a list cut at "/" gives its first genre only where every part of it is
//    a name of the ID3v1 list (in any case) and the whole is not: "Rock/Pop"
//    gives "Rock", while "AC/DC Tribute" and the list's own "Pop/Funk" stay
//    as they are. "/" is both a separator taggers write and a character of
//    real genres, and the list's names are the one sure sign of which.
// A comma separates nothing: genres such as "Folk, World, & Country" hold
// one. Spaces around the genre are dropped.
std::string GenreName(const std::string& text);
