// The files and folders that operating systems and file managers leave in a
// music folder and that are nobody's music: macOS's AppleDouble files
// ("._name") and folder records, Windows' thumbnail caches and folder
// settings, the trash and index folders of removable disks, NAS thumbnail
// folders. A scan asked to leaves them out.
#pragma once

// A file of that name is junk. `path` is the file itself: an AppleDouble
// file is told by its first bytes, so a song named "._intro.mp3" stays a
// song.
bool IsJunkFile(const char* name, const char* path);

// A folder of that name is junk, and nothing below it is taken.
bool IsJunkFolder(const char* name);
