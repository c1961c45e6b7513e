// Inner workings of the window layer shared by its source files. Qt lives here.
#pragma once
#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/pm.h"
#include "platform/pm_test.h"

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

// Window registry (main thread only).
Wnd* Find(HWND hwnd);
Wnd* FromWidget(const QWidget* w);
Wnd* NewWnd(Kind kind, QWidget* widget, HWND hwndParent, HWND hwndOwner, ULONG id, ULONG flStyle);
MRESULT CallProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2);
// Around every modal loop, so that queued messages keep being dispatched inside it.
int LoopEnter();
void LoopLeave();
bool Alive();  // a QApplication exists and this is its thread

// Text.
QString ToDisplay(PCSZ psz, bool fMultiLine);
QString ToDisplay(const QByteArray& bytes, bool fMultiLine);
void SetWndText(Wnd* w, PCSZ psz);
QByteArray WndText(Wnd* w);

// Pictures and pointers.
QIcon PointerIcon(HPOINTER hptr);
QImage BitmapImage(HBITMAP hbm);
QImage LoadResourceImage(ULONG id);

// Geometry.
int ScreenHeight();
QRect OnScreen(const QRect& frame);
// A top-level window's frame as the window manager draws it (known before it is framed).
QMargins FrameMargins(QWidget* top);
// Places a top-level window so that its frame covers frame (moved fully onto the screen).
void PlaceFrame(QWidget* top, const QRect& frame);

// Colours from presentation parameters.
void ApplyPresParam(Wnd* w, ULONG idAttr, const QColor& c);

// Container (pm_cnr.cpp).
QWidget* CreateContainer(Wnd** ppw, QWidget* parent, ULONG id, ULONG flStyle, HWND hwndParent);
void CnrSetBackground(Wnd* w, const QColor& c);
void CnrSetBorder(Wnd* w, const QColor& c);
class QAbstractItemView* CnrView(Wnd* w, bool fRightPane);
QString CnrTitleText(Wnd* w);
PRECORDCORE CnrRecordAt(Wnd* w, ULONG row);
int CnrRowOf(Wnd* w, PRECORDCORE p);  // -1 when not inserted

// Test hooks.
extern PFNDLGHOOK g_dlgHook;
extern PFNMBHOOK g_mbHook;
extern void (*g_beepHook)(ULONG, ULONG);

}  // namespace pm
