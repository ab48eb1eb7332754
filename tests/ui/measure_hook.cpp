// Loaded into the running program by the probe (a message hook on the
// window's thread), so that each control's text is measured in the
// program's own process, with the font the control really draws with: a
// font handle means nothing in another process.
//
// On the probe's posted request it writes one line per visible child of the
// window: id, class, style, client width and height, the text's extent on
// one line (GetTextExtentPoint32A, prefix marks left out where the control
// hides them), the size the text takes when wrapped to the client width,
// and the text. The lines go to a file named after the window in the
// temporary folder; the file appears, whole, by a rename.
#include <windows.h>

#include <cstdio>

namespace {

// Statics without SS_NOPREFIX and every button draw "&x" as an underlined x.
bool DrawsPrefixes(HWND control, const char* className)
{
    if (lstrcmpiA(className, "Static") != 0)
        return true;
    return (GetWindowLongA(control, GWL_STYLE) & SS_NOPREFIX) == 0;
}

// The text as drawn: "&&" shows as "&", a single "&" not at all.
void DropPrefixes(const char* text, char* shown)
{
    for (; *text; ++text) {
        if (*text == '&') {
            ++text;
            if (!*text)
                break;
        }
        *shown++ = *text;
    }
    *shown = '\0';
}

void PrintEscaped(std::FILE* out, const char* text)
{
    for (; *text; ++text) {
        if (*text == '\n')
            std::fputs("\\n", out);
        else if (*text == '\t')
            std::fputs("\\t", out);
        else if (*text == '\\')
            std::fputs("\\\\", out);
        else if (*text != '\r')
            std::fputc(*text, out);
    }
}

void MeasureChild(HWND child, std::FILE* out)
{
    char text[1024] = {};
    GetWindowTextA(child, text, sizeof text);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    bool prefixes = DrawsPrefixes(child, className);
    char shown[1024] = {};
    if (prefixes)
        DropPrefixes(text, shown);
    else
        lstrcpynA(shown, text, sizeof shown);

    RECT client = {};
    GetClientRect(child, &client);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0));
    HDC dc = GetDC(child);
    HGDIOBJ previous = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    SIZE extent = {};
    GetTextExtentPoint32A(dc, shown, lstrlenA(shown), &extent);
    RECT wrapped = { 0, 0, client.right, 0 };
    DrawTextA(dc, text, -1, &wrapped,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | (prefixes ? 0 : DT_NOPREFIX));
    SelectObject(dc, previous);
    ReleaseDC(child, dc);

    std::fprintf(out, "%d\t%s\t%08lx\t%ld %ld\t%ld %ld\t%ld %ld\t", GetDlgCtrlID(child), className,
                 static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)),
                 client.right, client.bottom, extent.cx, extent.cy, wrapped.right, wrapped.bottom);
    PrintEscaped(out, text);
    std::fputc('\n', out);
}

void Measure(HWND window)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    char part[MAX_PATH + 64] = {};
    char done[MAX_PATH + 64] = {};
    std::snprintf(part, sizeof part, "%svellorin-measure-%p.part", folder, static_cast<void*>(window));
    std::snprintf(done, sizeof done, "%svellorin-measure-%p.txt", folder, static_cast<void*>(window));
    std::FILE* out = std::fopen(part, "w");
    if (!out)
        return;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child))
            MeasureChild(child, out);
    std::fclose(out);
    MoveFileExA(part, done, MOVEFILE_REPLACE_EXISTING);
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK MeasureHook(int code, WPARAM wParam, LPARAM lParam)
{
    static const UINT request = RegisterWindowMessageA("VellorinMeasureTexts");
    MSG* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == request) {
        Measure(message->hwnd);
        message->message = WM_NULL;   // the window itself never sees the request
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
