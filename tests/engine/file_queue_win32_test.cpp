// The queue's list control stays hidden however the queue drives it: it is
// never part of what the user sees.
#include "file_queue.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

namespace {

TEST(FileQueueWindows, TheControlStaysHiddenThroughAttachAppendsAndClear)
{
    InitCommonControls();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND window = CreateWindowExA(0, "STATIC", "queue", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  instance, nullptr);
    HWND control = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_SMALLICON | LVS_ALIGNLEFT,
                                   0, 0, 6, 6, window, reinterpret_cast<HMENU>(1004), instance,
                                   nullptr);
    ASSERT_NE(control, nullptr);
    FileQueue queue;

    queue.Attach(window, 1004);
    queue.Append("C:\\one.mp3");
    queue.Clear();
    queue.Append("C:\\two.mp3");

    EXPECT_EQ(GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(queue.Count(), 1);
    DestroyWindow(window);
}

} // namespace
