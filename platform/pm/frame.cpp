// Frame and client windows: window classes, WinCreateStdWindow, and the client's canvas
// that WM_PAINT draws on and exposures invalidate.
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>
#include <map>
#include <string>

#include "platform/pm/internal.h"

namespace pm {

namespace {

struct ClassRec {
  PFNWP pfn;
  ULONG flStyle;
};
std::map<std::string, ClassRec> g_classes;

class ClientWidget : public QWidget {
 public:
  explicit ClientWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
};

// A real exposure of the frame (the window uncovered, shown again) repaints the client
// through WM_PAINT; Qt alone would only put back the picture it keeps of the window. Not
// counted: the first showing (the client paints itself then, or shows what was drawn
// before), and the exposures that some platforms add to the window's own moves and
// resizes (a resize repaints by itself). A picture drawn outside WM_PAINT that has not
// been shown yet is shown as it is.
class ExposeWatch : public QObject {
 public:
  explicit ExposeWatch(QWidget* client) : QObject(client), client(client) {}
  QWidget* client;
  bool shown = false;
  QDeadlineTimer settling;
  bool eventFilter(QObject* o, QEvent* e) override;
};

class FrameWidget : public QWidget {
 public:
  FrameWidget() : QWidget(nullptr) {}
  QWidget* client = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (client) client->setGeometry(rect());
  }
  // A window manager may give the frame a close button it did not ask for: that button is
  // the window's Close, which the frame hands to its client as WM_CLOSE.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (Wnd* w = FromWidget(this))
      WinSendMsg(w->hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  }
};

}  // namespace

ClientData* Client(Wnd* w) {
  return w && w->kind == Kind::Client ? static_cast<ClientData*>(w->ext) : nullptr;
}

void EnsureCanvas(Wnd* w, ClientData* cd) {
  QSize sz = w->widget ? w->widget->size() : QSize(1, 1);
  if (sz.isEmpty()) sz = QSize(1, 1);
  if (cd->canvas.size() != sz) {
    cd->canvas = QImage(sz, QImage::Format_RGB32);
    cd->canvas.fill(w->widget ? w->widget->palette().color(QPalette::Window) : Qt::white);
  }
}

namespace {

void ClientWidget::paintEvent(QPaintEvent*) {
  Wnd* w = FromWidget(this);
  ClientData* cd = Client(w);
  if (!cd) return;
  EnsureCanvas(w, cd);
  if (cd->invalid && !cd->shownPainted) {
    cd->invalid = false;
    RECTL rcl = {0, 0, width(), height()};
    if (LONGFROMMR(CallProc(w, WM_ERASEBACKGROUND, MPVOID, MPFROMP(&rcl))))
      cd->canvas.fill(palette().color(QPalette::Window));
    cd->inPaint = true;
    CallProc(w, WM_PAINT, MPVOID, MPVOID);
    cd->inPaint = false;
  }
  cd->shownPainted = false;
  QPainter p(this);
  p.drawImage(0, 0, cd->canvas);
}

bool ExposeWatch::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      settling.setRemainingTime(100);
      break;
    case QEvent::Expose:
      if (!static_cast<QWindow*>(o)->isExposed()) break;
      if (!shown) {
        shown = true;
      } else if (settling.hasExpired()) {
        ClientData* cd = Client(FromWidget(client));
        if (cd && !cd->shownPainted) {
          cd->invalid = true;
          client->update();
        }
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(o, e);
}

void ClientWidget::resizeEvent(QResizeEvent* e) {
  Wnd* w = FromWidget(this);
  ClientData* cd = Client(w);
  if (!cd) return;
  EnsureCanvas(w, cd);
  cd->invalid = true;
  cd->shownPainted = false;
  CallProc(w, WM_SIZE, MPFROM2SHORT(e->oldSize().width(), e->oldSize().height()),
           MPFROM2SHORT(width(), height()));
}

MRESULT FrameCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_SYSCOMMAND && SHORT1FROMMP(mp1) == SC_CLOSE) {
    HWND client = WinWindowFromID(w->hwnd, FID_CLIENT);
    if (client) return WinSendMsg(client, WM_CLOSE, MPVOID, MPVOID);
    msg = WM_CLOSE;
  }
  return WinDefWindowProc(w->hwnd, msg, mp1, mp2);
}

void FreeClient(Wnd* w) {
  delete static_cast<ClientData*>(w->ext);
  w->ext = nullptr;
}

// The frame: title bar and border as the flags ask, fixed size, the program's icon.
Wnd* NewFrame(HWND hwndParent, ULONG flStyle, ULONG fcf, PCSZ pszTitle, HMODULE hmod,
              ULONG idResources) {
  auto* frame = new FrameWidget;
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
  if (fcf & FCF_TITLEBAR) f |= Qt::WindowTitleHint;
  if (fcf & FCF_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (!(fcf & (FCF_TITLEBAR | FCF_BORDER))) f |= Qt::FramelessWindowHint;
  frame->setWindowFlags(f);
  frame->winId();
  SetFrameHints(frame, fcf);
  frame->setWindowTitle(ToDisplay(pszTitle, false));
  frame->setFixedSize(320, 240);  // no sizing border: only the program sizes it
  Wnd* wf = NewWnd(Kind::Frame, frame, hwndParent == HWND_DESKTOP ? NULLHANDLE : hwndParent,
                   NULLHANDLE, 0, flStyle);
  if (!wf) {
    delete frame;
    return nullptr;
  }
  wf->pfnCtl = FrameCtl;
  if (fcf & FCF_ICON) {
    HPOINTER hptr = WinLoadPointer(HWND_DESKTOP, hmod, idResources);
    if (hptr) {
      frame->setWindowIcon(PointerIcon(hptr));
      // The program's icon, also on its dialogs and message boxes.
      QApplication::setWindowIcon(PointerIcon(hptr));
    }
  }
  return wf;
}

// The client of the class's procedure, created with WM_CREATE; false when that (or the
// client itself) failed, and then the frame is gone too.
bool NewClient(Wnd* wf, PFNWP pfn, ULONG styleClient, PHWND phwndClient) {
  auto* frame = static_cast<FrameWidget*>(wf->widget.data());
  auto* client = new ClientWidget(frame);
  frame->client = client;
  client->setGeometry(frame->rect());
  Wnd* wc = NewWnd(Kind::Client, client, wf->hwnd, wf->hwnd, FID_CLIENT, styleClient);
  if (!wc) {
    WinDestroyWindow(wf->hwnd);
    return false;
  }
  wc->pfn = pfn;
  wc->ext = new ClientData;
  wc->freeExt = FreeClient;
  frame->winId();
  if (QWindow* win = frame->windowHandle()) win->installEventFilter(new ExposeWatch(client));
  if (LONGFROMMR(CallProc(wc, WM_CREATE, MPVOID, MPVOID))) {
    WinDestroyWindow(wf->hwnd);
    return false;
  }
  if (Find(wc->hwnd)) {
    if (!(styleClient & WS_VISIBLE)) client->hide();
    if (phwndClient) *phwndClient = wc->hwnd;
  }
  return true;
}

}  // namespace
}  // namespace pm

using namespace pm;

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG) {
  if (!Alive() || hab != LoopAnchor() || !pszClassName || !pfnWndProc) return FALSE;
  g_classes[pszClassName] = {pfnWndProc, flStyle};
  return TRUE;
}
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
  switch (msg) {
    case WM_CLOSE:
      WinPostMsg(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
      return 0;
    case WM_ERASEBACKGROUND:
      return MRFROMLONG(FALSE);
    default:
      (void)hwnd;
      return 0;
  }
}

HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                        PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                        PHWND phwndClient) {
  if (phwndClient) *phwndClient = NULLHANDLE;
  if (!Alive() || !LoopQueue()) return NULLHANDLE;
  ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
  const ClassRec* cls = nullptr;
  if (pszClientClass) {
    auto it = g_classes.find(pszClientClass);
    if (it == g_classes.end()) return NULLHANDLE;
    cls = &it->second;
  }
  Wnd* wf = NewFrame(hwndParent, flStyle, fcf, pszTitle, hmod, idResources);
  if (!wf) return NULLHANDLE;
  HWND hwndFrame = wf->hwnd;
  if (cls && !NewClient(wf, cls->pfn, styleClient, phwndClient)) return NULLHANDLE;
  if ((flStyle & WS_VISIBLE) && Find(hwndFrame)) wf->widget->show();
  return Find(hwndFrame) ? hwndFrame : NULLHANDLE;
}

BOOL WinInvalidateRect(HWND hwnd, PRECTL, BOOL fIncludeChildren) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  if (ClientData* cd = Client(w)) {
    cd->invalid = true;
    cd->shownPainted = false;
  }
  w->widget->update();
  if (fIncludeChildren)
    for (QWidget* c : w->widget->findChildren<QWidget*>()) c->update();
  return TRUE;
}
