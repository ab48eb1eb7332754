// The benchmark's driver for the Windows engine: runs one sort job the way
// the Windows program does, with the file queue in a hidden list control of
// a window of this thread and the job on a worker thread, and prints how long
// the job took.
//
//   sort_driver.exe [--move] [--no-flush] [--probe-inserts] INPUT OUTPUT
//
// The two folders may be named in any script: they are taken from the wide
// command line, as UTF-8.
//
// Prints "filed F left L seconds S scan C" on standard output: S is the job
// alone, from the worker's start to its end, without Wine's start-up; C the
// part of it before the first file was taken in hand (the scan that fills
// the queue). --no-flush names each copy without forcing it to disk first,
// as programs that flush nothing (xcopy) run. With --probe-inserts it then fills a second queue, hosted the
// same way, with the job's entries in order and adds "inserts N at-2000-us A
// last-us B": the mean time of one append over the 500 appends that bring
// the queue to 2,000 entries, and over the last 500, so A and B are the time
// an insert takes when the queue holds about 2,000 and about N entries, both
// measured in the same run (A is 0 when N is below 2,000). Then " omitted O",
// what the scan did not take, each named on standard error with its reason.
// Exit status 0 when every file was filed and nothing left out, 1 when some
// was, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "file_queue.h"
#include "folder_layout.h"
#include "id3v1.h"
#include "sort_job.h"
#include "wide_text_win32.h"

namespace {

constexpr int kQueueControlId = 1004;
constexpr int kProbeControlId = 1005;

double Now()
{
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / frequency.QuadPart;
}

struct DriverJob {
    JobSettings settings;
    bool noFlush;
    FileQueue* queue;
    int filed;
    int left;
    int omitted;
    double scanEnded;   // when the first file was taken in hand; 0 before
};

void NoteEntryStart(void* context, const char*)
{
    DriverJob* job = static_cast<DriverJob*>(context);
    if (job->scanEnded == 0)
        job->scanEnded = Now();
}

void CountEntry(void* context, const EntryReport& report)
{
    DriverJob* job = static_cast<DriverJob*>(context);
    if (IsFiled(report.outcome))
        ++job->filed;
    else
        ++job->left;
}

void NoteOmission(void* context, const char* path, Omission kind)
{
    ++static_cast<DriverJob*>(context)->omitted;
    std::fprintf(stderr, "%s: %s\n", path, DescribeOmission(kind));
}

DWORD WINAPI RunJob(LPVOID parameter)
{
    DriverJob* job = static_cast<DriverJob*>(parameter);
    SortJobHooks hooks;
    hooks.onEntryStart = NoteEntryStart;
    hooks.onEntry = CountEntry;
    hooks.onOmission = NoteOmission;
    hooks.context = job;
    // As the program runs it.
    hooks.flushInBatches = true;
    hooks.readTagsOfFile = ReadId3v1FieldsOfFile;
    hooks.readTagsOfBytes = ReadId3v1FieldsFromMemory;
    hooks.leaveOutFlushes = job->noFlush;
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

// The insert probe: the job's entries appended again, in order, from a
// worker thread to a queue of their own.
constexpr int kEarlyCount = 2000;
constexpr int kProbeWindow = 500;

struct InsertProbe {
    std::vector<std::string> paths;
    FileQueue* queue;
    double earlySeconds;   // the window of appends that ends at kEarlyCount entries
    double lastSeconds;    // and the last window
};

bool InWindow(int index, int end)
{
    return index < end && index >= end - kProbeWindow;
}

DWORD WINAPI RunProbe(LPVOID parameter)
{
    InsertProbe* probe = static_cast<InsertProbe*>(parameter);
    int count = static_cast<int>(probe->paths.size());
    probe->earlySeconds = probe->lastSeconds = 0;
    for (int index = 0; index < count; ++index) {
        double start = Now();
        probe->queue->Append(probe->paths[index].c_str());
        double spent = Now() - start;
        if (InWindow(index, kEarlyCount))
            probe->earlySeconds += spent;
        if (InWindow(index, count))
            probe->lastSeconds += spent;
    }
    return 0;
}

bool CopyFolderText(const wchar_t* argument, char (&text)[kPathTextSize])
{
    return Utf8FromWide(argument, text, kPathTextSize);
}

// Runs `work` on a worker thread while this thread services the queues.
bool RunOnWorker(LPTHREAD_START_ROUTINE work, void* context)
{
    HANDLE worker = CreateThread(nullptr, 0, work, context, 0, nullptr);
    if (!worker)
        return false;
    WaitPumpingMessages(worker);
    CloseHandle(worker);
    return true;
}

void CreateQueueControl(HWND window, int controlId, HINSTANCE instance)
{
    CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_SMALLICON | LVS_ALIGNLEFT, 0, 0, 6, 6,
                    window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), instance,
                    nullptr);
}

void ProbeInserts(HWND window, FileQueue& jobQueue)
{
    static InsertProbe probe;
    for (int index = 0; index < jobQueue.Count(); ++index)
        probe.paths.push_back(jobQueue.At(index));
    FileQueue queue;
    queue.Attach(window, kProbeControlId);
    probe.queue = &queue;
    int count = static_cast<int>(probe.paths.size());
    if (count < kProbeWindow || !RunOnWorker(RunProbe, &probe))
        return;
    std::printf(" inserts %d at-%d-us %.1f last-us %.1f", count, kEarlyCount,
                count >= kEarlyCount ? probe.earlySeconds / kProbeWindow * 1e6 : 0.0,
                probe.lastSeconds / kProbeWindow * 1e6);
}

} // namespace

int main()
{
    static DriverJob job = {};
    bool probeInserts = false;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 2;
    int first = 1;
    for (; first < argc && argv[first][0] == L'-' && argv[first][1] == L'-'; ++first) {
        if (std::wcscmp(argv[first], L"--move") == 0)
            job.settings.moveFiles = true;
        else if (std::wcscmp(argv[first], L"--no-flush") == 0)
            job.noFlush = true;
        else if (std::wcscmp(argv[first], L"--probe-inserts") == 0)
            probeInserts = true;
        else
            break;
    }
    if (argc - first != 2 || !CopyFolderText(argv[first], job.settings.inputFolder)
        || !CopyFolderText(argv[first + 1], job.settings.outputFolder)) {
        std::fprintf(stderr, "usage: sort_driver.exe [--move] [--no-flush] [--probe-inserts] INPUT OUTPUT\n");
        return 2;
    }
    MakeFolder(job.settings.outputFolder);

    InitCommonControls();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND window = CreateWindowExA(0, "STATIC", "sort driver", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, instance, nullptr);
    CreateQueueControl(window, kQueueControlId, instance);
    CreateQueueControl(window, kProbeControlId, instance);
    FileQueue queue;
    queue.Attach(window, kQueueControlId);
    job.queue = &queue;

    double start = Now();
    if (!RunOnWorker(RunJob, &job)) {
        DestroyWindow(window);
        std::fprintf(stderr, "sort_driver.exe: no worker thread\n");
        return 2;
    }
    double end = Now();
    double scan = (job.scanEnded != 0 ? job.scanEnded : end) - start;
    std::printf("filed %d left %d seconds %.4f scan %.4f", job.filed, job.left, end - start, scan);
    if (probeInserts)
        ProbeInserts(window, queue);
    std::printf(" omitted %d\n", job.omitted);
    DestroyWindow(window);
    return job.left == 0 && job.omitted == 0 ? 0 : 1;
}
