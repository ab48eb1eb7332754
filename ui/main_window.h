// The main window (dialog IDD_MAIN): takes the two folders and the move
// flag into g_jobSettings, checks the folders before a job, hosts the file
// queue's hidden list control, opens the progress and About windows, and
// says what a job left behind once it has ended. Ending it ends the program.
#pragma once

#include <windows.h>

INT_PTR CALLBACK MainWindow(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
