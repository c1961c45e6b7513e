// Shared pieces of the window-layer tests: the test templates, a recording dialog
// procedure, and access to the Qt object behind a window.
#pragma once
#include <QWidget>
#include <vector>

#include "platform/pm/internal.h"

// Test dialog ids and control ids.
#define TDLG_MAIN 900
#define TDLG_CHILD 920
#define TDLG_DETAIL 930
#define TDLG_OFFSCREEN 940
#define TDLG_FARRIGHT 941
#define TDLG_SYSMODAL 942
#define TDLG_DRIVES 950
#define TID_DRIVES 951
#define TID_ENTRY 901
#define TID_CHECK 902
#define TID_OK 903
#define TID_OPEN 904
#define TID_TEXT 905
#define TID_GROUP 906
#define TID_PICTURE 907
#define TID_LIST 908
#define TID_CNR 909
#define TID_CHILDBTN 921
#define TID_DETAILS 931
#define TBMP_TEST 900
#define TPTR_TEST 901

struct Msg {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  bool operator==(const Msg&) const = default;
};

// What a recording procedure does with the messages it may take itself.
struct Behaviour {
  bool handleEscape = false;  // WM_COMMAND DID_CANCEL answered with TRUE
  bool handleClose = false;   // WM_SYSCOMMAND SC_CLOSE answered with TRUE
  bool initFocus = false;     // WM_INITDLG returns TRUE
};

extern std::vector<Msg> g_msgs;
extern Behaviour g_behave;
MRESULT EXPENTRY RecordDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The test templates by id, registered with the window layer by main.
const DLGTEMPLATE* TestFindDialog(ULONG idDlg);
// The recorded messages other than paint and focus traffic.
std::vector<Msg> Interesting();

inline QWidget* Q(HWND hwnd) {
  pm::Wnd* w = pm::Find(hwnd);
  return w ? w->widget.data() : nullptr;
}
