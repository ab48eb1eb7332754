// A music file's own name made from its tags, on the command line
// (--rename '{track} - {title}'): one level of a layout's template language
// (folder_layout.h, its fields and its rules for empty ones), through the
// folder-name rule (artist_folder.h) with room left for the file's
// extension, which is kept as the file spells it.
#pragma once

#include <cstddef>
#include <string>

#include "folder_layout.h"

// A template ParseFileNameTemplate took; empty: every file keeps its name.
struct FileNameTemplate {
    char text[kLevelTextSize] = "";
};

// Reads a template: one level as ParseLayout reads it, with at least one
// field (text alone would give every file one name). False, with why in
// `problem`, for a '/', text without a field, or what ParseLayout refuses.
bool ParseFileNameTemplate(const char* text, FileNameTemplate& name, std::string* problem = nullptr);

// The name the file named `fileName` takes from `tags`: the template's text
// in this platform's bytes, through the folder-name rule cut so that the
// extension of `fileName` (from its last dot on, unless that dot leads the
// name) fits after it within kFolderNameLimit bytes, then that extension.
// False when the file keeps its own name: the template is empty, a field of
// it is empty for this file, or the rule leaves nothing of the name.
bool TemplateFileName(const TagFields& tags, const FileNameTemplate& name, bool albumArtist,
                      const char* fileName, std::string& made);
