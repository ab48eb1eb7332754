// Resource ids of the program, shared by the resource script and ui/.
#pragma once

// Dialog templates
#define IDD_MAIN            101
#define IDD_PROGRESS        103
#define IDD_ABOUT           106

// Icon groups; the lowest id is the program file's icon
#define IDI_APP             105
#define IDI_APP_LIGHT       107
#define IDI_APP_BLACK       108

// Controls of the main window
#define IDC_INPUT_FOLDER    1001
#define IDC_OUTPUT_FOLDER   1002
#define IDC_SORT            1003
#define IDC_FILE_QUEUE      1004
#define IDC_ABOUT           1006
#define IDC_BROWSE_INPUT    1007
#define IDC_BROWSE_OUTPUT   1008
#define IDC_MOVE_FILES      1009

// Controls without an id of their own
#define IDC_NONE            -1
