// Test seams of the window layer: scripting dialogs from tests with real Qt input
// events, answering message boxes, and reading what the controls show.
#pragma once
#include "platform/pm/pm.h"

// Called each time a dialog's modal loop starts (after WM_INITDLG), with the dialog and
// its template id; the hook may drive it (clicks, keys, WinDismissDlg). Null removes.
typedef void (*PFNDLGHOOK)(HWND hwndDlg, ULONG idDlg);
void PmTestSetDialogHook(PFNDLGHOOK pfn);
// When set, WinMessageBox calls it instead of showing a box and returns its answer;
// an answer of 0 shows the real box.
typedef ULONG (*PFNMBHOOK)(HWND hwndOwner, PCSZ pszText, PCSZ pszTitle, ULONG idWindow,
                           ULONG flStyle);
void PmTestSetMessageBoxHook(PFNMBHOOK pfn);
// Records DosBeep calls instead of sounding (null: sound).
void PmTestSetBeepHook(void (*pfn)(ULONG ulFrequency, ULONG ulDuration));

// Runs the event loop (posted messages included) for about ms milliseconds.
void PmTestProcessEvents(ULONG ms);
// TRUE when a WM_QUIT has been posted to this thread's queue since the last call
// (one read by a dialog's loop is held for the program's WinGetMsg); takes it.
BOOL PmTestTakeQuit(void);

// Real input events (QTest with modality honoured).
void PmTestClick(HWND hwnd);  // left click in the middle of a control
// Key press + release to hwnd's window; a control named by hwnd gets the focus first.
void PmTestKey(HWND hwnd, int qtKey);
void PmTestType(HWND hwnd, PCSZ pszUtf8);  // types text into a focused entry field
// Container: double click, Enter on, or start a drag of a record (null: empty space).
void PmTestCnrDoubleClick(HWND hwndCnr, PRECORDCORE prec);
void PmTestCnrEnter(HWND hwndCnr, PRECORDCORE prec);
void PmTestCnrDrag(HWND hwndCnr, PRECORDCORE prec);
void PmTestCnrSelect(HWND hwndCnr, PRECORDCORE prec);  // a click on the record

// What the container shows: rows in display order, cell text of a column (0-based),
// the title, and the record shown in a row.
ULONG PmTestCnrRowCount(HWND hwndCnr);
bool PmTestCnrCellText(HWND hwndCnr, ULONG row, ULONG col, char* pszBuf, ULONG cbBuf);
bool PmTestCnrTitle(HWND hwndCnr, char* pszBuf, ULONG cbBuf);
PRECORDCORE PmTestCnrRecordAt(HWND hwndCnr, ULONG row);
// A details view's column as the user sees it: its left edge in its pane (negative when
// scrolled past), its width, the pane's width, whether the text of the cell in row is
// wider than the column, and whether the heading fits the part of it in view.
typedef struct _PMTESTCOLUMN {
  LONG x, cx, cxPane;
  BOOL fCellCut, fHeadingShown;
} PMTESTCOLUMN;
bool PmTestCnrColumn(HWND hwndCnr, ULONG col, ULONG row, PMTESTCOLUMN* pcol);
// Scrolls the pane that holds col sideways with its scroll bar: to its end or its start.
void PmTestCnrScrollAcross(HWND hwndCnr, ULONG col, BOOL fEnd);
// Drags the split bar of a details view by dx pixels with the mouse.
void PmTestCnrDragSplit(HWND hwndCnr, LONG dx);
// Text that a list box shows in its row (display form).
bool PmTestListText(HWND hwndList, ULONG row, char* pszBuf, ULONG cbBuf);
// Pixel geometry of a window in screen coordinates, y upwards.
bool PmTestScreenRect(HWND hwnd, PRECTL prcl);
// Paints the window and its controls now, as a first showing would.
void PmTestPaintNow(HWND hwnd);
// Saves a picture of the window (QWidget::grab) as PNG.
bool PmTestGrab(HWND hwnd, PCSZ pszPngPath);
// Display form of program bytes (as every control shows them).
void PmDisplayText(PCSZ pszBytes, char* pszUtf8, ULONG cbBuf);
