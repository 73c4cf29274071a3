#pragma once
// Resource and command ids of Parvex.exe (res/parvex.rcs).

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PARVEX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_BUTTON1 1000
#define IDC_BUTTON2 1004
#define IDC_BUTTON3 1006

// The About box's system-menu command (the low four bits are free for the system).
#define IDM_ABOUTBOX 0x0010
