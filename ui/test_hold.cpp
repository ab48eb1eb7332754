// The test build's hold.
#include "test_hold.h"

#include <atomic>
#include <cstdlib>
#include <windows.h>

#include "sort_thread.h"

namespace {

// For the tests that drive the program, which must act on a running job at
// a known point whatever the machine's speed: with VELLORIN_TEST_HOLD_AT set
// to a number N and VELLORIN_TEST_HOLD_GATE to a path, the worker, as it
// takes the job's Nth file in hand, creates the gate file and waits until
// the gate is removed or the job is asked to stop. Without both, no hook is
// set.
int s_holdAt = 0;
int s_filesTaken = 0;
char s_holdGate[MAX_PATH];

bool ReadTestHold()
{
    char number[16];
    DWORD length = GetEnvironmentVariableA("VELLORIN_TEST_HOLD_AT", number, sizeof number);
    DWORD gate = GetEnvironmentVariableA("VELLORIN_TEST_HOLD_GATE", s_holdGate, sizeof s_holdGate);
    s_holdAt = length > 0 && length < sizeof number ? std::atoi(number) : 0;
    s_filesTaken = 0;
    return s_holdAt > 0 && gate > 0 && gate < sizeof s_holdGate;
}

void HoldForTest(void*, const char*)
{
    if (++s_filesTaken != s_holdAt)
        return;
    HANDLE gate = CreateFileA(s_holdGate, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (gate == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(gate);
    while (GetFileAttributesA(s_holdGate) != INVALID_FILE_ATTRIBUTES && !g_stopRequest)
        Sleep(10);
}

} // namespace

void AddTestHold(SortJobHooks& hooks)
{
    if (ReadTestHold())
        hooks.onEntryStart = HoldForTest;
}
