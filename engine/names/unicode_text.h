// Unicode text made into one form before it names a folder, so one name
// cannot give two folders that look the same: format characters (category
// Cf: a byte order mark, zero-width and bidirectional marks, a soft hyphen)
// are dropped, then the text is composed (NFC). Only the Linux build has
// it, through utf8proc: there the tags are read as Unicode; the ID3v1 bytes
// that the Windows program reads are left as they are.
#pragma once

#include <string>

// `text` in that form. Text that is not well-formed UTF-8 comes back as it
// is: it is no Unicode text.
std::string OneFormOf(const char* text);
