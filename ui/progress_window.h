// The progress window (dialog IDD_PROGRESS): starts the worker thread from
// its own message loop, services the worker's synchronous queue requests
// while the job runs, asks before abandoning the job, and ends when the
// worker reports WM_SORTDONE.
#pragma once

#include <windows.h>

INT_PTR CALLBACK ProgressWindow(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

// The window's result when the job ran to its end, not abandoned; 0 otherwise.
constexpr INT_PTR kJobRanToEnd = 1;
