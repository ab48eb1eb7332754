// The tags of a music file, the richest first, through TagLib; only the
// Linux build has it. Tags are tried in this order: ID3v2 or the format's own
// (Vorbis comments in FLAC, Ogg Vorbis and Opus; MP4 atoms; ASF attributes;
// RIFF INFO), then APE. When none of them names an artist, the file's ID3v1
// tag is read exactly as ReadArtist reads it, so such a file goes into the
// folder the Windows program gives it. A file TagLib cannot parse is read
// for its ID3v1 tag alone.
//
// Of several values in one field the first is taken. TagLib's text is
// Unicode and is written as UTF-8, put in one form (unicode_text.h) and then
// cut at a character to fit; so is an ID3v1 artist that is UTF-8.
//
// Only a regular file is read: the file is opened without blocking and
// checked before TagLib sees it, so a FIFO or a device put in a queued
// file's place gives empty text instead of a wait. Audio properties are not
// read. Nothing stays open.
#pragma once

#include <cstddef>

#include "folder_layout.h"

// Matches the sort job's TagReader: the artist, the album artist (ID3v2
// TPE2, ALBUMARTIST, ALBUM ARTIST, ALBUM_ARTIST, MP4 aART, WM/AlbumArtist,
// APE "Album Artist"), the album, the year, the genre and the compilation
// flag (TCMP, COMPILATION, cpil), each from the richest tag that has it.
void ReadTagFields(const char* path, TagFields& fields);

// Both match the sort job's ArtistReader: the artist, and AlbumArtistOf.
void ReadTagArtist(const char* path, char* artist, std::size_t size);
void ReadTagAlbumArtist(const char* path, char* artist, std::size_t size);

// The ID3v1 artist alone, as the Windows program reads it on a Western
// system: its bytes read as Windows-1252 whatever they are, even when they
// happen to be UTF-8, so both builds give the same tree.
void ReadWindowsId3v1Fields(const char* path, TagFields& fields);
