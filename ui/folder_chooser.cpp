#include "folder_chooser.h"

#include <cstring>
#include <objbase.h>

void FolderChooser::Prepare(HWND owner)
{
    std::memset(path_, 0, sizeof path_);
    std::memset(&request_, 0, sizeof request_);
    request_.hwndOwner = owner;
    request_.pidlRoot = nullptr;
    request_.pszDisplayName = path_;
    request_.lpszTitle = "Choose a folder, then press <Ok>.";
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
    chosen_ = SHBrowseForFolderA(&request_);
    const char* path = nullptr;
    if (chosen_) {
        // The browser wrote the display name into path_; the path, at most
        // MAX_PATH bytes, replaces it.
        SHGetPathFromIDListA(chosen_, path_);
        CoTaskMemFree(chosen_);
        chosen_ = nullptr;
        path = path_;
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return path;
}
