// On Windows the queue lives in a hidden list control, as in the program;
// this thread pumps messages while the worker runs, so the worker's
// synchronous queue requests are carried out here.
#include "test_support.h"

#include <windows.h>
#include <commctrl.h>

namespace {

constexpr int kQueueControlId = 1004;

struct WorkItem {
    void (*work)(void*);
    void* context;
};

DWORD WINAPI RunWork(LPVOID parameter)
{
    WorkItem* item = static_cast<WorkItem*>(parameter);
    item->work(item->context);
    return 0;
}

} // namespace

QueueHost::QueueHost()
{
    InitCommonControls();
    HWND window = CreateWindowExA(0, "STATIC", "queue host", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_SMALLICON | LVS_ALIGNLEFT, 0, 0, 6, 6,
                    window, reinterpret_cast<HMENU>(kQueueControlId), GetModuleHandleA(nullptr), nullptr);
    window_ = window;
    queue_.Attach(window, kQueueControlId);
}

QueueHost::~QueueHost()
{
    DestroyWindow(static_cast<HWND>(window_));
}

void QueueHost::RunOnWorker(void (*work)(void*), void* context)
{
    WorkItem item = { work, context };
    HANDLE worker = CreateThread(nullptr, 0, RunWork, &item, 0, nullptr);
    // A bare wait would deadlock: the worker is waiting on us inside SendMessage.
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    CloseHandle(worker);
}
