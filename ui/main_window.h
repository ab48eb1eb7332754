// The main window (dialog IDD_MAIN): takes the two folders and the move
// flag into g_jobSettings, hosts the file queue's hidden list control, and
// opens the progress and About windows. Ending it ends the program.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainWindow(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
