// The name of the folder an artist's files go into, directly below the
// output folder.
//
// The artist text comes from the file, so it must never steer the path
// elsewhere: '/', '\\' and ':' become '_' (a ':' would make "C:x" relative to
// a drive's current folder, or "a:b" a stream name), and trailing dots and
// spaces are dropped, as Windows drops them from a path component, so "."
// and ".." cannot be formed and both platforms build the same tree. A name
// with nothing left is empty: the file goes into the output folder itself.
// Every other byte stays as it is.
#pragma once

#include "id3v1.h"

void ArtistFolderName(const char artist[kArtistTextSize], char name[kArtistTextSize]);
