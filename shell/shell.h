// Start-up, the main window and the search dialog.
#pragma once
#include "engine/search.h"
#include "platform/pm/pm.h"

extern SEARCHREQUEST SearchRequest;  // the one request block of the program
extern TID tidSearch;                // the search thread most recently created
extern HWND hwndSearchDlg;           // the search dialog while it is open, else 0

MRESULT EXPENTRY ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY SearchDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void PositionFrame(HWND hwndFrame);
// The main entry's steps; returns the process exit code.
int KorvelMain(int argc, char** argv);
