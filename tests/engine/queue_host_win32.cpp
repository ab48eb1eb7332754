// On Windows the queue lives in a hidden list control, as in the program;
// this thread pumps messages while the worker runs, so the worker's
// synchronous queue requests are carried out here.
#include "test_support.h"

#include <string>
#include <system_error>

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

namespace {

// The Linux path of a Windows one, where Wine tells it; empty elsewhere.
std::string UnixPathOf(const fs::path& path)
{
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* unixPath = toUnix ? toUnix(path.wstring().c_str()) : nullptr;
    if (!unixPath)
        return std::string();
    std::string text = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return text;
}

} // namespace

bool MakeSystemLink(const fs::path& target, const fs::path& link, const fs::path& aside)
{
    std::string from = UnixPathOf(target), to = UnixPathOf(link);
    std::string away = aside.empty() ? std::string() : UnixPathOf(aside);
    if (from.empty() || to.empty() || (!aside.empty() && away.empty()))
        return false;
    for (const std::string* path : { &from, &to, &away }) {
        if (path->find('\'') != std::string::npos)
            return false;
    }
    // Wine starts a Linux program as it starts a Windows one.
    std::string command = "/bin/sh -c \"" + (away.empty() ? "" : "mv -- '" + to + "' '" + away + "' && ")
                        + "ln -s -- '" + from + "' '" + to + "'\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // Wine hands back a handle that does not wait for a Linux program, so
    // the link is waited for.
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int tries = 0; tries < 1500; ++tries) {
        DWORD attributes = GetFileAttributesW(link.wstring().c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
        Sleep(20);
    }
    return false;
}
