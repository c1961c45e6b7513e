// Dialogs from templates: the dialog window, its placement by the template's corner, its
// modal loop, dismissing, and the default dialog procedure.
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QTimer>

#include "platform/pm/internal.h"

namespace pm {

namespace {

PFNFINDDLG g_findDlg = nullptr;

class DlgWidget : public QDialog {
 public:
  explicit DlgWidget(QWidget* parent) : QDialog(parent) {}

  // Escape: the dialog procedure decides (the default dismisses with DID_CANCEL).
  void reject() override {
    if (Wnd* w = FromWidget(this))
      WinSendMsg(w->hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  }
  void accept() override {}
  void done(int) override {}

 protected:
  // The window's close button is the system menu's Close.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (Wnd* w = FromWidget(this))
      WinSendMsg(w->hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  }
  // A dialog has no minimise button, but a window manager may draw one anyway: a dialog
  // it iconifies comes back at once, so that a modal dialog is never lost from view.
  void changeEvent(QEvent* e) override {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
      QTimer::singleShot(0, this, [this] {
        if (!(windowState() & Qt::WindowMinimized) || !isVisible()) return;
        setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
      });
  }
};

void FreeDlg(Wnd* w) {
  delete static_cast<DlgData*>(w->ext);
  w->ext = nullptr;
}

}  // namespace

DlgData* Dlg(Wnd* w) {
  return w && w->kind == Kind::Dialog ? static_cast<DlgData*>(w->ext) : nullptr;
}

void ShowTop(QWidget* q) {
  // The template names the corner of the whole window, frame included; the frame's extents
  // are known before the window is shown, so it appears there at once.
  Wnd* w = FromWidget(q);
  QMargins m = FrameMargins(q);
  QRect frame = q->geometry().marginsAdded(m);
  if (DlgData* dd = Dlg(w); dd && !dd->placed) {
    dd->placed = true;
    frame.moveBottomLeft(QPoint(dd->lowerLeft.x(), dd->lowerLeft.y() - 1));
    PlaceFrame(q, frame);
  } else if (OnScreen(frame) != q->geometry().marginsAdded(m)) {
    PlaceFrame(q, frame);
  }
  q->show();
}

namespace {

// The dialog window of a template, with its frame, modality and record.
Wnd* NewDialog(const DLGTEMPLATE* t, ULONG idDlg, Wnd* parent, Wnd* owner, PFNWP pfnDlgProc) {
  QWidget* ownerTop = owner && owner->widget ? owner->widget->window() : nullptr;
  auto* d = new DlgWidget(ownerTop);
  Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint;
  if (t->flFrame & FCF_TITLEBAR) f |= Qt::WindowTitleHint;
  if (t->flFrame & FCF_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (!(t->flFrame & FCF_TITLEBAR) && !(t->flStyle & FS_BORDER)) f |= Qt::FramelessWindowHint;
  d->setWindowFlags(f);
  if (t->flStyle & FS_SYSMODAL)
    d->setWindowModality(Qt::ApplicationModal);
  else if (ownerTop)
    d->setWindowModality(Qt::WindowModal);
  d->winId();
  SetFrameHints(d, t->flFrame);
  Wnd* w = NewWnd(Kind::Dialog, d, parent ? parent->hwnd : NULLHANDLE, owner ? owner->hwnd : 0,
                  idDlg, t->flStyle);
  if (!w) {
    delete d;
    return nullptr;
  }
  w->pfn = pfnDlgProc;
  auto* dd = new DlgData;
  dd->idDlg = idDlg;
  w->ext = dd;
  w->freeExt = FreeDlg;
  return w;
}

// Sizes the dialog by the template and notes where its lower-left corner goes (from the
// parent's lower-left corner, else the screen's); returns the dialog's units.
DlgUnits PlaceDialog(Wnd* w, const DLGTEMPLATE* t, Wnd* parent) {
  QWidget* d = w->widget;
  DlgData* dd = Dlg(w);
  // Dialog units come from the dialog's font, measured now.
  QFontMetrics fm(d->font());
  DlgUnits u{double(fm.averageCharWidth()), double(fm.height()), 0};
  int W = u.X(t->cx), H = u.Y(t->cy);
  u.H = H;
  d->setFixedSize(W, H);
  int baseX = 0, baseBottom = ScreenHeight();
  if (parent && parent->widget) {
    QWidget* pw = parent->widget;
    QPoint g = pw->mapToGlobal(QPoint(0, pw->height()));
    baseX = g.x();
    baseBottom = g.y();
  }
  dd->lowerLeft = QPoint(baseX + u.X(t->x), baseBottom - u.Y(t->y));
  d->move(dd->lowerLeft.x(), dd->lowerLeft.y() - H);
  return u;
}

// The template's controls in its order; returns the first that takes the Tab key.
HWND CreateControls(Wnd* w, const DLGTEMPLATE* t, const DlgUnits& u) {
  HWND hwndFirstTab = NULLHANDLE;
  QWidget* prevTab = nullptr;
  for (ULONG i = 0; i < t->cItems; ++i) {
    QWidget* q = CreateControl(w, t->pItems[i], u);
    if (!q) continue;
    q->lower();  // earlier controls lie on top, as in the template's z-order
    if (t->pItems[i].flStyle & WS_TABSTOP) {
      Wnd* c = FromWidget(q);
      if (!hwndFirstTab && c) hwndFirstTab = c->hwnd;
      if (prevTab) QWidget::setTabOrder(prevTab, q);
      prevTab = q;
    }
  }
  return hwndFirstTab;
}

}  // namespace

}  // namespace pm

using namespace pm;

void PmSetTemplates(PFNFINDDLG pfnFind) {
  g_findDlg = pfnFind;
}

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE, ULONG idDlg,
                PVOID pCreateParams) {
  if (!Alive() || !pfnDlgProc) return NULLHANDLE;
  const DLGTEMPLATE* t = g_findDlg ? g_findDlg(idDlg) : nullptr;
  if (!t) return NULLHANDLE;
  Wnd* w = NewDialog(t, idDlg, Find(hwndParent), Find(hwndOwner), pfnDlgProc);
  if (!w) return NULLHANDLE;
  auto* d = static_cast<QDialog*>(w->widget.data());
  DlgData* dd = Dlg(w);
  DlgUnits u = PlaceDialog(w, t, Find(hwndParent));
  SetWndText(w, t->pszTitle);
  for (ULONG i = 0; i < t->cPresParams; ++i) {
    const PRESPARAM& pp = t->pPresParams[i];
    ApplyPresParam(w, pp.id, QColor(pp.red, pp.green, pp.blue));
  }
  HWND hwndFirstTab = CreateControls(w, t, u);
  HWND h = w->hwnd;
  MRESULT r = WinSendMsg(h, WM_INITDLG, MPFROMHWND(hwndFirstTab), MPFROMP(pCreateParams));
  if (!Find(h)) return NULLHANDLE;
  if (!LONGFROMMR(r) && hwndFirstTab) {
    if (Wnd* c = Find(hwndFirstTab)) c->widget->setFocus(Qt::TabFocusReason);
  } else if (!d->focusWidget()) {
    // The procedure placed the focus, or none: no control takes it on its own.
    d->setFocus(Qt::OtherFocusReason);
  }
  if ((t->flStyle & WS_VISIBLE) && !dd->dismissed) ShowTop(d);
  return h;
}

ULONG WinProcessDlg(HWND hwndDlg) {
  if (!Alive()) return DID_ERROR;
  Wnd* w = Find(hwndDlg);
  DlgData* dd = Dlg(w);
  if (!dd) return DID_ERROR;
  if (!dd->dismissed) {
    QEventLoop loop;
    dd->loop = &loop;
    dd->running = true;
#ifdef KORVEL_PM_HOOKS
    if (g_dlgHook) {
      ULONG id = dd->idDlg;
      QTimer::singleShot(0, w->widget, [hwndDlg, id] {
        if (g_dlgHook && Find(hwndDlg)) g_dlgHook(hwndDlg, id);
      });
    }
#endif
    LoopEnter();
    loop.exec();
    LoopLeave();
    if ((dd = Dlg(Find(hwndDlg)))) {
      dd->loop = nullptr;
      dd->running = false;
    }
  }
  w = Find(hwndDlg);
  dd = Dlg(w);
  ULONG result = dd ? dd->result : DID_CANCEL;
  // A window destroyed while its loop ran ends with what it was dismissed with, if anything.
  if (w) WinDestroyWindow(hwndDlg);
  return result;
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  HWND h = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  return h ? WinProcessDlg(h) : DID_ERROR;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  if (!Alive()) return FALSE;
  Wnd* w = Find(hwndDlg);
  DlgData* dd = Dlg(w);
  if (!dd) return FALSE;
  dd->result = usResult;
  dd->dismissed = true;
  if (w->widget) w->widget->hide();
  if (dd->loop) dd->loop->exit(0);
  return TRUE;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return 0;
    case WM_SYSCOMMAND:
      if (SHORT1FROMMP(mp1) == SC_CLOSE) WinDismissDlg(hwndDlg, DID_CANCEL);
      return 0;
    case WM_CLOSE:
      WinDismissDlg(hwndDlg, DID_CANCEL);
      return 0;
    case WM_CONTROL:
      return 0;
    default:
      return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
  }
}
