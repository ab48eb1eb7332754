#include "sort_thread.h"

#include "test_hold.h"

#include <cstdlib>

JobSettings g_jobSettings = {};
FileQueue g_fileQueue;
HWND g_progressWindow = nullptr;
std::atomic<bool> g_stopRequest{false};
std::atomic<bool> g_jobEnded{false};
JobOutcomeTally g_jobTally;

namespace {

void OnEntry(void* tally, const EntryReport& report)
{
    TallyEntry(*static_cast<JobOutcomeTally*>(tally), report);
}

void OnOmission(void* tally, const char* path, Omission kind)
{
    TallyOmission(*static_cast<JobOutcomeTally*>(tally), path, kind);
}

} // namespace

DWORD WINAPI RunSortJob(LPVOID)
{
    g_jobTally = JobOutcomeTally{};
    SortJobHooks hooks;
    hooks.stopRequest = &g_stopRequest;
    hooks.onEntry = OnEntry;
    hooks.onOmission = OnOmission;
    hooks.context = &g_jobTally;
    AddTestHold(hooks);
    g_jobTally.ran = SortFiles(g_jobSettings, g_fileQueue, hooks);
    g_jobEnded = true;
    SendMessageW(g_progressWindow, WM_SORTDONE, 0, 0);
    return 0;
}
