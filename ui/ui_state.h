// The user interface's process-wide state, written once by WinMain before
// the main window opens and only read afterwards. The job's own shared state
// (settings, queue, progress window handle, stop request) is in
// sort_thread.h.
#pragma once

#include <windows.h>

extern HINSTANCE g_instance;
extern HICON g_appIcon;     // icon group IDI_APP, shown in the main window's caption
