// Anchor block, message loop, window registry, frame and client windows, painting,
// pictures, pointers and positions.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/dos.h"
#include "platform/pm_internal.h"

namespace pm {

// Carries a Presentation Manager style window API on top of Qt. A registry maps handles to window
// records. Posted messages wake Qt's event loop, which passes them one at a time through CallProc
// to the window procedures; sent messages go there directly. Clients draw into an off-screen
// canvas that paint events copy to the screen. g_level counts the calls and loops now running, and
// destroyed records wait in g_graveyard until it is 0. WinInitialize comes first, then
// WinCreateMsgQueue, because window handles come from the queue. API coordinates start at the
// lower left, Qt's at the upper left.
PFNDLGHOOK g_dlgHook = nullptr;
PFNMBHOOK g_mbHook = nullptr;
void (*g_beepHook)(ULONG, ULONG) = nullptr;

namespace {

QApplication* g_app = nullptr;
bool g_initFailed = false;
const HAB kHab = 1;
HAB g_hab = NULLHANDLE;
HMQ g_hmq = NULLHANDLE;

// Owns the live records. A window procedure may destroy windows, so code that calls one should
// keep the handle and look it up again with Find afterwards.
std::unordered_map<HWND, std::unique_ptr<Wnd>> g_wnds;
std::vector<std::unique_ptr<Wnd>> g_graveyard;  // destroyed, freed when no call is active

// Loop accounting: a wake event dispatches one queued message, except while the
// program's own WinGetMsg waits at the same depth (it reads the queue itself).
int g_level = 0;
bool g_getMsgWaiting = false;
// The value of g_level when WinGetMsg began to wait. A modal loop started from inside that wait
// runs at a higher level, so wakes dispatch messages there.
int g_getMsgLevel = 0;
// Set by HoldQuit, used up by WinGetMsg or PmTestTakeQuit.
bool g_quitHeld = false;
QMSG g_quitMsg{};

const QEvent::Type kWakeEvent = QEvent::Type(QEvent::User + 7);

void DispatchOne();

class WakeObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    DispatchOne();
    return true;
  }
};
WakeObject* g_wake = nullptr;

// Only posts an event, so queueing a message does not run a window procedure inside the caller. Qt
// allows postEvent from other threads and takes ownership of the event.
void WakeHook(void*) {
  if (g_wake) QCoreApplication::postEvent(g_wake, new QEvent(kWakeEvent));
}

// A WM_QUIT read inside a modal loop is kept for the program's own loop, and every modal
// dialog still running ends (DID_CANCEL), so that loop gets back control and the program
// ends even while several dialogs are open.
void HoldQuit(const QMSG& q) {
  g_quitHeld = true;
  g_quitMsg = q;
  // The handles are gathered first because WinDismissDlg may lead to changes in g_wnds, which
  // would upset the loop over it.
  std::vector<HWND> running;
  for (auto& [h, w] : g_wnds)
    if (w->kind == Kind::Dialog && w->ext) {
      auto* dd = static_cast<DlgData*>(w->ext);
      if (dd->running && !dd->dismissed) running.push_back(h);
    }
  for (HWND h : running) WinDismissDlg(h, DID_CANCEL);
}

void DispatchOne() {
  if (!g_hmq) return;
  // Example: the program waits at level 0, so a wake at level 0 leaves the message in the queue
  // for WinGetMsg. In a modal loop at level 2 the levels differ and the message is dispatched
  // here.
  if (g_getMsgWaiting && g_level == g_getMsgLevel) return;
  QMSG q;
  if (!MqGet(g_hmq, &q, FALSE)) return;
  if (q.msg == WM_QUIT) {
    HoldQuit(q);
    return;
  }
  WinDispatchMsg(g_hab, &q);
}

// Frees destroyed windows once no call or loop can still hold a pointer to them. The deferred
// deletions are sent by hand because processEvents does not deliver them when no Qt event loop is
// running.
void FlushGraveyard() {
  if (g_level != 0) return;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  g_graveyard.clear();
}

struct ClassRec {
  PFNWP pfn;
  ULONG flStyle;
};
std::map<std::string, ClassRec> g_classes;

// ---- presentation spaces, bitmaps, pointers ----
struct PS {
  HWND hwnd = NULLHANDLE;
  // Points at the client's canvas, or at scratch for a window of another kind, whose drawing is
  // dropped with the space.
  QImage* target = nullptr;
  QImage scratch;
  // Declared after scratch and therefore destroyed before it; a QPainter must not outlive the
  // image it paints on.
  std::unique_ptr<QPainter> painter;
  bool fromBeginPaint = false;
};
std::map<HPS, std::unique_ptr<PS>> g_ps;
HPS g_nextPs = 0x100;

std::map<HBITMAP, QImage> g_bitmaps;
HBITMAP g_nextBitmap = 0x100;

struct PointerRec {
  QIcon icon;
  int sys = 0;  // SPTR_ value for system pointers
};
std::map<HPOINTER, PointerRec> g_pointers;
HPOINTER g_nextPointer = 0x100;
// Indexed by the SPTR_ value, 1 to 7, and filled at the first request for each.
HPOINTER g_sysPointers[8] = {};
HPOINTER g_pointer = NULLHANDLE;
bool g_overrideSet = false;

// The pointer set by WinSetPointer lasts until the mouse moves, as the old desktop did.
class PointerReset : public QObject {
 public:
  // Installed on the application, so it sees mouse moves for whichever widget gets them. The event
  // itself goes on as usual.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseMove && g_overrideSet) {
      g_overrideSet = false;
      g_pointer = NULLHANDLE;
      while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
    return QObject::eventFilter(o, e);
  }
};
PointerReset* g_pointerReset = nullptr;

// Tries the X display before QApplication is made, because Qt ends the whole process when it
// cannot connect, and WinInitialize could then not report the failure.
bool CheckDisplay() {
  const char* plat = getenv("QT_QPA_PLATFORM");
  std::string p = plat ? plat : "";
  bool xcb;
  if (p.empty()) {
    const char* session = getenv("XDG_SESSION_TYPE");
    const char* wl = getenv("WAYLAND_DISPLAY");
    // With no platform named, X is assumed unless the session is Wayland, WAYLAND_DISPLAY is
    // filled in and DISPLAY is not set at all.
    xcb = !(session && std::string(session) == "wayland" && wl && *wl && !getenv("DISPLAY"));
  } else {
    // Compares only the beginning, so a value with options after the name, such as "xcb:option",
    // counts as X too.
    xcb = p.rfind("xcb", 0) == 0;
  }
  if (!xcb) return true;
  const char* d = getenv("DISPLAY");
  bool ok = false;
  if (d && *d) {
    xcb_connection_t* c = xcb_connect(d, nullptr);
    // xcb_connect returns an object even when connecting fails, so the error state must be asked
    // for, and the object is released either way.
    ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
  }
  if (!ok) fprintf(stderr, "cannot open the display \"%s\"\n", d ? d : "");
  return ok;
}

// ---- frame and client ----
class ClientWidget : public QWidget {
 public:
  explicit ClientWidget(QWidget* parent) : QWidget(parent) {
    // paintEvent covers the whole widget with the canvas, so Qt need not clear the background
    // first, which would flicker.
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
  // Begins as expired, so exposures count until a move or resize sets it.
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
  void closeEvent(QCloseEvent* e) override { e->ignore(); }  // no Close on this frame
};

// Gives null for a missing record, for another kind, and for a client whose ext is not set yet.
// Callers can therefore pass the result of Find straight in.
ClientData* Client(Wnd* w) {
  return w && w->kind == Kind::Client ? static_cast<ClientData*>(w->ext) : nullptr;
}

// Keeps the canvas as large as the widget, at least 1 by 1 so that a painter can be opened on it.
// A change of size discards the old picture and starts with the window colour.
void EnsureCanvas(Wnd* w, ClientData* cd) {
  QSize sz = w->widget ? w->widget->size() : QSize(1, 1);
  if (sz.isEmpty()) sz = QSize(1, 1);
  if (cd->canvas.size() != sz) {
    cd->canvas = QImage(sz, QImage::Format_RGB32);
    cd->canvas.fill(w->widget ? w->widget->palette().color(QPalette::Window) : Qt::white);
  }
}

void ClientWidget::paintEvent(QPaintEvent*) {
  Wnd* w = FromWidget(this);
  ClientData* cd = Client(w);
  if (!cd) return;
  EnsureCanvas(w, cd);
  // A picture drawn outside WM_PAINT and not yet shown is copied as it is. Otherwise the flag is
  // cleared before the messages go out, so an invalidation made after the drawing survives for the
  // next paint event.
  if (cd->invalid && !cd->shownPainted) {
    cd->invalid = false;
    RECTL rcl = {0, 0, width(), height()};
    // A nonzero answer asks for the background to be filled here. WinDefWindowProc answers FALSE,
    // which leaves the old picture under the new drawing.
    if (LONGFROMMR(CallProc(w, WM_ERASEBACKGROUND, MPVOID, MPFROMP(&rcl))))
      cd->canvas.fill(palette().color(QPalette::Window));
    // Tells EndPS not to ask for another update, which would make each paint cause the next, and
    // WinBeginPaint not to mark the picture as drawn outside WM_PAINT.
    cd->inPaint = true;
    CallProc(w, WM_PAINT, MPVOID, MPVOID);
    cd->inPaint = false;
  }
  // The mark is good for one showing; after it, an invalid client is painted through WM_PAINT
  // again.
  cd->shownPainted = false;
  QPainter p(this);
  p.drawImage(0, 0, cd->canvas);
}

bool ExposeWatch::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      // An exposure 40 ms after a move is ignored; one 150 ms after it leads to WM_PAINT.
      settling.setRemainingTime(100);
      break;
    case QEvent::Expose:
      // Qt sends this event also when the window becomes hidden; isExposed is false then.
      if (!static_cast<QWindow*>(o)->isExposed()) break;
      if (!shown) {
        shown = true;
      } else if (settling.hasExpired()) {
        ClientData* cd = Client(FromWidget(client));
        if (cd && !cd->shownPainted) {
          // Without this flag, update would merely copy the old canvas to the screen again.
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
  // The canvas gets its new size before WM_SIZE, so a procedure that draws in answer to it draws
  // at the new size. The flags are set before the call as well, because WinBeginPaint inside it
  // changes them.
  EnsureCanvas(w, cd);
  cd->invalid = true;
  cd->shownPainted = false;
  CallProc(w, WM_SIZE, MPFROM2SHORT(e->oldSize().width(), e->oldSize().height()),
           MPFROM2SHORT(width(), height()));
}

// The frame has no window procedure of its own; this gives it the default answers, so WM_CLOSE
// sent to a frame posts WM_QUIT.
MRESULT FrameCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(w->hwnd, msg, mp1, mp2);
}

void FreeClient(Wnd* w) {
  delete static_cast<ClientData*>(w->ext);
  // Makes Client return null for the record while it waits in the graveyard.
  w->ext = nullptr;
}

// Destroys a window and everything below it. WM_DESTROY goes to the parent first, while its
// children still exist and its own data is in place; then the children go, then the private data,
// the widget and the registry entry.
void DestroyRec(Wnd* w) {
  // A procedure may destroy its window again while handling WM_DESTROY or afterwards; a record
  // already marked is left alone.
  if (!w || w->destroyed) return;
  if (w->pfn) CallProc(w, WM_DESTROY, MPVOID, MPVOID);
  // Works on a copy, since each child removes itself from the parent's list as it is destroyed.
  for (HWND c : std::vector<HWND>(w->children)) DestroyRec(Find(c));
  if (w->kind == Kind::Dialog) {
    auto* dd = static_cast<DlgData*>(w->ext);
    if (dd && !dd->dismissed) {
      // A dialog destroyed while its modal loop runs must end that loop, or the caller would wait
      // for a window that is gone.
      dd->dismissed = true;
      if (dd->loop) dd->loop->exit(0);
    }
  }
  if (w->freeExt) w->freeExt(w);
  // From here on CallProc returns 0 for this record, even to a caller still holding the pointer.
  w->destroyed = true;
  if (Wnd* p = Find(w->hwndParent)) std::erase(p->children, w->hwnd);
  if (w->widget) {
    // Later: the widget may be the one whose handler is running now.
    w->widget->setProperty("pmhwnd", QVariant());
    w->widget->hide();
    w->widget->deleteLater();
  }
  MqDestroyHandle(w->hwnd);
  auto it = g_wnds.find(w->hwnd);
  if (it != g_wnds.end()) {
    // Moved, not freed: callers further up may still read the record. WinCreateStdWindow, for one,
    // reads wc->hwnd after WM_CREATE has returned.
    g_graveyard.push_back(std::move(it->second));
    g_wnds.erase(it);
  }
}

// ---- frame extents under a window manager ----
// The window manager frames a window only after it is mapped, so Qt's frame geometry of a
// window just shown is still the bare client. The extents are asked of the window manager
// instead (_NET_REQUEST_FRAME_EXTENTS, answered even before mapping), so that a window is
// placed and sized by its frame from the start.
xcb_connection_t* XConnection() {
  // Null means that the platform is not X, and PlaceFrame uses it as that test.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// Asks the server and waits for the answer. The 0 lets it create a name it does not know; without
// a reply the result is XCB_ATOM_NONE. The reply belongs to the caller and is freed here.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return a;
}

// Leaves the margins untouched and returns false when the property is missing or does not hold
// exactly four 32-bit values.
bool ReadExtents(xcb_connection_t* c, xcb_window_t win, xcb_atom_t atom, QMargins* pm) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, win, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  bool ok = r && r->format == 32 && r->value_len == 4;
  if (ok) {
    // The property has left, right, top, bottom, while QMargins takes left, top, right, bottom.
    // The values 1, 1, 24, 4 thus become QMargins(1, 24, 1, 4).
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

// Reads the extents if they are already there, else asks the window manager and waits for them.
// False sends the caller to another way of finding the frame.
bool XFrameExtents(QWidget* top, QMargins* pm) {
  xcb_connection_t* c = XConnection();
  if (!c) return false;
  static xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
  static xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  // winId creates the native window if there is none yet, so the property has a window to be set
  // on before anything is shown.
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
  // The request names our window but goes to the root with these two masks, which is how a window
  // manager receives client requests.
  xcb_send_event(c, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  // At most 100 tries with 5 ms between them, so about half a second, during which this thread
  // handles no events.
  for (int i = 0; i < 100; ++i) {
    if (ReadExtents(c, win, extents, pm)) return true;
    QThread::msleep(5);
  }
  // Later windows then return at once instead of each waiting half a second.
  g_noExtentAnswer = true;
  return false;
}

}  // namespace

// The test that most API calls make first. It also fails on another thread, because Qt widgets may
// be used only on the thread of the application.
bool Alive() {
  return g_app && QThread::currentThread() == g_app->thread() && !g_initFailed;
}

Wnd* Find(HWND hwnd) {
  auto it = g_wnds.find(hwnd);
  return it == g_wnds.end() ? nullptr : it->second.get();
}

// Climbs from an inner widget, such as a part of a composite control, to the nearest one with a
// handle. It stops at the top-level window, so a dialog is not mistaken for the window that owns
// it.
Wnd* FromWidget(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    QVariant v = w->property("pmhwnd");
    if (v.isValid()) return Find(HWND(v.toULongLong()));
    if (w->isWindow()) break;
  }
  return nullptr;
}

// Registers a widget and links it to its parent. Without a queue or a handle it returns null and
// the widget still belongs to the caller, as WinCreateStdWindow shows by deleting its frame.
Wnd* NewWnd(Kind kind, QWidget* widget, HWND hwndParent, HWND hwndOwner, ULONG id, ULONG flStyle) {
  if (!g_hmq) return nullptr;
  HWND h = MqCreateHandle(g_hmq);
  if (!h) return nullptr;
  auto w = std::make_unique<Wnd>();
  w->hwnd = h;
  w->kind = kind;
  w->widget = widget;
  w->hwndParent = hwndParent;
  w->hwndOwner = hwndOwner;
  w->id = id;
  w->flStyle = flStyle;
  if (widget) widget->setProperty("pmhwnd", QVariant::fromValue<qulonglong>(h));
  // Taken before the move below empties w; the registry owns the record from then on.
  Wnd* raw = w.get();
  g_wnds[h] = std::move(w);
  if (Wnd* p = Find(hwndParent)) p->children.push_back(h);
  return raw;
}

// The one way into window procedures. The program's procedure goes before the built-in one, and
// the raised level keeps FlushGraveyard from freeing the record while the call runs.
MRESULT CallProc(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!w || w->destroyed) return 0;
  ++g_level;
  MRESULT r = 0;
  if (w->pfn)
    r = w->pfn(w->hwnd, msg, mp1, mp2);
  else if (w->pfnCtl)
    r = w->pfnCtl(w, msg, mp1, mp2);
  --g_level;
  return r;
}

// Must be paired with LoopLeave. A level left too high would stop FlushGraveyard from freeing
// windows and would upset the comparison in DispatchOne.
int LoopEnter() {
  return ++g_level;
}
void LoopLeave() {
  --g_level;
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
  // Right and bottom are corrected before left and top, so a frame too large for the screen keeps
  // its upper-left corner visible. On an area from 0 to 799, a frame 1000 wide first gets left
  // -200, then 0.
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

namespace {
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
      // The real margins are added to the client size and the result is put on the intended
      // lower-left corner. A title bar that turns out taller therefore moves the top edge, not the
      // bottom one.
      QRect r(QPoint(), top->size().grownBy(m));
      r.moveBottomLeft(frame.bottomLeft());
      r = OnScreen(r);
      QRect want(r.topLeft() + QPoint(m.left(), m.top()), top->size());
      if (want != top->geometry()) top->setGeometry(want);
      // One correction is enough. The deletion is deferred because this very object is handling
      // the event.
      deleteLater();
    }
    return QObject::eventFilter(o, e);
  }
};
}  // namespace

// Moves a window so that its outer frame lies at the given place, pushed onto the screen if
// needed. The client keeps its size, so a new size has to be set beforehand.
void PlaceFrame(QWidget* top, const QRect& frame) {
  QMargins m;
  bool xcb = XConnection() != nullptr;
  bool known = !xcb || XFrameExtents(top, &m);  // elsewhere the platform knows its frame
  // On X without an answer these are Qt's own margins, perhaps still empty; MoveWhenFramed puts
  // the place right after the first showing.
  if (!xcb || !known) m = FrameMargins(top);
  QRect r = OnScreen(frame);
  // The client's own geometry, so that no guess of Qt's about the frame enters.
  top->setGeometry(QRect(r.topLeft() + QPoint(m.left(), m.top()), top->size()));
  if (!known && !top->isVisible())
    if (QWindow* win = top->windowHandle()) win->installEventFilter(new MoveWhenFramed(top, r));
}

// Picture 12 is read from ":/korvel/bitmaps/12.png". A missing one gives a null image, which
// callers test with isNull.
QImage LoadResourceImage(ULONG id) {
  return QImage(QString(":/korvel/bitmaps/%1.png").arg(id));
}

QImage BitmapImage(HBITMAP hbm) {
  auto it = g_bitmaps.find(hbm);
  return it == g_bitmaps.end() ? QImage() : it->second;
}

QIcon PointerIcon(HPOINTER hptr) {
  auto it = g_pointers.find(hptr);
  return it == g_pointers.end() ? QIcon() : it->second.icon;
}

}  // namespace pm

using namespace pm;

// ---- anchor block and queue ----------------------------------------------------------
HAB WinInitialize(ULONG) {
  // A repeated call gives back the same handle and does not build a second application.
  if (g_app) return g_initFailed ? NULLHANDLE : kHab;
  if (!CheckDisplay()) {
    g_initFailed = true;
    return NULLHANDLE;
  }
  // Static because QApplication keeps referring to the argument count and array for as long as it
  // lives.
  static int s_argc = 1;
  static char s_arg0[] = "korvel";
  static char* s_argv[] = {s_arg0, nullptr};
  g_app = new QApplication(s_argc, s_argv);
  // The program ends through WM_QUIT, so closing or hiding the last window must not end Qt's
  // loops.
  QApplication::setQuitOnLastWindowClosed(false);
  g_wake = new WakeObject;
  g_pointerReset = new PointerReset;
  g_app->installEventFilter(g_pointerReset);
  g_hab = kHab;
  return kHab;
}

BOOL WinTerminate(HAB hab) {
  if (!Alive() || hab != g_hab) return FALSE;
  std::vector<HWND> all;
  // Picks the windows without a living parent; DestroyRec takes their children along. This comes
  // before the queue is destroyed because DestroyRec still gives back handles to it.
  for (auto& [h, w] : g_wnds)
    if (!Find(w->hwndParent)) all.push_back(h);
  for (HWND h : all) DestroyRec(Find(h));
  if (g_hmq) WinDestroyMsgQueue(g_hmq);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  g_graveyard.clear();
  g_ps.clear();
  g_bitmaps.clear();
  // Icons hold pixmaps, which need a living QApplication, so they go before it is deleted.
  g_pointers.clear();
  delete g_pointerReset;
  g_pointerReset = nullptr;
  delete g_wake;
  g_wake = nullptr;
  delete g_app;
  g_app = nullptr;
  g_hab = NULLHANDLE;
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
  // There is one queue at a time; a second request fails until the first is destroyed.
  if (!Alive() || hab != g_hab || g_hmq) return NULLHANDLE;
  HMQ hmq = MqCreate();
  if (!hmq) return NULLHANDLE;
  g_hmq = hmq;
  MqSetWakeHook(hmq, WakeHook, nullptr);
  return hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  if (!hmq || hmq != g_hmq) return FALSE;
  // The hook goes first, so that nothing wakes the loop for a queue being destroyed.
  MqSetWakeHook(hmq, nullptr, nullptr);
  MqDestroy(hmq);
  g_hmq = NULLHANDLE;
  return TRUE;
}

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG) {
  if (!Alive() || hab != g_hab || !pszClassName || !pfnWndProc) return FALSE;
  // A name registered again gets the new procedure, while existing windows keep the one copied
  // into their records.
  g_classes[pszClassName] = {pfnWndProc, flStyle};
  return TRUE;
}

// Returns the next message, or FALSE with the message filled in for WM_QUIT. A quit held back by a
// modal loop comes before the queue. The window and message range given by the caller are ignored.
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND, ULONG, ULONG) {
  if (!Alive() || hab != g_hab || !g_hmq || !pqmsg) return FALSE;
  for (;;) {
    if (g_quitHeld) {
      g_quitHeld = false;
      *pqmsg = g_quitMsg;
      return FALSE;
    }
    // Our queue first: posted messages come before paint requests.
    if (MqGet(g_hmq, pqmsg, FALSE)) return pqmsg->msg != WM_QUIT;
    // The message returned last has been dealt with by now, so windows it destroyed can be freed
    // before the wait.
    FlushGraveyard();
    // Handlers run inside processEvents and may call WinGetMsg themselves; restoring the old
    // values puts the outer wait back in force.
    bool wasWaiting = g_getMsgWaiting;
    int wasLevel = g_getMsgLevel;
    g_getMsgWaiting = true;
    g_getMsgLevel = g_level;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    g_getMsgWaiting = wasWaiting;
    g_getMsgLevel = wasLevel;
  }
}

MRESULT WinDispatchMsg(HAB, PQMSG pqmsg) {
  if (!Alive() || !pqmsg) return 0;
  // A message for a window destroyed meanwhile finds no record and gets 0.
  return CallProc(Find(pqmsg->hwnd), pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

// Runs the procedure at once, past messages still in the queue. From another thread it returns 0
// without calling anything.
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!Alive()) return 0;
  return CallProc(Find(hwnd), msg, mp1, mp2);
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
  switch (msg) {
    case WM_CLOSE:
      // Closing asks the program's loop to end and leaves the window itself in place.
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
  // Cleared first, so the caller sees no client on the failure paths below.
  if (phwndClient) *phwndClient = NULLHANDLE;
  if (!Alive() || !g_hmq) return NULLHANDLE;
  ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
  const ClassRec* cls = nullptr;
  if (pszClientClass) {
    auto it = g_classes.find(pszClientClass);
    if (it == g_classes.end()) return NULLHANDLE;
    cls = &it->second;
  }
  auto* frame = new FrameWidget;
  Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
  if (fcf & FCF_TITLEBAR) f |= Qt::WindowTitleHint;
  if (fcf & FCF_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  // Frameless only when neither a title bar nor a border is asked for; one of them is enough to
  // keep the frame.
  if (!(fcf & (FCF_TITLEBAR | FCF_BORDER))) f |= Qt::FramelessWindowHint;
  frame->setWindowFlags(f);
  frame->setWindowTitle(ToDisplay(pszTitle, false));
  frame->setFixedSize(320, 240);  // no sizing border: only the program sizes it
  Wnd* wf = NewWnd(Kind::Frame, frame, hwndParent == HWND_DESKTOP ? NULLHANDLE : hwndParent,
                   NULLHANDLE, 0, flStyle);
  if (!wf) {
    // The frame has no record yet, so WinDestroyWindow could not find it and it is deleted
    // directly.
    delete frame;
    return NULLHANDLE;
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
  if (cls) {
    auto* client = new ClientWidget(frame);
    frame->client = client;
    client->setGeometry(frame->rect());
    Wnd* wc = NewWnd(Kind::Client, client, wf->hwnd, wf->hwnd, FID_CLIENT, styleClient);
    if (!wc) {
      WinDestroyWindow(wf->hwnd);
      return NULLHANDLE;
    }
    wc->pfn = cls->pfn;
    // Set after the client's first geometry; until now its resize events found no ClientData and
    // sent no WM_SIZE.
    wc->ext = new ClientData;
    wc->freeExt = FreeClient;
    // Creates the native window, since windowHandle is null before that and the exposure filter
    // could not be installed.
    frame->winId();
    if (QWindow* win = frame->windowHandle()) win->installEventFilter(new ExposeWatch(client));
    // A nonzero answer to WM_CREATE refuses the window, and the frame goes with its client.
    if (LONGFROMMR(CallProc(wc, WM_CREATE, MPVOID, MPVOID))) {
      WinDestroyWindow(wf->hwnd);
      return NULLHANDLE;
    }
    // The procedure may have destroyed the window during WM_CREATE, so it is looked up again
    // before its handle is given out.
    if (Find(wc->hwnd)) {
      if (!(styleClient & WS_VISIBLE)) client->hide();
      if (phwndClient) *phwndClient = wc->hwnd;
    }
  }
  // Shown only after WM_CREATE, so the client is set up before it first appears.
  if ((flStyle & WS_VISIBLE) && Find(wf->hwnd)) frame->show();
  return Find(wf->hwnd) ? wf->hwnd : NULLHANDLE;
}

BOOL WinDestroyWindow(HWND hwnd) {
  if (!Alive()) return FALSE;
  Wnd* w = Find(hwnd);
  if (!w) return FALSE;
  DestroyRec(w);
  return TRUE;
}

// ---- painting --------------------------------------------------------------------------
namespace {
HPS NewPS(Wnd* w, bool fromBeginPaint) {
  auto ps = std::make_unique<PS>();
  ps->hwnd = w ? w->hwnd : NULLHANDLE;
  ps->fromBeginPaint = fromBeginPaint;
  if (ClientData* cd = Client(w)) {
    // The canvas must have its final size before a painter is opened on it.
    EnsureCanvas(w, cd);
    ps->target = &cd->canvas;
  } else {
    QSize sz = w && w->widget ? w->widget->size() : QSize(1, 1);
    ps->scratch = QImage(sz.isEmpty() ? QSize(1, 1) : sz, QImage::Format_RGB32);
    ps->target = &ps->scratch;
  }
  ps->painter = std::make_unique<QPainter>(ps->target);
  ps->painter->setRenderHint(QPainter::SmoothPixmapTransform);
  HPS h = g_nextPs++;
  g_ps[h] = std::move(ps);
  return h;
}

PS* FindPS(HPS hps) {
  auto it = g_ps.find(hps);
  return it == g_ps.end() ? nullptr : it->second.get();
}

BOOL EndPS(HPS hps) {
  PS* ps = FindPS(hps);
  if (!ps) return FALSE;
  ps->painter->end();
  Wnd* w = Find(ps->hwnd);
  ClientData* cd = Client(w);
  // Drawing outside WM_PAINT has changed the canvas alone, so an update is needed to bring it to
  // the screen. Inside WM_PAINT, paintEvent does that copy itself.
  if (cd && !cd->inPaint && w->widget) w->widget->update();
  g_ps.erase(hps);
  return TRUE;
}
}  // namespace

// Unlike WinBeginPaint it leaves the paint flags alone, so a client already invalid still gets its
// WM_PAINT afterwards.
HPS WinGetPS(HWND hwnd) {
  if (!Alive()) return NULLHANDLE;
  Wnd* w = Find(hwnd);
  return w ? NewPS(w, false) : NULLHANDLE;
}

BOOL WinReleasePS(HPS hps) {
  return Alive() ? EndPS(hps) : FALSE;
}

HPS WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint) {
  if (!Alive()) return NULLHANDLE;
  Wnd* w = Find(hwnd);
  if (!w) return NULLHANDLE;
  if (ClientData* cd = Client(w)) {
    // Whatever is drawn now is what the window shows; it counts as painted.
    if (!cd->inPaint) cd->shownPainted = true;
    cd->invalid = false;
  }
  if (prclPaint) {
    // Reports the whole window as the area to paint, whatever part was uncovered.
    QSize sz = w->widget ? w->widget->size() : QSize();
    *prclPaint = {0, 0, sz.width(), sz.height()};
  }
  return NewPS(w, true);
}

BOOL WinEndPaint(HPS hps) {
  return Alive() ? EndPS(hps) : FALSE;
}

BOOL GpiErase(HPS hps) {
  PS* ps = Alive() ? FindPS(hps) : nullptr;
  if (!ps) return FALSE;
  Wnd* w = Find(ps->hwnd);
  QColor c = w && w->widget ? w->widget->palette().color(QPalette::Window) : QColor(Qt::white);
  ps->painter->fillRect(QRect(QPoint(0, 0), ps->target->size()), c);
  return TRUE;
}

HBITMAP GpiLoadBitmap(HPS, HMODULE, ULONG idBitmap, LONG cx, LONG cy) {
  if (!Alive()) return NULLHANDLE;
  QImage img = LoadResourceImage(idBitmap);
  if (img.isNull()) return NULLHANDLE;
  // Scales only when both sizes are positive, without keeping the proportions; otherwise the
  // picture has its own size.
  if (cx > 0 && cy > 0) img = img.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  HBITMAP h = g_nextBitmap++;
  g_bitmaps[h] = img;
  return h;
}

BOOL GpiDeleteBitmap(HBITMAP hbm) {
  return g_bitmaps.erase(hbm) ? TRUE : FALSE;
}

BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL prclSrc, PVOID pvDst, LONG, LONG, ULONG fl) {
  PS* ps = Alive() ? FindPS(hpsDst) : nullptr;
  auto it = g_bitmaps.find(hbm);
  if (!ps || it == g_bitmaps.end() || !pvDst) return FALSE;
  const QImage& img = it->second;
  int H = ps->target->height();
  QRect src = img.rect();
  // The source counts from the picture's lower edge. In a picture 100 high, yBottom 20 and yTop 50
  // select 30 rows starting at row 50 from the top. Without a source rectangle the whole picture
  // is drawn.
  if (prclSrc)
    src = QRect(prclSrc->xLeft, img.height() - prclSrc->yTop, prclSrc->xRight - prclSrc->xLeft,
                prclSrc->yTop - prclSrc->yBottom);
  if (fl & DBM_STRETCH) {
    auto* r = static_cast<PRECTL>(pvDst);
    // With stretching pvDst is a rectangle: on a target 200 high, yBottom 10 and yTop 60 give top
    // 140 and height 50.
    QRect dst(r->xLeft, H - r->yTop, r->xRight - r->xLeft, r->yTop - r->yBottom);
    ps->painter->drawImage(dst, img, src);
  } else {
    // Here pvDst is a point, the lower-left corner: on the same target, y 10 and 30 source rows
    // give top 160.
    auto* p = static_cast<PPOINTL>(pvDst);
    ps->painter->drawImage(QPoint(p->x, H - p->y - src.height()), img, src);
  }
  return TRUE;
}

// ---- positions ---------------------------------------------------------------------------
BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget || !prcl) return FALSE;
  // A top-level window counts with its frame, a child as it is.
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
  // Turns Qt's top edge into the distance of the lower edge from the bottom: on a screen 1080
  // high, top 100 and height 300 give y 680.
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
  // With 1 the rectangle grows from client to frame, with -1 it shrinks back. For margins left 1,
  // right 1, top 24, bottom 4, a client from (100, 100) to (300, 250) gives a frame from (99, 96)
  // to (301, 274).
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
      // The given size includes the frame, so the margins come off, and at least one pixel is left
      // for the client.
      QSize inner(std::max<LONG>(1, cx - m.left() - m.right()),
                  std::max<LONG>(1, cy - m.top() - m.bottom()));
      q->setFixedSize(inner);
    }
    if (fl & (SWP_MOVE | SWP_SIZE)) {
      // Read after the size change above, because the height of the new frame decides where its
      // top lies.
      QSize fs = q->size().grownBy(m);
      QPoint tl = (fl & SWP_MOVE) ? QPoint(x, ScreenHeight() - y - fs.height())
                                  : q->geometry().topLeft() - QPoint(m.left(), m.top());
      PlaceFrame(q, QRect(tl, fs));
    }
  } else {
    QRect g = q->geometry();
    int H = q->parentWidget() ? q->parentWidget()->height() : ScreenHeight();
    // When a child is only resized, its lower edge stays: top 50 and height 20 become top 40 at
    // height 30.
    if (fl & SWP_SIZE) g.setSize(QSize(cx, cy));
    if (fl & SWP_MOVE)
      g.moveTopLeft(QPoint(x, H - y - g.height()));
    else if (fl & SWP_SIZE)
      g.moveTop(q->geometry().bottom() + 1 - cy);
    q->setGeometry(g);
  }
  // Stacking and showing follow the geometry, so a hidden window appears at its new place.
  if (fl & SWP_ZORDER) q->raise();
  if (fl & SWP_SHOW) q->show();
  if (fl & SWP_HIDE) q->hide();
  return TRUE;
}

BOOL WinInvalidateRect(HWND hwnd, PRECTL, BOOL fIncludeChildren) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  if (ClientData* cd = Client(w)) {
    cd->invalid = true;
    // Dropping this mark makes paintEvent send WM_PAINT even if a picture drawn outside it is
    // still waiting. The painting itself happens later, from the event loop.
    cd->shownPainted = false;
  }
  w->widget->update();
  if (fIncludeChildren)
    for (QWidget* c : w->widget->findChildren<QWidget*>()) c->update();
  return TRUE;
}

// ---- pointers ---------------------------------------------------------------------------
HPOINTER WinLoadPointer(HWND, HMODULE, ULONG idPointer) {
  if (!Alive()) return NULLHANDLE;
  QIcon icon;
  for (int s : {16, 20, 32, 40}) {
    QString path = QString(":/korvel/pointers/%1-%2.png").arg(idPointer).arg(s);
    // Sizes without a file are skipped, and if none is found no handle is made.
    if (QFile::exists(path)) icon.addFile(path, QSize(s, s));
  }
  if (icon.isNull()) return NULLHANDLE;
  HPOINTER h = g_nextPointer++;
  g_pointers[h] = {icon, 0};
  return h;
}

HPOINTER WinQuerySysPointer(HWND, LONG iptr, BOOL) {
  if (!Alive() || iptr < 1 || iptr > 7) return NULLHANDLE;
  // Made once, so repeated requests give equal handles that a program can compare.
  if (!g_sysPointers[iptr]) {
    HPOINTER h = g_nextPointer++;
    g_pointers[h] = {QIcon(), int(iptr)};
    g_sysPointers[iptr] = h;
  }
  return g_sysPointers[iptr];
}

BOOL WinSetPointer(HWND, HPOINTER hptrNew) {
  if (!Alive()) return FALSE;
  auto it = g_pointers.find(hptrNew);
  if (hptrNew && it == g_pointers.end()) return FALSE;
  QCursor cur;
  // The null test must come first, since for a null handle there is no entry to read.
  bool arrow = !hptrNew || it->second.sys == SPTR_ARROW;
  if (!arrow) {
    if (it->second.sys == SPTR_WAIT)
      cur = QCursor(Qt::WaitCursor);
    else if (it->second.sys)
      cur = QCursor(Qt::ArrowCursor);
    else
      cur = QCursor(it->second.icon.pixmap(32, 32));
  }
  if (arrow) {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    g_overrideSet = false;
  } else if (QApplication::overrideCursor()) {
    // Replaces the current override in place, so repeated calls do not pile cursors on Qt's stack.
    QApplication::changeOverrideCursor(cur);
    g_overrideSet = true;
  } else {
    QApplication::setOverrideCursor(cur);
    g_overrideSet = true;
  }
  g_pointer = hptrNew;
  return TRUE;
}

HPOINTER WinQueryPointer(HWND) {
  return g_pointer;
}

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration) {
  // A hook takes the place of the sound and gets both values; the plain beep uses neither.
  if (g_beepHook) {
    g_beepHook(ulFrequency, ulDuration);
    return 0;
  }
  if (Alive()) QApplication::beep();
  return 0;
}

// ---- test seams that need the loop's inner state ------------------------------------------
void PmTestSetDialogHook(PFNDLGHOOK pfn) {
  g_dlgHook = pfn;
}
void PmTestSetMessageBoxHook(PFNMBHOOK pfn) {
  g_mbHook = pfn;
}
void PmTestSetBeepHook(void (*pfn)(ULONG, ULONG)) {
  g_beepHook = pfn;
}

void PmTestProcessEvents(ULONG ms) {
  if (!Alive()) return;
  QElapsedTimer t;
  t.start();
  // Runs at least one pass, even for 0 ms.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Messages left by a skipped wake are read here too.
    QMSG q;
    // Stops once a quit is held, so messages behind it stay in the queue.
    while (!g_quitHeld && g_hmq && MqGet(g_hmq, &q, FALSE)) {
      if (q.msg == WM_QUIT) {
        HoldQuit(q);
      } else {
        WinDispatchMsg(g_hab, &q);
      }
    }
    FlushGraveyard();
  } while (t.elapsed() < qint64(ms));
}

BOOL PmTestTakeQuit(void) {
  QMSG q;
  bool found = g_quitHeld;
  g_quitHeld = false;
  // A quit still queued behind other messages counts too; the others are dispatched.
  while (!found && g_hmq && MqGet(g_hmq, &q, FALSE)) {
    if (q.msg == WM_QUIT)
      found = true;
    else
      WinDispatchMsg(g_hab, &q);
  }
  return found ? TRUE : FALSE;
}
