// The Windows program's process-wide job state and the worker thread that
// runs a job over it.
//
// Who writes what: the main window writes g_jobSettings before it opens the
// progress window and attaches g_fileQueue once; the progress window sets
// g_progressWindow when it initialises, clears g_stopRequest and g_jobEnded
// before it starts a worker, and raises g_stopRequest when the user abandons
// the job. While a worker runs, only the worker touches g_jobSettings and
// g_jobTally; the main window reads the tally once the progress window has
// ended.
#pragma once

#include <atomic>
#include <windows.h>

#include "job_tally.h"
#include "sort_job.h"

// Sent by the worker, synchronously, when the job is over: a fixed number,
// not an offset from WM_USER or WM_APP. The number lies in the range the
// system hands out for registered messages, so another program may send or
// post the same number; the progress window takes it only from its worker.
constexpr UINT WM_SORTDONE = 0xFF9A;

extern JobSettings g_jobSettings;
extern FileQueue g_fileQueue;
extern HWND g_progressWindow;
extern std::atomic<bool> g_stopRequest;
// Raised by the worker just before it sends WM_SORTDONE.
extern std::atomic<bool> g_jobEnded;
// What the last job did with each file, counted by the worker as it goes.
extern JobOutcomeTally g_jobTally;

// The worker thread's procedure: runs the job over the process-wide state,
// counting every outcome into g_jobTally, then raises g_jobEnded, sends
// WM_SORTDONE to g_progressWindow and returns 0 once the window has handled
// it.
DWORD WINAPI RunSortJob(LPVOID unused);
