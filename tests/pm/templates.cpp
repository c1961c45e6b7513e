// Templates and the recording procedure of the window-layer tests.
#include "tests/pm/fixture.h"

// Supplies the tests' dialogs as constant templates, along with the procedure that logs what they
// receive. The window layer gets a template by id through TestFindDialog and builds the dialog
// from it; RecordDlgProc appends each message to g_msgs, then answers it as g_behave says or
// leaves it to WinDefDlgProc. Both globals persist between tests, so the tests have to reset them.
// Templates state the lengths of their item and colour arrays by hand, so a count must change
// along with its array.
std::vector<Msg> g_msgs;
Behaviour g_behave;

// Logs before it answers, so a message it takes itself is recorded too, and messages caused by the
// default handling come after the one that caused them.
MRESULT EXPENTRY RecordDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  g_msgs.push_back({hwnd, msg, mp1, mp2});
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(g_behave.initFocus);
    case WM_COMMAND:
      // Only DID_CANCEL is held back. Commands from other buttons still reach WinDefDlgProc, which
      // ends the dialog with the button's id.
      if (SHORT1FROMMP(mp1) == DID_CANCEL && g_behave.handleEscape) return MRFROMLONG(TRUE);
      break;
    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == SC_CLOSE && g_behave.handleClose) return MRFROMLONG(TRUE);
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Drops paint, erase and size messages, whose number depends on drawing and layout. WM_INITDLG
// stays in, so a test comparing the whole result clears g_msgs after loading.
std::vector<Msg> Interesting() {
  std::vector<Msg> r;
  for (const Msg& m : g_msgs)
    if (m.msg != WM_PAINT && m.msg != WM_ERASEBACKGROUND && m.msg != WM_SIZE) r.push_back(m);
  return r;
}

namespace {
const PRESPARAM ppRed[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}};
const PRESPARAM ppDlg[] = {{PP_BACKGROUNDCOLOR, 68, 102, 127}};
// The normal and the pressed text colour must stay distinct, because a test tells the two states
// apart by counting pixels of each.
const PRESPARAM ppOpen[] = {{PP_FOREGROUNDCOLOR, 255, 0, 0}, {PP_HILITEFOREGROUNDCOLOR, 0, 0, 0}};

// Positions and sizes are dialog units from the lower-left corner. The order matters: it is the
// tab order, so the entry field is the first tab stop and Open comes directly after OK.
const DLGITEM itemsMain[] = {
    {WC_STATIC, "Name:", TID_TEXT, 6, 80, 40, 8, WS_VISIBLE | SS_TEXT | DT_LEFT | DT_TOP, ppRed, 1},
    {WC_ENTRYFIELD, "", TID_ENTRY, 50, 80, 100, 8,
     WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, nullptr, 0},
    {WC_BUTTON, "All Of Them", TID_CHECK, 6, 64, 80, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     nullptr, 0},
    {WC_BUTTON, "OK", TID_OK, 6, 4, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
     nullptr, 0},
    {WC_BUTTON, "Open", TID_OPEN, 56, 4, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ppOpen,
     2},
    {WC_STATIC, "#900", TID_PICTURE, 110, 50, 20, 16, WS_VISIBLE | SS_BITMAP, nullptr, 0},
    {WC_LISTBOX, nullptr, TID_LIST, 6, 24, 90, 36, WS_VISIBLE | WS_TABSTOP | LS_HORZSCROLL, nullptr,
     0},
    {WC_CONTAINER, nullptr, TID_CNR, 150, 4, 110, 70,
     WS_VISIBLE | WS_TABSTOP | CCS_SINGLESEL | CCS_AUTOPOSITION | CCS_READONLY | CCS_MINIRECORDCORE,
     nullptr, 0},
    {WC_STATIC, "Group", TID_GROUP, 2, 20, 140, 58, WS_VISIBLE | SS_GROUPBOX | DT_HALFTONE, nullptr,
     0},
};
// Position 40, 30 and size 270 by 94, followed by one colour and nine items. The tests repeat the
// size, the OK button's y of 4 and the picture's y of 50.
const DLGTEMPLATE dlgMain = {TDLG_MAIN,
                             "KORVEL  Test",
                             40,
                             30,
                             270,
                             94,
                             WS_VISIBLE | FS_BORDER,
                             FCF_TITLEBAR | FCF_SYSMENU,
                             ppDlg,
                             1,
                             itemsMain,
                             9};

// Shared by the child, off-screen and system-modal dialogs; as the button is the default one,
// Enter can press it.
const DLGITEM itemsChild[] = {
    {WC_BUTTON, "Close", TID_CHILDBTN, 10, 4, 40, 14,
     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, nullptr, 0},
};
// Small and near the corner, so that it fits the screen unmoved; a test computes its expected
// position from the 60 and 40.
const DLGTEMPLATE dlgChild = {
    TDLG_CHILD, "Child", 60,         40, 80, 30, WS_VISIBLE | FS_BORDER, FCF_TITLEBAR | FCF_SYSMENU,
    nullptr,    0,       itemsChild, 1};

// Placed partly off the screen, and system-modal: the same single button.
const DLGTEMPLATE dlgOffScreen = {TDLG_OFFSCREEN,
                                  "Off",
                                  -54,
                                  -14,
                                  485,
                                  84,
                                  WS_VISIBLE | FS_BORDER,
                                  FCF_TITLEBAR | FCF_SYSMENU,
                                  nullptr,
                                  0,
                                  itemsChild,
                                  1};
// The same button without BS_DEFAULT, for checking Enter in a dialog that has no default button.
const DLGITEM itemsPlain[] = {
    {WC_BUTTON, "Close", TID_CHILDBTN, 10, 4, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     nullptr, 0},
};
// Far outside: with characters 6 pixels wide, 5000 units are 7500 pixels.
const DLGTEMPLATE dlgFarRight = {
    TDLG_FARRIGHT,          "Far",        5000,    3000, 80,         30,
    WS_VISIBLE | FS_BORDER, FCF_TITLEBAR, nullptr, 0,    itemsPlain, 1};
const DLGTEMPLATE dlgSysModal = {TDLG_SYSMODAL,
                                 "Sys",
                                 67,
                                 42,
                                 80,
                                 30,
                                 WS_VISIBLE | FS_BORDER | FS_SYSMODAL,
                                 FCF_TITLEBAR | FCF_SYSMENU,
                                 nullptr,
                                 0,
                                 itemsChild,
                                 1};

// The container leaves a margin inside the 400 by 170 dialog: 4 + 392 = 396 across and 4 + 160 =
// 164 up.
const DLGITEM itemsDetail[] = {
    {WC_CONTAINER, nullptr, TID_DETAILS, 4, 4, 392, 160,
     WS_VISIBLE | WS_TABSTOP | CCS_SINGLESEL | CCS_READONLY | CCS_MINIRECORDCORE, nullptr, 0},
};
const DLGTEMPLATE dlgDetail = {TDLG_DETAIL,
                               "Details",
                               3,
                               7,
                               400,
                               170,
                               FS_BORDER,  // shown by the test once it is filled
                               FCF_TITLEBAR | FCF_SYSMENU,
                               nullptr,
                               0,
                               itemsDetail,
                               1};
// A drive container of the search dialog's size, by a push button and an entry field.
const DLGITEM itemsDrives[] = {
    {WC_ENTRYFIELD, "", TID_ENTRY, 120, 62, 100, 8,
     WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, nullptr, 0},
    {WC_BUTTON, "OK", TID_OK, 120, 4, 40, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
     nullptr, 0},
    {WC_CONTAINER, nullptr, TID_DRIVES, 6, 2, 99, 79,
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | CCS_SINGLESEL | CCS_AUTOPOSITION | CCS_READONLY |
         CCS_MINIRECORDCORE,
     nullptr, 0},
};
// The container ends at 6 + 99 = 105 units, clear of the entry field and button that start at 120.
const DLGTEMPLATE dlgDrives = {TDLG_DRIVES,
                               "Drives",
                               20,
                               20,
                               240,
                               84,
                               WS_VISIBLE | FS_BORDER,
                               FCF_TITLEBAR | FCF_SYSMENU,
                               nullptr,
                               0,
                               itemsDrives,
                               3};
}  // namespace

// A new template has to be added to this list to be found. The pointers refer to constants that
// live as long as the program; an unknown id gives null.
const DLGTEMPLATE* TestFindDialog(ULONG idDlg) {
  for (const DLGTEMPLATE* t :
       {&dlgMain, &dlgChild, &dlgDetail, &dlgOffScreen, &dlgFarRight, &dlgSysModal, &dlgDrives})
    if (t->idDlg == idDlg) return t;
  return nullptr;
}
