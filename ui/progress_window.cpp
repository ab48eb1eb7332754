#include "progress_window.h"

#include "sort_thread.h"

namespace {

constexpr UINT_PTR kStartTimer = 0;

// The worker thread, held from its creation until WM_SORTDONE; nullptr at
// any other time. Written and read by the user-interface thread alone.
HANDLE s_worker = nullptr;

// One progress window at a time; reset when it initialises.
struct ProgressState {
    bool started;    // the start timer has fired
    bool asking;     // the Confirm question is open
    bool jobEnded;   // WM_SORTDONE has come
    bool stopping;   // Yes was given; waiting for the worker to report its end
};
ProgressState s_state = {};

void StartWorker(HWND hDlg)
{
    KillTimer(hDlg, kStartTimer);
    if (s_state.started)
        return;
    s_state.started = true;
    g_stopRequest = false;
    g_jobEnded = false;
    s_worker = CreateThread(nullptr, 0, RunSortJob, nullptr, 0, nullptr);
}

// The worker is never terminated: that could leave the C runtime's heap or a
// stream locked for every later job. It is asked to stop instead; it checks
// the request before each file and between blocks, removes the copy in hand
// and, as always, reports its end with WM_SORTDONE, which ends this window.
// Meanwhile the modal loop keeps servicing its queue requests.
void AskToAbandon(HWND hDlg)
{
    // A key already queued behind WM_SORTDONE may still arrive as the window ends.
    if (s_state.asking || s_state.stopping || s_state.jobEnded)
        return;
    s_state.asking = true;
    int answer = MessageBoxW(hDlg, L"Sort Not Finished.\nCancel Anyway?", L"Confirm",
                             MB_YESNO | MB_ICONQUESTION);
    s_state.asking = false;

    if (s_state.jobEnded) {
        EndDialog(hDlg, kJobRanToEnd);
        return;
    }
    if (answer != IDYES)
        return;
    if (!s_worker) {
        // No worker yet (or it could not be created): the job never starts.
        KillTimer(hDlg, kStartTimer);
        s_state.started = true;
        EndDialog(hDlg, 0);
        return;
    }
    s_state.stopping = true;
    g_stopRequest = true;
}

// Only the worker's own report ends the job: the number may come from any
// program, sent or posted, and a window that ended under a running worker
// would let a second job start beside it. The worker raises g_jobEnded just
// before its send, which no other sender can do.
bool IsWorkersReport()
{
    return s_worker && InSendMessage() && g_jobEnded;
}

// The worker waits inside its send until this returns, then ends.
void FinishJob(HWND hDlg)
{
    CloseHandle(s_worker);
    s_worker = nullptr;
    s_state.jobEnded = true;
    // Ending the window under the open question would re-enable the main
    // window while the question is still up; it ends once that is answered.
    if (!s_state.asking)
        EndDialog(hDlg, s_state.stopping ? 0 : kJobRanToEnd);
}

} // namespace

INT_PTR CALLBACK ProgressWindow(HWND hDlg, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        s_state = ProgressState{};
        g_progressWindow = hDlg;
        // The worker starts from this window's own loop, after initialisation.
        SetTimer(hDlg, kStartTimer, 0, nullptr);
        return TRUE;
    case WM_TIMER:
        if (wParam != kStartTimer)
            return FALSE;
        StartWorker(hDlg);
        return TRUE;
    case WM_COMMAND:
        if (wParam != IDOK && wParam != IDCANCEL)
            return FALSE;
        AskToAbandon(hDlg);
        return TRUE;
    case WM_SORTDONE:
        if (!IsWorkersReport())
            return FALSE;
        FinishJob(hDlg);
        return TRUE;
    }
    return FALSE;
}
