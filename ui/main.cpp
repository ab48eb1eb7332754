// The program's entry: one modal main window, and the program ends with it.
#include <windows.h>

#include "main_window.h"
#include "resource.h"
#include "ui_state.h"

HINSTANCE g_instance = nullptr;
HICON g_appIcon = nullptr;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    g_instance = instance;
    g_appIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APP));
    // A Unicode dialog, so its folder fields hold UTF-16 as typed or pasted:
    // an ANSI one holds them in the code page, where a pasted "\uFF0E\uFF0E"
    // becomes ".." (the folder above) and other scripts become "?".
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainWindow, 0);
    return 0;
}
