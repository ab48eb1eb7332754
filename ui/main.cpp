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
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainWindow, 0);
    return 0;
}
