// Identifiers of the program's dialogs, controls, pictures and pointers.
#pragma once

// Search dialog
#define DLG_SEARCH 100
// Within one dialog each control needs its own number, because WinWindowFromID finds a control by
// it.
#define IDC_PATH 101
#define IDC_START 103
#define IDC_CANCEL 104
#define IDC_END 105
#define IDC_PATHLABEL 107
#define IDC_STATUS 108
#define IDC_FILESPEC 110
#define IDC_SPECLABEL 111
// The same number as BMP_LOGO_SEARCHLEFT. The template names the bitmap by the text "#112", so a
// new bitmap number must be entered there too.
#define IDC_LOGOLEFT 112
#define IDC_DUPLICATES 113
#define IDC_ALLDRIVES 114
#define IDC_LOGORIGHT 115
#define IDC_MATCHING 116
#define IDC_MODELABEL 117
#define IDC_STATUSFRAME 118
#define IDC_DRIVES 119

// Results dialog
#define DLG_RESULTS 200
#define IDC_COUNT 201
#define IDC_VIEW 203
#define IDC_DELETE 204
#define IDC_RESULTSEND 206
#define IDC_EXECUTE 207
#define IDC_RESULTSLOGOLEFT 212
#define IDC_RESULTSLOGORIGHT 213
#define IDC_RESULTS 214
#define IDC_RESULTSFRAME 215

// Delete confirmation
#define DLG_DELETE 300
#define IDC_DELETELIST 301
// Also the result with which DeleteDlgProc dismisses the dialog on CANCEL, so it must stay
// different from DELETE_DONE.
#define IDC_DELETECANCEL 302
#define IDC_DELETECONFIRM 303

// Drive information dialog
#define DLG_DRIVEINFO 600
#define IDC_SECTORS 607
#define IDC_TOTALLABEL 609
#define IDC_FREELABEL 610
#define IDC_VOLUMELABEL 611
#define IDC_SERIALLABEL 612
#define IDC_INFOFRAME 613
#define IDC_SECTORSLABEL 614
#define IDC_BYTESLABEL 615
#define IDC_VOLUME 616
#define IDC_SERIAL 617
#define IDC_BYTES 618
#define IDC_TOTAL 619
#define IDC_FREE 620
#define IDC_DRIVETITLE 621
#define IDC_CLOSE 623

// Pictures (bitmaps) and pointers (icons)
#define BMP_LOGO_SEARCHLEFT 112
#define BMP_LOGO_SEARCHRIGHT 115
#define BMP_LOGO_RESULTSLEFT 212
// Written as the text "#213" in the results template, which the preprocessor does not keep in step
// with this number.
#define BMP_LOGO_RESULTSRIGHT 213
#define ICO_HARDDRIVE 120
#define ICO_CDROM 121
#define BMP_TITLE 400
#define ICO_APP 401
