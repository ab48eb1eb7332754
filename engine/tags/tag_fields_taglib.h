// The Linux tag reader's picking of the fields (tag_reader.h): from the
// tags TagLib parsed of a file to TagFields, and the ID3v1 artist behind
// them. What is decided from raw bytes before the parse is in tag_bytes.h.
#pragma once

#include <cstddef>

#include <taglib/tfile.h>

#include "folder_layout.h"

// The fields the folders may use, from the richest tag of `file` that has
// each, into `fields` (which start empty).
void PickFields(TagLib::File* file, TagFields& fields);

// The ID3v1 artist (its raw bytes) where `fields` name no artist.
void FallBackOnId3v1(const char* id3v1Artist, TagFields& fields);

// Copies bytes that need not be UTF-8, cut to fit `size`: at a character
// when they are.
void CopyText(const char* text, char* out, std::size_t size);
