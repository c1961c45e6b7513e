// Anchor block, message queue and loop: posted messages dispatched inside modal loops,
// a WM_QUIT read there kept for the program's own loop, and the message functions.
#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pm/internal.h"

namespace pm {

namespace {

QApplication* g_app = nullptr;
bool g_initFailed = false;
const HAB kHab = 1;
HAB g_hab = NULLHANDLE;
HMQ g_hmq = NULLHANDLE;

// Loop accounting: a wake event dispatches one queued message, except while the
// program's own WinGetMsg waits at the same depth (it reads the queue itself).
int g_level = 0;
bool g_getMsgWaiting = false;
int g_getMsgLevel = 0;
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

void WakeHook(void*) {
  if (g_wake) QCoreApplication::postEvent(g_wake, new QEvent(kWakeEvent));
}

void DispatchOne() {
  if (!g_hmq) return;
  if (g_getMsgWaiting && g_level == g_getMsgLevel) return;
  QMSG q;
  if (!MqGet(g_hmq, &q, FALSE)) return;
  if (q.msg == WM_QUIT) {
    HoldQuit(q);
    return;
  }
  WinDispatchMsg(g_hab, &q);
}

// The layer speaks X (xcb): without a platform named, Qt is given xcb (as an argument,
// so that programs started later do not inherit it), also in a Wayland session,
// whose X server is reached through DISPLAY or not at all.
bool UsesXcb() {
  const char* plat = getenv("QT_QPA_PLATFORM");
  return !plat || !*plat || std::string(plat).rfind("xcb", 0) == 0;
}

bool CheckDisplay() {
  if (!UsesXcb()) return true;
  const char* d = getenv("DISPLAY");
  bool ok = false;
  if (d && *d) {
    xcb_connection_t* c = xcb_connect(d, nullptr);
    ok = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
  }
  if (!ok) fprintf(stderr, "korvel: cannot open the display \"%s\"\n", d ? d : "");
  return ok;
}

}  // namespace

// A WM_QUIT read inside a modal loop is kept for the program's own loop, and every modal
// dialog still running ends (DID_CANCEL), so that loop gets back control and the program
// ends even while several dialogs are open.
void HoldQuit(const QMSG& q) {
  g_quitHeld = true;
  g_quitMsg = q;
  for (HWND h : RunningDialogs()) WinDismissDlg(h, DID_CANCEL);
}

bool TakeHeldQuit() {
  bool held = g_quitHeld;
  g_quitHeld = false;
  return held;
}

bool QuitHeld() {
  return g_quitHeld;
}

HAB LoopAnchor() {
  return g_hab;
}

HMQ LoopQueue() {
  return g_hmq;
}

int LoopLevel() {
  return g_level;
}

void BeepSound(ULONG ulFrequency, ULONG ulDuration) {
#ifdef KORVEL_PM_HOOKS
  if (g_beepHook) {
    g_beepHook(ulFrequency, ulDuration);
    return;
  }
#endif
  // The desktop's bell has one sound: pitch and length are the program's wish only.
  (void)ulFrequency;
  (void)ulDuration;
  if (Alive()) QApplication::beep();
}

bool Alive() {
  return g_app && QThread::currentThread() == g_app->thread() && !g_initFailed;
}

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

int LoopEnter() {
  return ++g_level;
}
void LoopLeave() {
  --g_level;
}

}  // namespace pm

using namespace pm;

HAB WinInitialize(ULONG) {
  if (g_app) return g_initFailed ? NULLHANDLE : kHab;
  DosSetBeepSound(BeepSound);
  if (!CheckDisplay()) {
    g_initFailed = true;
    return NULLHANDLE;
  }
  static char s_arg0[] = "korvel", s_opt[] = "-platform", s_xcb[] = "xcb";
  static char* s_argv[] = {s_arg0, s_opt, s_xcb, nullptr};
  const char* plat = getenv("QT_QPA_PLATFORM");
  static int s_argc = plat && *plat ? 1 : 3;
  g_app = new QApplication(s_argc, s_argv);
  QApplication::setQuitOnLastWindowClosed(false);
  g_wake = new WakeObject;
  PointersStart();
  g_hab = kHab;
  return kHab;
}

BOOL WinTerminate(HAB hab) {
  if (!Alive() || hab != g_hab) return FALSE;
  DestroyAllWindows();
  if (g_hmq) WinDestroyMsgQueue(g_hmq);
  ClearGraveyard();
  PaintEnd();
  PointersEnd();
  delete g_wake;
  g_wake = nullptr;
  delete g_app;
  g_app = nullptr;
  g_hab = NULLHANDLE;
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
  if (!Alive() || hab != g_hab || g_hmq) return NULLHANDLE;
  HMQ hmq = MqCreate();
  if (!hmq) return NULLHANDLE;
  g_hmq = hmq;
  MqSetWakeHook(hmq, WakeHook, nullptr);
  return hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  if (!hmq || hmq != g_hmq) return FALSE;
  MqSetWakeHook(hmq, nullptr, nullptr);
  MqDestroy(hmq);
  g_hmq = NULLHANDLE;
  return TRUE;
}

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
    FlushGraveyard();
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
  return CallProc(Find(pqmsg->hwnd), pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!Alive()) return 0;
  return CallProc(Find(hwnd), msg, mp1, mp2);
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}
