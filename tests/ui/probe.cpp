// Reads the state of another program's windows back through Win32 calls, for
// the UI tests: window lists, control texts, styles and places, focus,
// default button, check state, queue length, resources, and the texts'
// extents measured inside the program (measure_hook.cpp); also sends stray
// messages. Run in the same Wine session as the program; prints
// tab-separated lines on standard output.
//
//   vellorin_probe DESKTOP COMMAND [ARGUMENT...]
//   (roundtrip HWND HEX: a text set and read back as UTF-16)
//
// DESKTOP names the desktop whose windows are read ("-" for the default).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND ParseWindow(const char* text)
{
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoul(text, nullptr, 16)));
}

// Window texts may hold line feeds; keep one record per line.
void PrintEscaped(const char* text)
{
    for (; *text; ++text) {
        if (*text == '\n')
            std::fputs("\\n", stdout);
        else if (*text == '\r')
            std::fputs("\\r", stdout);
        else if (*text == '\t')
            std::fputs("\\t", stdout);
        else if (*text == '\\')
            std::fputs("\\\\", stdout);
        else
            std::fputc(*text, stdout);
    }
}

// Asks the window itself, so an edit control's own text comes back; gives
// up rather than hang on a busy window.
void ReadText(HWND hwnd, char* text, int size)
{
    DWORD_PTR length = 0;
    text[0] = '\0';
    SendMessageTimeoutA(hwnd, WM_GETTEXT, size, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 2000, &length);
    text[size - 1] = '\0';
}

void PrintWindow(HWND hwnd)
{
    char className[256] = {};
    char text[1024] = {};
    GetClassNameA(hwnd, className, sizeof className);
    ReadText(hwnd, text, sizeof text);
    DWORD pid = 0;
    DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
    RECT rect = {};
    GetWindowRect(hwnd, &rect);
    std::printf("%p\t%lu\t%lu\t%d\t%d\t%p\t%ld %ld %ld %ld\t%s\t", static_cast<void*>(hwnd),
                pid, tid, IsWindowVisible(hwnd) ? 1 : 0, IsWindowEnabled(hwnd) ? 1 : 0,
                static_cast<void*>(GetWindow(hwnd, GW_OWNER)),
                rect.left, rect.top, rect.right, rect.bottom, className);
    PrintEscaped(text);
    std::fputc('\n', stdout);
}

BOOL CALLBACK PrintTopLevel(HWND hwnd, LPARAM)
{
    PrintWindow(hwnd);
    return TRUE;
}

// Header: the parent's client size and its origin on the screen, in pixels.
// Then one line per child, in Z order (the order the dialog manager created
// them from the template): id, class, style, extended style, client
// rectangle, screen rectangle, text.
// Sets the control's text as UTF-16 (given as hexadecimal code units) and
// reads it back the same way: whether the window holds every character as
// itself, as a Unicode window does, or through a code page.
int RoundTripText(HWND control, const char* hex)
{
    wchar_t text[1024] = {};
    std::size_t length = 0;
    for (; length + 1 < sizeof text / sizeof text[0] && std::strlen(hex) >= 4; hex += 4) {
        char unit[5] = { hex[0], hex[1], hex[2], hex[3], '\0' };
        text[length++] = static_cast<wchar_t>(std::strtoul(unit, nullptr, 16));
    }
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    wchar_t back[1024] = {};
    SendMessageW(control, WM_GETTEXT, sizeof back / sizeof back[0], reinterpret_cast<LPARAM>(back));
    std::printf("roundtrip\t%d\t", IsWindowUnicode(control) ? 1 : 0);
    for (const wchar_t* unit = back; *unit; ++unit)
        std::printf("%04x", static_cast<unsigned>(*unit));
    std::printf("\n");
    return 0;
}

int ListControls(HWND parent)
{
    RECT client = {};
    GetClientRect(parent, &client);
    POINT origin = {};
    ClientToScreen(parent, &origin);
    std::printf("client\t%ld %ld\t%ld %ld\n", client.right, client.bottom, origin.x, origin.y);
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char className[256] = {};
        char text[1024] = {};
        GetClassNameA(child, className, sizeof className);
        ReadText(child, text, sizeof text);
        RECT screen = {};
        GetWindowRect(child, &screen);
        POINT topLeft = { screen.left, screen.top };
        POINT bottomRight = { screen.right, screen.bottom };
        ScreenToClient(parent, &topLeft);
        ScreenToClient(parent, &bottomRight);
        std::printf("%d\t%s\t%08lx\t%08lx\t%ld %ld %ld %ld\t%ld %ld %ld %ld\t",
                    GetDlgCtrlID(child), className,
                    static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)),
                    static_cast<unsigned long>(GetWindowLongA(child, GWL_EXSTYLE)),
                    topLeft.x, topLeft.y, bottomRight.x, bottomRight.y,
                    screen.left, screen.top, screen.right, screen.bottom);
        PrintEscaped(text);
        std::fputc('\n', stdout);
    }
    return 0;
}

int PrintFocus(HWND hwnd)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info))
        return 1;
    std::printf("focus\t%p\t%d\nactive\t%p\n", static_cast<void*>(info.hwndFocus),
                info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0,
                static_cast<void*>(info.hwndActive));
    return 0;
}

// The point of the window's close box, found by asking the window itself.
int FindCloseBox(HWND hwnd)
{
    RECT rect = {};
    GetWindowRect(hwnd, &rect);
    for (int y = rect.top; y < rect.top + 40 && y < rect.bottom; ++y)
        for (int x = rect.right - 1; x > rect.right - 60 && x > rect.left; --x) {
            LRESULT hit = SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, y));
            if (hit == HTCLOSE) {
                // Aim at the middle of the box, a few pixels in.
                std::printf("closebox\t%d %d\n", x - 6, y + 6);
                return 0;
            }
        }
    return 1;
}

BOOL CALLBACK PrintLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR)
{
    HRSRC found = FindResourceExA(module, type, name, language);
    DWORD size = SizeofResource(module, found);
    const unsigned char* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    std::printf("resource\t%u\t%u\t%04x\t", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(type)),
                static_cast<unsigned>(reinterpret_cast<UINT_PTR>(name)), language);
    for (DWORD i = 0; i < size; ++i)
        std::printf("%02x", data[i]);
    std::fputc('\n', stdout);
    return TRUE;
}

BOOL CALLBACK ListLanguages(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR)
{
    if (!IS_INTRESOURCE(name)) {
        std::printf("named\t%s\n", name);
        return TRUE;
    }
    EnumResourceLanguagesA(module, type, name, PrintLanguage, 0);
    return TRUE;
}

BOOL CALLBACK ListNames(HMODULE module, LPSTR type, LONG_PTR)
{
    if (!IS_INTRESOURCE(type)) {
        std::printf("named-type\t%s\n", type);
        return TRUE;
    }
    EnumResourceNamesA(module, type, ListLanguages, 0);
    return TRUE;
}

// Every resource of a program file: type, name, language and its bytes.
int ListResources(const char* path)
{
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return 1;
    EnumResourceTypesA(module, ListNames, 0);
    FreeLibrary(module);
    return 0;
}

// Runs a program on this desktop and returns its exit code.
int Launch(const char* desktop, char* commandLine)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = const_cast<char*>(desktop);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 255;
    std::printf("pid\t%lu\n", process.dwProcessId);
    std::fflush(stdout);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("exit\t%lu\n", code);
    return 0;
}

// Ends a program that a failed test left running.
int EndProgram(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return 1;
    BOOL ended = TerminateProcess(process, 1);
    CloseHandle(process);
    return ended ? 0 : 1;
}

// Measures the texts of `window`'s controls inside the program that owns
// it: hooks the window's thread with measure_hook's procedure, posts the
// request, and prints the lines the hook writes.
int MeasureTexts(HWND window)
{
    HMODULE hook = LoadLibraryA("vellorin_measure.dll");
    // Through void*: FARPROC and HOOKPROC differ in their parameters.
    void* found = hook ? reinterpret_cast<void*>(GetProcAddress(hook, "MeasureHook")) : nullptr;
    HOOKPROC procedure = reinterpret_cast<HOOKPROC>(found);
    if (!procedure)
        return 1;
    char path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, path);
    std::snprintf(path + std::strlen(path), MAX_PATH - std::strlen(path), "vellorin-measure-%p.txt",
                  static_cast<void*>(window));
    DeleteFileA(path);
    HHOOK handle = SetWindowsHookExA(WH_GETMESSAGE, procedure, hook,
                                     GetWindowThreadProcessId(window, nullptr));
    if (!handle)
        return 1;
    PostMessageA(window, RegisterWindowMessageA("VellorinMeasureTexts"), 0, 0);
    std::FILE* in = nullptr;
    for (int tries = 0; tries < 100 && !in; ++tries) {
        in = std::fopen(path, "r");
        if (!in)
            Sleep(50);
    }
    UnhookWindowsHookEx(handle);
    if (!in)
        return 1;
    char line[2048];
    while (std::fgets(line, sizeof line, in))
        std::fputs(line, stdout);
    std::fclose(in);
    DeleteFileA(path);
    return 0;
}

// Sends or posts a message with no parameters, as a stray from another program would.
int SendStray(HWND window, const char* how, const char* number)
{
    UINT message = static_cast<UINT>(std::strtoul(number, nullptr, 0));
    if (std::strcmp(how, "post") == 0)
        return PostMessageA(window, message, 0, 0) ? 0 : 1;
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(window, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) ? 0 : 1;
}

// Keeps the desktop alive (Wine ends a desktop when its last program ends)
// until the file at `path` exists.
int Hold(const char* path)
{
    while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        Sleep(100);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const char* desktop = argv[1];
    const char* command = argv[2];
    if (std::strcmp(desktop, "-") != 0) {
        HDESK handle = OpenDesktopA(desktop, 0, FALSE, GENERIC_ALL);
        if (!handle || !SetThreadDesktop(handle)) {
            std::fprintf(stderr, "cannot open desktop %s\n", desktop);
            return 3;
        }
    }
    if (std::strcmp(command, "windows") == 0)
        return EnumWindows(PrintTopLevel, 0) ? 0 : 1;
    if (argc < 4)
        return 2;
    if (std::strcmp(command, "hold") == 0)
        return Hold(argv[3]);
    if (std::strcmp(command, "end") == 0)
        return EndProgram(std::strtoul(argv[3], nullptr, 10));
    if (std::strcmp(command, "launch") == 0)
        return Launch(desktop, argv[3]);
    if (std::strcmp(command, "resources") == 0)
        return ListResources(argv[3]);
    HWND hwnd = ParseWindow(argv[3]);
    if (!IsWindow(hwnd))
        return 4;
    if (std::strcmp(command, "controls") == 0)
        return ListControls(hwnd);
    if (std::strcmp(command, "child") == 0 && argc > 4) {
        HWND child = GetDlgItem(hwnd, std::atoi(argv[4]));
        std::printf("child\t%p\n", static_cast<void*>(child));
        return child ? 0 : 1;
    }
    if (std::strcmp(command, "focus") == 0)
        return PrintFocus(hwnd);
    if (std::strcmp(command, "roundtrip") == 0 && argc > 4)
        return RoundTripText(hwnd, argv[4]);
    if (std::strcmp(command, "defid") == 0) {
        LRESULT result = SendMessageA(hwnd, DM_GETDEFID, 0, 0);
        std::printf("defid\t%d\n", HIWORD(result) == DC_HASDEFID ? LOWORD(result) : 0);
        return 0;
    }
    if (std::strcmp(command, "check") == 0) {
        std::printf("check\t%ld\n", static_cast<long>(SendMessageA(hwnd, BM_GETCHECK, 0, 0)));
        return 0;
    }
    if (std::strcmp(command, "count") == 0) {
        std::printf("count\t%ld\n", static_cast<long>(SendMessageA(hwnd, LVM_GETITEMCOUNT, 0, 0)));
        return 0;
    }
    if (std::strcmp(command, "closebox") == 0)
        return FindCloseBox(hwnd);
    if (std::strcmp(command, "measure") == 0)
        return MeasureTexts(hwnd);
    if ((std::strcmp(command, "post") == 0 || std::strcmp(command, "send") == 0) && argc > 4)
        return SendStray(hwnd, command, argv[4]);
    return 2;
}
