// On Windows the queue lives in a hidden list control, as in the program;
// this thread pumps messages while the worker runs, so the worker's
// synchronous queue requests are carried out here.
#include "test_support.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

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

namespace {

// Runs the shell `script` as the system's own program: Wine starts a Linux
// program as it starts a Windows one, but hands back a handle that does not
// wait for it, so this waits until `done` holds (30 s at most).
bool RunSystemScript(const std::string& script, const std::function<bool()>& done)
{
    std::string command = "/bin/sh -c \"" + script + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int tries = 0; tries < 1500; ++tries) {
        if (done())
            return true;
        Sleep(20);
    }
    return false;
}

// The Linux paths of `paths` in single quotes for the shell, in turn; false
// when Wine tells none for one, or one holds a quote.
bool QuotedUnixPaths(std::initializer_list<const fs::path*> paths, std::vector<std::string>& quoted)
{
    for (const fs::path* path : paths) {
        std::string text = UnixPathOf(*path);
        if (text.empty() || text.find('\'') != std::string::npos)
            return false;
        quoted.push_back("'" + text + "'");
    }
    return true;
}

} // namespace

bool MakeSystemLink(const fs::path& target, const fs::path& link, const fs::path& aside)
{
    std::vector<std::string> quoted;
    if (!QuotedUnixPaths({ &target, &link }, quoted) || (!aside.empty() && !QuotedUnixPaths({ &aside }, quoted)))
        return false;
    std::string script = (aside.empty() ? "" : "mv -- " + quoted[1] + " " + quoted[2] + " && ")
                       + "ln -s -- " + quoted[0] + " " + quoted[1];
    // Wine shows a link to a folder as a reparse point, one to a file as the file.
    return RunSystemScript(script, [&] {
        DWORD attributes = GetFileAttributesW(link.wstring().c_str());
        bool moved = aside.empty() || GetFileAttributesW(aside.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
        return moved && attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != FILE_ATTRIBUTE_DIRECTORY;
    });
}

bool RenameInTheSystem(const fs::path& file, const std::string& name)
{
    std::vector<std::string> quoted;
    const fs::path folder = file.parent_path();
    if (!QuotedUnixPaths({ &file, &folder }, quoted) || name.find_first_of("'/\\\"$`") != std::string::npos)
        return false;
    return RunSystemScript("mv -- " + quoted[0] + " " + quoted[1] + "/'" + name + "'", [&] {
        return GetFileAttributesW(file.wstring().c_str()) == INVALID_FILE_ATTRIBUTES;
    });
}
