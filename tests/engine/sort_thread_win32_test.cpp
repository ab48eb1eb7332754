// The Windows worker: RunSortJob runs the job over the process-wide state and
// tells the progress window with WM_SORTDONE, sent synchronously.
#include "sort_thread_win32.h"

#include <cstring>

#include <gtest/gtest.h>
#include <commctrl.h>

#include "copy_file.h"
#include "test_support.h"

namespace {

// A plain int is enough: Windows runs a window procedure on the thread that created the window,
// here the test's own, even when the worker sends the message.
int g_sortDoneCount = 0;

LRESULT CALLBACK ProgressStandIn(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SORTDONE && wParam == 0 && lParam == 0) {
        ++g_sortDoneCount;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(RunSortJob, SortsOverTheProcessWideStateThenSendsSortDone)
{
    TempFolder input;
    TempFolder output;
    // The body is one byte longer than kTransferBlockSize, so the file cannot fit in one block of
    // that size.
    input.Write("a.mp3", PatternBytes(kTransferBlockSize + 1, 3) + Id3v1Tag("Artist"));
    input.Write("b.mp3", "untagged");

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ProgressStandIn;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "VellorinProgressStandIn";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    // The child's id, 1004, must match the one given to Attach below.
    CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_SMALLICON, 0, 0, 6, 6, window,
                    reinterpret_cast<HMENU>(1004), windowClass.hInstance, nullptr);
    g_fileQueue.Attach(window, 1004);
    g_progressWindow = window;
    std::strcpy(g_jobSettings.inputFolder, input.Path().c_str());
    std::strcpy(g_jobSettings.outputFolder, output.Path().c_str());
    g_jobSettings.moveFiles = false;
    g_stopRequest = false;
    g_sortDoneCount = 0;

    HANDLE worker = CreateThread(nullptr, 0, RunSortJob, nullptr, 0, nullptr);
    // A result of WAIT_OBJECT_0 + 1 means messages are waiting, and PeekMessageA also delivers
    // sent ones; without this loop the worker's send would never return. The thread's end, or 20
    // seconds without either, ends the loop.
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, 20000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    // Starting at 1 keeps a failed query from passing as success; a worker still running gives
    // STILL_ACTIVE (259), which fails too.
    DWORD exitCode = 1;
    GetExitCodeThread(worker, &exitCode);
    CloseHandle(worker);
    DestroyWindow(window);

    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(g_sortDoneCount, 1);
    EXPECT_EQ(FilesBelow(output.root()), (std::set<std::string>{ "Artist/a.mp3", "b.mp3" }));
    // The run changes the shared setting itself, leaving a backslash at its end.
    EXPECT_EQ(std::string(g_jobSettings.outputFolder), output.Path() + "\\");
}

} // namespace
