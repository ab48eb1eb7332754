#include "folder_chooser.h"

#include <cstring>
#include <objbase.h>

#include "wide_text_win32.h"

void FolderChooser::Prepare(HWND owner)
{
    std::memset(path_, 0, sizeof path_);
    std::memset(wide_, 0, sizeof wide_);
    std::memset(&request_, 0, sizeof request_);
    request_.hwndOwner = owner;
    request_.pidlRoot = nullptr;
    request_.pszDisplayName = wide_;
    request_.lpszTitle = L"Choose a folder, then press <Ok>.";
    request_.ulFlags = BIF_RETURNONLYFSDIRS;
    request_.lpfn = nullptr;
    request_.lParam = 0;
    request_.iImage = 0;
    chosen_ = nullptr;
}

void FolderChooser::SetFlags(UINT flags)
{
    request_.ulFlags = flags;
}

const char* FolderChooser::Choose()
{
    // The newer browser style needs COM on the calling thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    chosen_ = SHBrowseForFolderW(&request_);
    const char* path = nullptr;
    if (chosen_) {
        // The browser wrote the display name into wide_; the path, at most
        // MAX_PATH characters, replaces it.
        if (SHGetPathFromIDListW(chosen_, wide_) && Utf8FromWide(wide_, path_, sizeof path_))
            path = path_;
        CoTaskMemFree(chosen_);
        chosen_ = nullptr;
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return path;
}
