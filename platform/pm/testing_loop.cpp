// Test seams over the loop: the hooks that script dialogs, message boxes and the beep,
// running the loop for a while, and taking a posted WM_QUIT.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "platform/dos/dos.h"
#include "platform/pm/internal.h"

namespace pm {
PFNDLGHOOK g_dlgHook = nullptr;
PFNMBHOOK g_mbHook = nullptr;
void (*g_beepHook)(ULONG, ULONG) = nullptr;
}  // namespace pm

using namespace pm;

void PmTestSetDialogHook(PFNDLGHOOK pfn) {
  g_dlgHook = pfn;
}
void PmTestSetMessageBoxHook(PFNMBHOOK pfn) {
  g_mbHook = pfn;
}
void PmTestSetBeepHook(void (*pfn)(ULONG, ULONG)) {
  g_beepHook = pfn;
  // Recorded also before the window layer has started.
  DosSetBeepSound(BeepSound);
}

void PmTestProcessEvents(ULONG ms) {
  if (!Alive()) return;
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Messages left by a skipped wake are read here too.
    QMSG q;
    while (!QuitHeld() && LoopQueue() && MqGet(LoopQueue(), &q, FALSE)) {
      if (q.msg == WM_QUIT) {
        HoldQuit(q);
      } else {
        WinDispatchMsg(LoopAnchor(), &q);
      }
    }
    FlushGraveyard();
  } while (t.elapsed() < qint64(ms));
}

BOOL PmTestTakeQuit(void) {
  QMSG q;
  bool found = TakeHeldQuit();
  // A quit still queued behind other messages counts too; the others are dispatched.
  while (!found && LoopQueue() && MqGet(LoopQueue(), &q, FALSE)) {
    if (q.msg == WM_QUIT)
      found = true;
    else
      WinDispatchMsg(LoopAnchor(), &q);
  }
  return found ? TRUE : FALSE;
}
