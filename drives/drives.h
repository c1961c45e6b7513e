// The drive list of the search dialog and the drive information dialog.
#pragma once
#include "platform/pm/pm.h"

// Text block entry of one listed drive (entries in the order of listing).
typedef struct _DRIVETEXT {
  char szCaption[9];  // "Drive %c"
  char szRoot[4];     // "%c:\"
} DriveText;

// Container record of one drive: the mini record and the program's own 16 bytes.
typedef struct _DRIVERECORD {
  MINIRECORDCORE core;
  PSZ pszRoot;    // the drive's root, "D:\"
  ULONG ulDrive;  // 3 = C: ... 26 = Z:
} DriveRecord;

// Fills IDC_DRIVES of the search dialog; leaves the last listed drive current.
MRESULT FillDriveList(HWND hwndDlg);
// Dialog procedure of DLG_DRIVEINFO; mp2 of WM_INITDLG is the drive number itself.
MRESULT EXPENTRY DriveInfoDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Puts commas between groups of three digits of a decimal text (up to 20 digits);
// pszOut needs room for 27 bytes.
void GroupDigits(const char* pszDigits, char* pszOut);
