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
    // The chosen folder's path (UTF-8), in a buffer this chooser owns until
    // the next Prepare, or nullptr when the user cancelled or the path would
    // not fit a path text.
    const char* Choose();

private:
    // The browser's wide texts, and the chosen path in UTF-8 as the job takes it.
    wchar_t wide_[MAX_PATH + 1] = {};   // also the browser's display-name buffer
    char path_[kPathTextSize] = {};
    BROWSEINFOW request_ = {};
    PIDLIST_ABSOLUTE chosen_ = nullptr;
};
