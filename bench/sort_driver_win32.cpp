// The benchmark's driver for the Windows engine: runs one sort job the way
// the Windows program does, with the file queue in a hidden list control of
// a window of this thread and the job on a worker thread, and prints how long
// the job took.
//
//   sort_driver.exe [--move] INPUT OUTPUT
//
// Prints "filed F left L seconds S" on standard output: S is the job alone,
// from the worker's start to its end, without Wine's start-up. Exit status 0
// when every file was filed, 1 when some was left, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <windows.h>
#include <commctrl.h>

#include "file_queue.h"
#include "sort_job.h"

namespace {

constexpr int kQueueControlId = 1004;

struct DriverJob {
    JobSettings settings;
    FileQueue* queue;
    int filed;
    int left;
};

void CountEntry(void* context, const EntryReport& report)
{
    DriverJob* job = static_cast<DriverJob*>(context);
    if (IsFiled(report.outcome))
        ++job->filed;
    else
        ++job->left;
}

DWORD WINAPI RunJob(LPVOID parameter)
{
    DriverJob* job = static_cast<DriverJob*>(parameter);
    SortJobHooks hooks;
    hooks.onEntry = CountEntry;
    hooks.context = job;
    SortFiles(job->settings, *job->queue, hooks);
    return 0;
}

// The worker's queue requests are messages sent to this thread's list
// control: a bare wait here would deadlock, so the messages are pumped
// until the worker ends.
void WaitPumpingMessages(HANDLE worker)
{
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

bool CopyFolderText(const char* argument, char (&text)[kPathTextSize])
{
    if (std::strlen(argument) > static_cast<std::size_t>(kMaxPathLength))
        return false;
    std::strcpy(text, argument);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    static DriverJob job = {};
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--move") == 0) {
        job.settings.moveFiles = true;
        first = 2;
    }
    if (argc - first != 2 || !CopyFolderText(argv[first], job.settings.inputFolder)
        || !CopyFolderText(argv[first + 1], job.settings.outputFolder)) {
        std::fprintf(stderr, "usage: sort_driver.exe [--move] INPUT OUTPUT\n");
        return 2;
    }
    CreateDirectoryA(job.settings.outputFolder, nullptr);

    InitCommonControls();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND window = CreateWindowExA(0, "STATIC", "sort driver", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, instance, nullptr);
    CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_SMALLICON | LVS_ALIGNLEFT, 0, 0, 6, 6,
                    window, reinterpret_cast<HMENU>(kQueueControlId), instance, nullptr);
    FileQueue queue;
    queue.Attach(window, kQueueControlId);
    job.queue = &queue;

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    HANDLE worker = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (!worker) {
        DestroyWindow(window);
        std::fprintf(stderr, "sort_driver.exe: no worker thread\n");
        return 2;
    }
    WaitPumpingMessages(worker);
    QueryPerformanceCounter(&end);
    CloseHandle(worker);
    DestroyWindow(window);

    double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    std::printf("filed %d left %d seconds %.4f\n", job.filed, job.left, seconds);
    return job.left == 0 ? 0 : 1;
}
