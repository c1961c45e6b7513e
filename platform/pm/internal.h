// Inner workings of the window layer shared by its source files. Qt lives here.
#pragma once
#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/pm/pm.h"
#include "platform/pm/testing.h"

class QPainter;

namespace pm {

enum class Kind { Frame, Client, Dialog, Button, Check, Entry, Static, Group, Bitmap, List, Cnr };

struct Wnd;
// Built-in handling of the messages a control understands.
typedef MRESULT (*PFNCTL)(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2);

struct Wnd {
  HWND hwnd = NULLHANDLE;
  Kind kind = Kind::Static;
  PFNWP pfn = nullptr;       // procedure of the class or dialog
  PFNCTL pfnCtl = nullptr;   // built-in control handling
  QPointer<QWidget> widget;  // the Qt object showing it
  HWND hwndParent = NULLHANDLE;
  HWND hwndOwner = NULLHANDLE;
  ULONG id = 0;
  ULONG flStyle = 0;
  bool destroyed = false;
  std::vector<HWND> children;  // in creation (template) order
  // Text as the program set it (bytes) and the display text made from it, so that
  // unchanged text reads back as the same bytes.
  QByteArray setBytes;
  QString setDisplay;
  void* ext = nullptr;  // per-kind data (dialog, container, client)
  void (*freeExt)(Wnd*) = nullptr;
};

struct DlgData {
  ULONG idDlg = 0;
  ULONG result = 0;
  bool dismissed = false;
  bool running = false;
  class QEventLoop* loop = nullptr;
  HWND hwndDefault = NULLHANDLE;
  QPoint lowerLeft;  // where the template puts the window's lower-left corner (Qt y)
  bool placed = false;
};

struct ClientData {
  QImage canvas;
  bool invalid = true;        // needs WM_PAINT
  bool shownPainted = false;  // painted outside WM_PAINT; show that once
  bool inPaint = false;
};

// Loop (pm_loop.cpp).
bool Alive();  // a QApplication exists and this is its thread
HAB LoopAnchor();
HMQ LoopQueue();  // NULLHANDLE before WinCreateMsgQueue
MRESULT CallProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2);
// Around every modal loop, so that queued messages keep being dispatched inside it.
int LoopEnter();
void LoopLeave();
int LoopLevel();  // calls and modal loops active now; 0 in the program's own loop
// A WM_QUIT read inside a modal loop: kept for the program's loop, running dialogs end.
void HoldQuit(const QMSG& q);
bool QuitHeld();
bool TakeHeldQuit();                                  // whether one was held; no longer
void BeepSound(ULONG ulFrequency, ULONG ulDuration);  // DosBeep's sound (or a test hook)

// Window registry (pm_wnd.cpp, main thread only).
Wnd* Find(HWND hwnd);
Wnd* FromWidget(const QWidget* w);
Wnd* NewWnd(Kind kind, QWidget* widget, HWND hwndParent, HWND hwndOwner, ULONG id, ULONG flStyle);
void DestroyWnd(Wnd* w);  // with its children; the record is freed later
void DestroyAllWindows();
// Frees destroyed records once no call is active (Flush) or now (Clear).
void FlushGraveyard();
void ClearGraveyard();
std::vector<HWND> RunningDialogs();  // modal loops running and not dismissed

// Frame and client (pm_frame.cpp).
ClientData* Client(Wnd* w);  // null unless w is a client window
void EnsureCanvas(Wnd* w, ClientData* cd);

// Dialogs (pm_dlg.cpp).
DlgData* Dlg(Wnd* w);      // null unless w is a dialog
void ShowTop(QWidget* q);  // shows a top-level window placed by its frame

// Dialog units: x in quarters of the average character width, y in eighths of the line
// height, from the lower-left corner of a window H pixels high.
struct DlgUnits {
  double cw, ch;
  int H;
  int X(LONG du) const { return int(std::lround(du * cw / 4.0)); }
  int Y(LONG du) const { return int(std::lround(du * ch / 8.0)); }
  // Each edge is rounded on its own, so touching controls stay touching.
  QRect Rect(LONG x, LONG y, LONG cx, LONG cy) const {
    int l = X(x), r = X(x + cx);
    int t = H - Y(y + cy), b = H - Y(y);
    return QRect(l, t, r - l, b - t);
  }
};

// Controls of a template (pm_controls.cpp, pm_button.cpp): null for an unknown class.
QWidget* CreateControl(Wnd* dlg, const DLGITEM& it, const DlgUnits& u);
Wnd* CreateButton(Wnd* dlg, const DLGITEM& it, const QRect& r);
Wnd* Ctl(HWND hwnd);  // a control not destroyed

// Text.
QString ToDisplay(PCSZ psz, bool fMultiLine);
QString ToDisplay(const QByteArray& bytes, bool fMultiLine);
void SetWndText(Wnd* w, PCSZ psz);
QByteArray WndText(Wnd* w);

// Pictures and pointers (pm_paint.cpp, pm_pointer.cpp).
QString PicturePath(const QString& rest);  // rest under the program's picture prefix
QIcon PointerIcon(HPOINTER hptr);
QImage BitmapImage(HBITMAP hbm);
QImage LoadResourceImage(ULONG id);
void PaintEnd();  // at WinTerminate: presentation spaces and bitmaps go
void PointersStart();
void PointersEnd();

// Geometry.
int ScreenHeight();
QRect OnScreen(const QRect& frame);
// A top-level window's frame as the window manager draws it (known before it is framed).
QMargins FrameMargins(QWidget* top);
// Places a top-level window so that its frame covers frame (moved fully onto the screen).
void PlaceFrame(QWidget* top, const QRect& frame);
void SetFrameHints(QWidget* top, ULONG fcf);  // the window manager's decorations (FCF_...)

// Colours from presentation parameters.
void ApplyPresParam(Wnd* w, ULONG idAttr, const QColor& c);

// Container (pm_cnr_view.cpp).
QWidget* CreateContainer(Wnd** ppw, QWidget* parent, ULONG id, ULONG flStyle, HWND hwndParent);
void CnrSetBackground(Wnd* w, const QColor& c);
void CnrSetBorder(Wnd* w, const QColor& c);
class QAbstractItemView* CnrView(Wnd* w, bool fRightPane);
QString CnrTitleText(Wnd* w);
PRECORDCORE CnrRecordAt(Wnd* w, ULONG row);
int CnrRowOf(Wnd* w, PRECORDCORE p);  // -1 when not inserted

#ifdef KORVEL_PM_HOOKS
// Test hooks, only in the testing library's build of the layer (testing_loop.cpp holds
// them); korvel's build has neither them nor their calls.
extern PFNDLGHOOK g_dlgHook;
extern PFNMBHOOK g_mbHook;
extern void (*g_beepHook)(ULONG, ULONG);
#endif

}  // namespace pm
