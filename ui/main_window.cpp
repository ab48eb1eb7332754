#include "main_window.h"

#include <cstring>
#include <string>
#include <vector>

#include "about_window.h"
#include "folder_check.h"
#include "folder_chooser.h"
#include "job_tally.h"
#include "path_text.h"
#include "progress_window.h"
#include "resource.h"
#include "sort_thread.h"
#include "ui_state.h"
#include "wide_text_win32.h"

namespace {

const wchar_t kMissingFolderText[] =
    L"Please provide Absolute Paths to the Input Folder and the Output Folder.\n"
    L"Input Folder=Folder to sort Music from;\n"
    L"Output Folder=Folder to sort Music to.";

HWND s_inputEdit = nullptr;
HWND s_outputEdit = nullptr;
FolderChooser s_folderChooser;

void InitMainWindow(HWND hDlg)
{
    SendMessageW(hDlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(g_appIcon));
    s_inputEdit = GetDlgItem(hDlg, IDC_INPUT_FOLDER);
    s_outputEdit = GetDlgItem(hDlg, IDC_OUTPUT_FOLDER);
    // A folder text holds 260 characters; longer ones cannot be typed, and
    // the UTF-8 of any text typed fits the job's path text.
    SendMessageW(s_inputEdit, EM_LIMITTEXT, kMaxPathLength + 1, 0);
    SendMessageW(s_outputEdit, EM_LIMITTEXT, kMaxPathLength + 1, 0);
    g_fileQueue.Attach(hDlg, IDC_FILE_QUEUE);
}

// The edit's text in UTF-8, every character as typed. Bounded by the
// buffer's size, so even a text set past the edit's limit never runs beyond
// the path text; a text whose UTF-8 would not fit is left empty, never cut.
void CopyFolderText(HWND edit, char (&text)[kPathTextSize])
{
    std::memset(text, 0, sizeof text);
    wchar_t wide[kPathTextSize] = {};
    GetWindowTextW(edit, wide, kPathTextSize);
    if (!Utf8FromWide(wide, text, sizeof text))
        std::memset(text, 0, sizeof text);
}

// The engine's texts are UTF-8, and so the names in them; the box shows
// them as they are.
void ShowMessage(HWND owner, const std::string& text, const wchar_t* caption, UINT style)
{
    std::vector<wchar_t> wide(text.size() + 1);
    if (WideFromUtf8(text.c_str(), wide.data(), wide.size()))
        MessageBoxW(owner, wide.data(), caption, style);
}

// A job that ran to its end and left anything behind says so once the
// progress window has closed; one that filed everything says nothing.
void TellJobOutcome(HWND hDlg)
{
    if (NeedsTelling(g_jobTally))
        ShowMessage(hDlg, DescribeTally(g_jobTally), L"Vellorin", MB_OK | MB_ICONINFORMATION);
}

// The job changes the current directory as it runs, so both folders must be
// absolute; an input folder that is not there, or an output folder that
// cannot be made, would give a job that does nothing in silence.
void Sort(HWND hDlg)
{
    CopyFolderText(s_inputEdit, g_jobSettings.inputFolder);
    CopyFolderText(s_outputEdit, g_jobSettings.outputFolder);
    // An empty field gets the message as it stands; a text that names no
    // folder the job can use gets one more line, naming the field and why.
    const char* problem = FolderProblemOf(g_jobSettings.inputFolder, g_jobSettings.outputFolder);
    if (problem) {
        std::wstring text = kMissingFolderText;
        wchar_t line[128];
        if (g_jobSettings.inputFolder[0] != '\0' && g_jobSettings.outputFolder[0] != '\0'
            && WideFromUtf8(problem, line, sizeof line / sizeof line[0]))
            text += std::wstring(L"\n\n") + line;
        MessageBoxW(hDlg, text.c_str(), L"Error.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_PROGRESS), hDlg, ProgressWindow, 0)
        == kJobRanToEnd)
        TellJobOutcome(hDlg);
}

// The input folder gets the classic browser, the output folder the newer one.
void Browse(HWND hDlg, HWND edit, UINT flags)
{
    s_folderChooser.Prepare(hDlg);
    if (flags != 0)
        s_folderChooser.SetFlags(flags);
    const char* path = s_folderChooser.Choose();
    wchar_t wide[kPathTextSize];
    if (path && WideFromUtf8(path, wide, kPathTextSize))
        SetWindowTextW(edit, wide);
}

// The whole command word is compared, so only clicks and the dialog
// manager's commands act; edit notifications fall through.
BOOL RunCommand(HWND hDlg, WPARAM command)
{
    switch (command) {
    case IDOK:
    case IDCANCEL:
        EndDialog(hDlg, 0);
        return TRUE;
    case IDC_SORT:
        Sort(hDlg);
        return TRUE;
    case IDC_ABOUT:
        DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_ABOUT), hDlg, AboutWindow, 0);
        return TRUE;
    case IDC_BROWSE_INPUT:
        Browse(hDlg, s_inputEdit, 0);
        return TRUE;
    case IDC_BROWSE_OUTPUT:
        Browse(hDlg, s_outputEdit, BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS);
        return TRUE;
    case IDC_MOVE_FILES:
        // The check box toggles itself; the flag follows it click by click.
        g_jobSettings.moveFiles = !g_jobSettings.moveFiles;
        return TRUE;
    }
    return FALSE;
}

} // namespace

INT_PTR CALLBACK MainWindow(HWND hDlg, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        InitMainWindow(hDlg);
        return TRUE;   // the dialog manager puts the focus on Sort!
    case WM_COMMAND:
        return RunCommand(hDlg, wParam);
    }
    return FALSE;
}
