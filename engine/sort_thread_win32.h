// The Windows program's process-wide job state and the worker thread that
// runs a job over it.
//
// Who writes what: the main window writes g_jobSettings before it opens the
// progress window and attaches g_fileQueue once; the progress window sets
// g_progressWindow when it initialises and raises g_stopRequest when the
// user abandons the job. While a worker runs, only the worker touches
// g_jobSettings.
#pragma once

#include <atomic>
#include <windows.h>

#include "sort_job.h"

// Sent by the worker, synchronously, when the job is over: a fixed number,
// not an offset from WM_USER or WM_APP.
constexpr UINT WM_SORTDONE = 0xFF9A;

extern JobSettings g_jobSettings;
extern FileQueue g_fileQueue;
extern HWND g_progressWindow;
extern std::atomic<bool> g_stopRequest;

// The worker thread's procedure: runs the job over the process-wide state,
// then sends WM_SORTDONE to g_progressWindow and returns 0 once the window
// has handled it. The progress window clears g_stopRequest before it starts
// a worker, so a stop raised earlier never reaches a later job.
DWORD WINAPI RunSortJob(LPVOID unused);
