// The shell's folder browser, one request record reused for both browse
// buttons: Prepare fills it afresh, Choose shows the browser.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include "path_text.h"

class FolderChooser {
public:
    // Owner, no root (the shell's top level), the path buffer cleared,
    // title, and BIF_RETURNONLYFSDIRS.
    void Prepare(HWND owner);
    void SetFlags(UINT flags);
    // The chosen folder's path, in a buffer this chooser owns until the next
    // Prepare, or nullptr when the user cancelled.
    const char* Choose();

private:
    char path_[kPathTextSize] = {};   // also the browser's display-name buffer
    BROWSEINFOA request_ = {};
    PIDLIST_ABSOLUTE chosen_ = nullptr;
};
