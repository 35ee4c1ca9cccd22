// Resource, control and command ids, shared by zobrel.rc and the code.
#pragma once

// Resources.
#define IDR_MAINMENU 101
#define IDR_ACCEL 102
#define IDD_ABOUT 103
#define IDI_APP 104

// Controls.
#define IDC_FILELIST 100
#define IDC_SUPPORT 1001
#define IDC_STATUSBAR 39999

// Commands of the menu and the accelerators.
#define IDM_OPEN 40000
#define IDM_EXIT 40001
#define IDM_SHOW_EXT 40002
#define IDM_SORT_WITH_EXT 40003
#define IDM_EXTRACT 40005
#define IDM_TRANSFER 40006
#define IDM_HELP_CONTENTS 40009
#define IDM_ABOUT 40011
#define IDM_SELECT_ALL 40013
#define IDM_DELETE 40015
#define IDM_DELETE_LFN 40017
#define IDM_UP 40019
