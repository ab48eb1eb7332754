// The About window (dialog IDD_ABOUT): names the program and its version.
#pragma once

#include <windows.h>

INT_PTR CALLBACK AboutWindow(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
