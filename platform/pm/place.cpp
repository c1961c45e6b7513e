// Positions and frames: the frame extents asked of the window manager, placing a window
// by its frame, and the position functions (y upwards from the screen's bottom).
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "platform/pm/internal.h"

namespace pm {

namespace {

// ---- frame extents under a window manager ----
// The window manager frames a window only after it is mapped, so Qt's frame geometry of a
// window just shown is still the bare client. The extents are asked of the window manager
// instead (_NET_REQUEST_FRAME_EXTENTS, answered even before mapping), so that a window is
// placed and sized by its frame from the start.
xcb_connection_t* XConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

bool ReadExtents(xcb_connection_t* c, xcb_window_t win, xcb_atom_t atom, QMargins* pm) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, win, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  bool ok = r && r->format == 32 && r->value_len == 4;
  if (ok) {
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    *pm = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));  // left, right, top, bottom
  }
  free(r);
  return ok;
}

// Whether the running window manager offers the request (a window manager that has gone
// leaves its list behind, so one unanswered request stops further waiting).
bool g_noExtentAnswer = false;
bool WmOffersRequest(xcb_connection_t* c, xcb_window_t root, xcb_atom_t req) {
  xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
  bool found = false;
  if (r && r->format == 32) {
    auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    for (uint32_t i = 0; i < r->value_len && !found; ++i) found = a[i] == req;
  }
  free(r);
  return found;
}

bool XFrameExtents(QWidget* top, QMargins* pm) {
  xcb_connection_t* c = XConnection();
  if (!c) return false;
  static xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
  static xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  auto win = xcb_window_t(top->winId());
  if (ReadExtents(c, win, extents, pm)) return true;
  if (g_noExtentAnswer) return false;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  if (!WmOffersRequest(c, root, request)) return false;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = win;
  ev.type = request;
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  // The answer usually comes within a millisecond: asked for in short steps, a window
  // is shown without waiting for a longer one, for half a second at most.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 500) {
    if (ReadExtents(c, win, extents, pm)) return true;
    QThread::usleep(200);
  }
  g_noExtentAnswer = true;
  return false;
}

// Where a window manager does not tell its extents beforehand, the frame is known once the
// window has been framed and shown: the window is then moved once, so that its frame lies
// where it was meant to.
class MoveWhenFramed : public QObject {
 public:
  MoveWhenFramed(QWidget* top, const QRect& frame) : QObject(top), top(top), frame(frame) {}
  QWidget* top;
  QRect frame;  // as placed; its lower-left corner is what counts
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Expose && static_cast<QWindow*>(o)->isExposed()) {
      QMargins m = static_cast<QWindow*>(o)->frameMargins();
      QRect r(QPoint(), top->size().grownBy(m));
      r.moveBottomLeft(frame.bottomLeft());
      r = OnScreen(r);
      QRect want(r.topLeft() + QPoint(m.left(), m.top()), top->size());
      if (want != top->geometry()) top->setGeometry(want);
      deleteLater();
    }
    return QObject::eventFilter(o, e);
  }
};
}  // namespace

// The window manager is told the frame's own decorations and functions (Motif hints):
// Qt gives every framed window a sizing border and resizing, and leaves the decorations
// of a frame without a system menu to the window manager, which then draws them all.
void SetFrameHints(QWidget* top, ULONG fcf) {
  xcb_connection_t* c = XConnection();
  if (!c || !(fcf & (FCF_TITLEBAR | FCF_BORDER))) return;
  enum : uint32_t { kFunctions = 1, kDecorations = 2 };
  enum : uint32_t { kFuncMove = 4, kFuncClose = 32 };
  enum : uint32_t { kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16 };
  uint32_t hints[5] = {kFunctions | kDecorations, 0, kDecorBorder, 0, 0};
  if (fcf & FCF_TITLEBAR) {
    hints[1] |= kFuncMove;
    hints[2] |= kDecorTitle;
  }
  if (fcf & FCF_SYSMENU) {
    hints[1] |= kFuncClose;
    hints[2] |= kDecorMenu;
  }
  static xcb_atom_t motif = Atom(c, "_MOTIF_WM_HINTS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(top->winId()), motif, motif, 32, 5,
                      hints);
  xcb_flush(c);
}

int ScreenHeight() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}

QRect OnScreen(const QRect& frame) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return frame;
  QRect a = s->availableGeometry();
  QRect r = frame;
  if (r.right() > a.right()) r.moveRight(a.right());
  if (r.bottom() > a.bottom()) r.moveBottom(a.bottom());
  if (r.left() < a.left()) r.moveLeft(a.left());
  if (r.top() < a.top()) r.moveTop(a.top());
  return r;
}

QMargins FrameMargins(QWidget* top) {
  QMargins m;
  if (XFrameExtents(top, &m)) return m;
  // Elsewhere the platform knows its frame once the window exists, shown or not.
  top->winId();
  QWindow* win = top->windowHandle();
  return win ? win->frameMargins() : QMargins();
}
void PlaceFrame(QWidget* top, const QRect& frame) {
  QMargins m;
  bool xcb = XConnection() != nullptr;
  bool known = !xcb || XFrameExtents(top, &m);  // elsewhere the platform knows its frame
  if (!xcb || !known) m = FrameMargins(top);
  QRect r = OnScreen(frame);
  // The client's own geometry, so that no guess of Qt's about the frame enters.
  top->setGeometry(QRect(r.topLeft() + QPoint(m.left(), m.top()), top->size()));
  if (!known && !top->isVisible())
    if (QWindow* win = top->windowHandle()) win->installEventFilter(new MoveWhenFramed(top, r));
}

}  // namespace pm

using namespace pm;

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget || !prcl) return FALSE;
  QSize sz = w->widget->isWindow() ? w->widget->size().grownBy(FrameMargins(w->widget))
                                   : w->widget->size();
  *prcl = {0, 0, sz.width(), sz.height()};
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget || !pswp) return FALSE;
  QWidget* q = w->widget;
  *pswp = SWP{};
  QRect g;
  int H;
  if (q->isWindow()) {
    g = q->geometry().marginsAdded(FrameMargins(q));  // the frame, also before it is drawn
    H = ScreenHeight();
  } else {
    g = q->geometry();
    H = q->parentWidget() ? q->parentWidget()->height() : ScreenHeight();
  }
  pswp->x = g.x();
  pswp->y = H - (g.y() + g.height());
  pswp->cx = g.width();
  pswp->cy = g.height();
  pswp->hwnd = hwnd;
  pswp->fl = q->isVisible() ? SWP_SHOW : SWP_HIDE;
  return TRUE;
}

BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient) {
  Wnd* w = Alive() ? Find(hwndFrame) : nullptr;
  if (!w || !w->widget || !prcl) return FALSE;
  QMargins m = w->widget->isWindow() ? FrameMargins(w->widget) : QMargins();
  int s = fClient ? -1 : 1;
  prcl->xLeft -= s * m.left();
  prcl->xRight += s * m.right();
  prcl->yBottom -= s * m.bottom();
  prcl->yTop += s * m.top();
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  QWidget* q = w->widget;
  if (q->isWindow()) {
    QMargins m = FrameMargins(q);
    if (fl & SWP_SIZE) {
      QSize inner(std::max<LONG>(1, cx - m.left() - m.right()),
                  std::max<LONG>(1, cy - m.top() - m.bottom()));
      q->setFixedSize(inner);
    }
    if (fl & (SWP_MOVE | SWP_SIZE)) {
      QSize fs = q->size().grownBy(m);
      QPoint tl = (fl & SWP_MOVE) ? QPoint(x, ScreenHeight() - y - fs.height())
                                  : q->geometry().topLeft() - QPoint(m.left(), m.top());
      PlaceFrame(q, QRect(tl, fs));
    }
  } else {
    QRect g = q->geometry();
    int H = q->parentWidget() ? q->parentWidget()->height() : ScreenHeight();
    if (fl & SWP_SIZE) g.setSize(QSize(cx, cy));
    if (fl & SWP_MOVE)
      g.moveTopLeft(QPoint(x, H - y - g.height()));
    else if (fl & SWP_SIZE)
      g.moveTop(q->geometry().bottom() + 1 - cy);
    q->setGeometry(g);
  }
  if (fl & SWP_ZORDER) q->raise();
  if (fl & SWP_SHOW) q->show();
  if (fl & SWP_HIDE) q->hide();
  return TRUE;
}
