/*
 * Runs the sort over process-wide state, then reports its end to the window.
 */
#include "sort_thread_win32.h"

JobSettings g_jobSettings = {};
FileQueue g_fileQueue;
HWND g_progressWindow = nullptr;
std::atomic<bool> g_stopRequest{false};

DWORD WINAPI RunSortJob(LPVOID)
{
    SortJobHooks hooks;
    // With a null pointer here, StopRequested would always return false.
    hooks.stopRequest = &g_stopRequest;
    SortFiles(g_jobSettings, g_fileQueue, hooks);
    SendMessageA(g_progressWindow, WM_SORTDONE, 0, 0);
    return 0;
}
