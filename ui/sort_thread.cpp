#include "sort_thread.h"

#include "folder_layout.h"
#include "id3v1.h"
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
    // Copies are flushed a batch at a time, then named in queue order.
    hooks.flushInBatches = true;
    // Each file is opened once: its ID3v1 artist is read from the open
    // file (one seek and one read of the last 128 bytes; a small file's
    // from the bytes read for its copy) and its copy made from it.
    hooks.readTagsOfFile = ReadId3v1FieldsOfFile;
    hooks.readTagsOfBytes = ReadId3v1FieldsFromMemory;
    AddTestHold(hooks);
    g_jobTally.ran = SortFiles(g_jobSettings, g_fileQueue, hooks);
    g_jobEnded = true;
    SendMessageW(g_progressWindow, WM_SORTDONE, 0, 0);
    return 0;
}
