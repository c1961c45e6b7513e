// The window registry (handles to records, records to widgets), destruction with its
// graveyard, and the state every window has: id, parent, enabled, shown, focus.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QVariant>
#include <unordered_map>

#include "platform/pm/internal.h"

namespace pm {

namespace {
// Owns the live records. A handle stays here from NewWnd until DestroyWnd moves its record to the
// graveyard; after that Find gives null for it.
std::unordered_map<HWND, std::unique_ptr<Wnd>> g_wnds;
std::vector<std::unique_ptr<Wnd>> g_graveyard;  // destroyed, freed when no call is active

// A control that loses its use (disabled or hidden) while it holds the focus leaves the
// focus with its window, not with the next control: Qt would hand it on, and a push button
// reached that way would then be where Enter goes.
void KeepFocusInWindow(QWidget* q) {
  QWidget* top = q->window();
  if (top == q) return;
  QWidget* f = top->focusWidget();
  // The focus may sit on a child of q, such as an inner view, so descendants are checked as well.
  if (f && (f == q || q->isAncestorOf(f))) top->setFocus(Qt::OtherFocusReason);
}
}  // namespace

Wnd* Find(HWND hwnd) {
  auto it = g_wnds.find(hwnd);
  return it == g_wnds.end() ? nullptr : it->second.get();
}

// Unlike Find, this refuses a record that DestroyWnd has marked but not yet taken out of the map.
Wnd* Ctl(HWND hwnd) {
  Wnd* w = Find(hwnd);
  return w && !w->destroyed ? w : nullptr;
}

Wnd* FromWidget(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    QVariant v = w->property("pmhwnd");
    if (v.isValid()) return Find(HWND(v.toULongLong()));
    // Stop at the window: a dialog's Qt parent is its owner's window, and climbing on would name
    // the owner instead.
    if (w->isWindow()) break;
  }
  return nullptr;
}

Wnd* NewWnd(Kind kind, QWidget* widget, HWND hwndParent, HWND hwndOwner, ULONG id, ULONG flStyle) {
  // On null the widget still belongs to the caller, who has to delete it.
  if (!LoopQueue()) return nullptr;
  HWND h = MqCreateHandle(LoopQueue());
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
  Wnd* raw = w.get();
  g_wnds[h] = std::move(w);
  // Children are kept in creation order, which is the order WinWindowFromID searches.
  if (Wnd* p = Find(hwndParent)) p->children.push_back(h);
  return raw;
}

void DestroyWnd(Wnd* w) {
  if (!w || w->destroyed) return;
  // WM_DESTROY goes out first, while the children, their texts and ext can still be used.
  if (w->pfn) CallProc(w, WM_DESTROY, MPVOID, MPVOID);
  // Iterates over a copy, because each child erases itself from this list while it is destroyed.
  for (HWND c : std::vector<HWND>(w->children)) DestroyWnd(Find(c));
  if (w->kind == Kind::Dialog) {
    auto* dd = static_cast<DlgData*>(w->ext);
    if (dd && !dd->dismissed) {
      dd->dismissed = true;
      // Ends the modal loop so that WinProcessDlg can return. This has to come before freeExt,
      // which deletes the DlgData.
      if (dd->loop) dd->loop->exit(0);
    }
  }
  if (w->freeExt) w->freeExt(w);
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
    // The record is moved, not freed: callers further up the stack may still hold the pointer.
    g_graveyard.push_back(std::move(it->second));
    g_wnds.erase(it);
  }
}

void DestroyAllWindows() {
  std::vector<HWND> all;
  for (auto& [h, w] : g_wnds)
    if (!Find(w->hwndParent)) all.push_back(h);
  // The roots were collected first because DestroyWnd changes the map. Each is looked up again,
  // since a WM_DESTROY handler may have destroyed it already.
  for (HWND h : all) DestroyWnd(Find(h));
}

void ClearGraveyard() {
  // Delivers the pending deleteLater calls, so the widgets go before the records are freed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  g_graveyard.clear();
}

void FlushGraveyard() {
  // Inside a nested loop, outer calls may still be using destroyed records.
  if (LoopLevel() == 0) ClearGraveyard();
}

std::vector<HWND> RunningDialogs() {
  std::vector<HWND> running;
  for (auto& [h, w] : g_wnds)
    if (w->kind == Kind::Dialog && w->ext) {
      auto* dd = static_cast<DlgData*>(w->ext);
      if (dd->running && !dd->dismissed) running.push_back(h);
    }
  return running;
}

}  // namespace pm

using namespace pm;

BOOL WinDestroyWindow(HWND hwnd) {
  if (!Alive()) return FALSE;
  Wnd* w = Find(hwnd);
  if (!w) return FALSE;
  DestroyWnd(w);
  return TRUE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  Wnd* p = Alive() ? Find(hwndParent) : nullptr;
  if (!p) return NULLHANDLE;
  for (HWND c : p->children) {
    Wnd* w = Find(c);
    // Direct children only; with duplicate ids the one created first wins.
    if (w && w->id == id) return c;
  }
  return NULLHANDLE;
}

ULONG WinQueryWindowUShortId(HWND hwnd) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  return w ? w->id : 0;
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  if (!fEnable) KeepFocusInWindow(w->widget);
  w->widget->setEnabled(fEnable != FALSE);
  return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  // Reads the control's own state: Qt does not set this attribute on a control that is disabled
  // merely through its parent.
  return w->widget->testAttribute(Qt::WA_ForceDisabled) ? FALSE : TRUE;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  if (!fShow) {
    KeepFocusInWindow(w->widget);
    w->widget->hide();
  } else if (w->widget->isWindow())
    ShowTop(w->widget);
  else
    w->widget->show();
  return TRUE;
}

BOOL WinIsWindowVisible(HWND hwnd) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  return w && w->widget && w->widget->isVisible() ? TRUE : FALSE;
}

BOOL WinSetFocus(HWND, HWND hwndNewFocus) {
  Wnd* w = Alive() ? Find(hwndNewFocus) : nullptr;
  if (!w || !w->widget) return FALSE;
  QWidget* q = w->widget;
  QWidget* top = q->window();
  // A hidden window is not activated; Qt remembers the focus widget for when it is shown.
  if (top->isVisible()) top->activateWindow();
  q->setFocus(Qt::OtherFocusReason);
  return TRUE;
}

BOOL WinFocusChange(HWND hwndDesktop, HWND hwndNewFocus, ULONG) {
  return WinSetFocus(hwndDesktop, hwndNewFocus);
}

HWND WinQueryFocus(HWND) {
  if (!Alive()) return NULLHANDLE;
  QWidget* f = QApplication::focusWidget();
  if (!f) f = QApplication::activeWindow();
  // Climbs from an inner widget to the control that has a record.
  Wnd* w = FromWidget(f);
  return w ? w->hwnd : NULLHANDLE;
}
