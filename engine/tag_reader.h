// The artist of a music file from its richest tag, through TagLib; only the
// Linux build has it. Tags are tried in this order: ID3v2 or the format's own
// (Vorbis comments in FLAC, Ogg Vorbis and Opus; MP4 atoms; ASF attributes;
// RIFF INFO), then APE. When none of them names an artist, the file's ID3v1
// tag is read exactly as ReadArtist reads it, so such a file goes into the
// folder the Windows program gives it. A file TagLib cannot parse is read
// for its ID3v1 tag alone.
//
// Of several values in one field the first is taken. TagLib's text is
// Unicode and is written as UTF-8, cut at a character to fit `size`.
//
// Only a regular file is read: the file is opened without blocking and
// checked before TagLib sees it, so a FIFO or a device put in a queued
// file's place gives empty text instead of a wait. Audio properties are not
// read. Nothing stays open.
#pragma once

#include <cstddef>

// Both match the sort job's ArtistReader.
void ReadTagArtist(const char* path, char* artist, std::size_t size);

// The album artist (ID3v2 TPE2, ALBUMARTIST, MP4 aART, WM/AlbumArtist, APE
// "Album Artist") where a tag has one, so a compilation stays in one folder;
// else as ReadTagArtist.
void ReadTagAlbumArtist(const char* path, char* artist, std::size_t size);
