// Pointers: the program's pointer pictures, the system pointers, and the pointer set by
// WinSetPointer until the mouse moves.
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <map>

#include "platform/pm/internal.h"

namespace pm {

namespace {

// A loaded picture has an icon and sys 0, while a system pointer has an empty icon and its SPTR_
// value in sys. WinSetPointer picks the cursor by that difference.
struct PointerRec {
  QIcon icon;
  int sys = 0;  // SPTR_ value for system pointers
};
std::map<HPOINTER, PointerRec> g_pointers;
HPOINTER g_nextPointer = 0x100;
HPOINTER g_sysPointers[8] = {};
HPOINTER g_pointer = NULLHANDLE;
bool g_overrideSet = false;

// The pointer set by WinSetPointer lasts until the mouse moves, as the old desktop did.
class PointerReset : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    // Installed on qApp, the filter sees mouse moves for every widget. It passes the event on, so
    // resetting the pointer never swallows the move.
    if (e->type() == QEvent::MouseMove && g_overrideSet) {
      g_overrideSet = false;
      g_pointer = NULLHANDLE;
      while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    }
    return QObject::eventFilter(o, e);
  }
};
PointerReset* g_pointerReset = nullptr;

}  // namespace

QIcon PointerIcon(HPOINTER hptr) {
  auto it = g_pointers.find(hptr);
  return it == g_pointers.end() ? QIcon() : it->second.icon;
}

void PointersStart() {
  g_pointerReset = new PointerReset;
  // Needs a live QApplication, as the filter hangs on qApp.
  qApp->installEventFilter(g_pointerReset);
}

void PointersEnd() {
  g_pointers.clear();
  delete g_pointerReset;
  g_pointerReset = nullptr;
}

}  // namespace pm

using namespace pm;

HPOINTER WinLoadPointer(HWND, HMODULE, ULONG idPointer) {
  if (!Alive()) return NULLHANDLE;
  QIcon icon;
  // Sizes without a file are skipped, so one existing size is enough to get a handle.
  for (int s : {16, 20, 32, 40}) {
    QString path = PicturePath(QString("pointers/%1-%2.png").arg(idPointer).arg(s));
    if (QFile::exists(path)) icon.addFile(path, QSize(s, s));
  }
  if (icon.isNull()) return NULLHANDLE;
  HPOINTER h = g_nextPointer++;
  g_pointers[h] = {icon, 0};
  return h;
}

HPOINTER WinQuerySysPointer(HWND, LONG iptr, BOOL) {
  if (!Alive() || iptr < 1 || iptr > 7) return NULLHANDLE;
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
  // NULLHANDLE passes and means the default pointer. An unknown handle is refused with the current
  // cursor left as it was.
  if (hptrNew && it == g_pointers.end()) return FALSE;
  QCursor cur;
  // The null test must come first: for NULLHANDLE the iterator may be end(), which must not be
  // dereferenced.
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
    // Override cursors form a stack in Qt. Changing the top entry keeps repeated calls from piling
    // up more of them.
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
