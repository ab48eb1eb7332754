// The name of the folder an artist's files go into, directly below the
// output folder: one form that every file system takes (ext4, NTFS, FAT32,
// exFAT, a Windows share), the same in both builds.
//
// 1. '\', '/', ':', '*', '?', '"', '<', '>', '|' and every byte below 0x20
//    become '_': Windows refuses them in a name, and the separators and ':'
//    would steer the path elsewhere ("C:x" is relative to a drive's current
//    folder, "a:b" a stream name).
// 2. Trailing dots and spaces are dropped, as Windows drops them, so "." and
//    ".." cannot be formed; a name with nothing left is empty: the file goes
//    into the output folder itself.
// 3. A device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, and COM or LPT
//    with a superscript 1, 2 or 3, in any case, alone or before a dot, spaces
//    after it ignored) gets '_' right after the device word: "CON" gives
//    "CON_", "con.x" "con_.x", "LPT9.mp3" "LPT9_.mp3". Windows would open the
//    device instead of a folder of that name.
// 4. Every other byte stays as it is (leading and inner spaces, case, bytes
//    of any character set).
// 5. Last, a name longer than the buffer allows is cut, at a character when
//    it is UTF-8, and trailing dots and spaces are dropped again: the name
//    with its device mark fits, so what a dry run plans the real run can
//    make.
#pragma once

#include <cstddef>

// The longest name, in bytes, that every one of those file systems takes
// (255 bytes on ext4; 255 UTF-16 units, never fewer than the bytes, on the
// others).
constexpr std::size_t kFolderNameLimit = 255;

// Writes the folder name made from the zero-terminated `artist` into `name`
// (`size` bytes, so at most `size` - 1 bytes of name; at least 7, so that a
// marked device word fits).
void ArtistFolderName(const char* artist, char* name, std::size_t size);

// Whether every file system Windows reads (FAT32, exFAT, NTFS) holds the
// name `name` as it is: the rule above leaves it unchanged.
bool WindowsHoldsName(const char* name);
