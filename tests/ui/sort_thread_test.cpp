// The Windows worker: RunSortJob runs the job over the process-wide state,
// counts what became of each file, and tells the progress window with
// WM_SORTDONE, sent synchronously.
#include "sort_thread.h"

#include <cstring>

#include <gtest/gtest.h>
#include <commctrl.h>

#include "copy_file.h"
#include "test_support.h"

namespace {

struct SortDoneSeen {
    int count = 0;
    bool jobEndedRaised = false;   // g_jobEnded was up when the message came
    bool sent = false;             // it came through a send, not a post
};
SortDoneSeen g_seen;

LRESULT CALLBACK ProgressStandIn(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SORTDONE && wParam == 0 && lParam == 0) {
        ++g_seen.count;
        g_seen.jobEndedRaised = g_jobEnded;
        g_seen.sent = InSendMessage() != FALSE;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A window standing in for the progress window, holding the queue's list
// control as the main window does, and a worker run to its end.
class RunSortJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ProgressStandIn;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "VellorinProgressStandIn";
        RegisterClassA(&windowClass);
        window_ = CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP, 0, 0, 10, 10,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
        CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_SMALLICON, 0, 0, 6, 6, window_,
                        reinterpret_cast<HMENU>(1004), windowClass.hInstance, nullptr);
        g_fileQueue.Attach(window_, 1004);
        g_progressWindow = window_;
        g_seen = SortDoneSeen{};
    }

    void TearDown() override { DestroyWindow(window_); }

    // Runs a job from `input` to `output` on a worker thread, servicing its
    // queue requests here; returns the worker's exit code.
    DWORD RunJob(bool move)
    {
        std::strcpy(g_jobSettings.inputFolder, input_.Path().c_str());
        std::strcpy(g_jobSettings.outputFolder, output_.Path().c_str());
        g_jobSettings.moveFiles = move;
        g_stopRequest = false;
        g_jobEnded = false;
        HANDLE worker = CreateThread(nullptr, 0, RunSortJob, nullptr, 0, nullptr);
        while (MsgWaitForMultipleObjects(1, &worker, FALSE, 20000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
        }
        DWORD exitCode = 1;
        GetExitCodeThread(worker, &exitCode);
        CloseHandle(worker);
        return exitCode;
    }

    TempFolder input_;
    TempFolder output_;
    HWND window_ = nullptr;
};

TEST_F(RunSortJobTest, SortsOverTheProcessWideStateThenSendsSortDone)
{
    input_.Write("a.mp3", PatternBytes(kTransferBlockSize + 1, 3) + Id3v1Tag("Artist"));
    input_.Write("b.mp3", "untagged");

    EXPECT_EQ(RunJob(false), 0u);

    EXPECT_EQ(g_seen.count, 1);
    EXPECT_TRUE(g_seen.sent);
    EXPECT_TRUE(g_seen.jobEndedRaised);
    EXPECT_EQ(FilesBelow(output_.root()), (std::set<std::string>{ "Artist/a.mp3", "b.mp3" }));
    EXPECT_EQ(std::string(g_jobSettings.outputFolder), output_.Path() + "\\");
    EXPECT_TRUE(g_jobTally.ran);
    EXPECT_EQ(g_jobTally.filed, 2);
    EXPECT_FALSE(NeedsTelling(g_jobTally));
}

TEST_F(RunSortJobTest, CountsTheFilesItLeftInPlace)
{
    input_.Write("a.mp3", "new" + Id3v1Tag("Artist"));
    input_.Write("b.mp3", "filed" + Id3v1Tag("Artist"));
    output_.Write("Artist/a.mp3", "there before");

    EXPECT_EQ(RunJob(true), 0u);

    EXPECT_EQ(g_seen.count, 1);
    EXPECT_EQ(g_jobTally.filed, 1);
    EXPECT_EQ(g_jobTally.left, (std::map<EntryOutcome, int>{ { EntryOutcome::kLeftDestinationExists, 1 } }));
    EXPECT_TRUE(NeedsTelling(g_jobTally));
    EXPECT_EQ(ReadWhole(input_.root() / "a.mp3"), "new" + Id3v1Tag("Artist"));
}

// A later job starts from zero, not from the counts of the one before.
TEST_F(RunSortJobTest, EachJobCountsAfresh)
{
    input_.Write("a.mp3", "new" + Id3v1Tag("Artist"));
    output_.Write("Artist/a.mp3", "there before");
    RunJob(true);
    ASSERT_EQ(FilesLeft(g_jobTally), 1);

    std::filesystem::remove(output_.root() / "Artist" / "a.mp3");
    RunJob(true);
    EXPECT_EQ(g_jobTally.filed, 1);
    EXPECT_EQ(FilesLeft(g_jobTally), 0);
}

} // namespace
