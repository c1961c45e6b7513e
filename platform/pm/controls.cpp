// The controls of a dialog template: one function per control class (push buttons and
// check boxes in pm_button.cpp, containers in pm_cnr_view.cpp), then what they share:
// text, focus policy, colours, enabled and shown.
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <cstdlib>
#include <cstring>

#include "platform/pm/internal.h"

namespace pm {

namespace {

// Answers the list box messages straight from the QListWidget. Each item holds its original bytes
// next to the text it shows, so a query hands back what was inserted. A message it doesn't handle,
// or a window whose widget is no list, gives 0.
MRESULT ListCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* l = qobject_cast<QListWidget*>(w->widget.data());
  if (!l) return 0;
  switch (msg) {
    case LM_INSERTITEM: {
      SHORT at = SHORT(SHORT1FROMMP(mp1));
      PCSZ psz = static_cast<PCSZ>(PVOIDFROMMP(mp2));
      QByteArray bytes(psz ? psz : "");
      auto* item = new QListWidgetItem(ToDisplay(bytes, false));
      item->setData(Qt::UserRole, bytes);
      // A negative index or one past the end appends: in a list of three, both -1 and 7 give row
      // 3. The caller gets the row really used.
      int row = (at < 0 || at > l->count()) ? l->count() : at;
      l->insertItem(row, item);
      return MRFROMLONG(row);
    }
    case LM_QUERYITEMCOUNT:
      return MRFROMLONG(l->count());
    case LM_QUERYITEMTEXT: {
      int row = SHORT1FROMMP(mp1), cch = SHORT2FROMMP(mp1);
      char* buf = static_cast<char*>(PVOIDFROMMP(mp2));
      QListWidgetItem* item = l->item(row);
      // QListWidget::item returns null for a row out of range, so a bad index ends here too.
      if (!item || !buf || cch <= 0) return 0;
      QByteArray b = item->data(Qt::UserRole).toByteArray();
      // The caller's size includes the closing zero: ten bytes of text with a size of 5 copy four
      // bytes, and the result is 4.
      int n = std::min<int>(int(b.size()), cch - 1);
      memcpy(buf, b.constData(), size_t(n));
      buf[n] = 0;
      return MRFROMLONG(n);
    }
    case LM_DELETEALL:
      l->clear();
      return MRFROMLONG(TRUE);
    default:
      return 0;
  }
}

// Stands in for controls that answer no messages of their own; every message yields 0.
MRESULT NoCtl(Wnd*, ULONG, MPARAM, MPARAM) {
  return 0;
}

Wnd* CreateEntry(Wnd* dlg, const DLGITEM& it, QRect r) {
  auto* e = new QLineEdit(dlg->widget);
  e->setTextMargins(1, 0, 1, 0);
  Wnd* w = NewWnd(Kind::Entry, e, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
  w->pfnCtl = NoCtl;
  // The margin lies outside the given rectangle and keeps the text readable.
  int need = QFontMetrics(e->font()).height() + 6;
  if (it.flStyle & ES_MARGIN) {
    // Grows the box around its middle only when the font needs more: with 23 needed and 18 given,
    // the top moves up 2 and the bottom down 3. A box that is tall enough just widens by 2 on each
    // side.
    int grow = std::max(0, need - r.height());
    r.adjust(-2, -(grow / 2), 2, grow - grow / 2);
  }
  e->setGeometry(r);
  return w;
}

Wnd* CreateList(Wnd* dlg, const DLGITEM& it, const QRect& r) {
  auto* l = new QListWidget(dlg->widget);
  if (it.flStyle & LS_HORZSCROLL) {
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without the ellipsis, a long line keeps its full width and can be scrolled to its end.
    l->setTextElideMode(Qt::ElideNone);
  } else {
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  Wnd* w = NewWnd(Kind::List, l, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
  w->pfnCtl = ListCtl;
  l->setGeometry(r);
  return w;
}

Wnd* CreateStatic(Wnd* dlg, const DLGITEM& it, QRect r) {
  QWidget* parent = dlg->widget;
  // The low byte selects the kind of static; the DT_ flags are tested on the whole style.
  ULONG cls = it.flStyle & 0xFF;
  QWidget* q = nullptr;
  Wnd* w = nullptr;
  if (cls == SS_GROUPBOX) {
    auto* g = new QGroupBox(parent);
    // The group box is a sibling of the controls it surrounds, and CreateControls puts earlier
    // items on top. One listed before its controls would otherwise take their clicks.
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    q = g;
    w = NewWnd(Kind::Group, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
  } else if (cls == SS_BITMAP) {
    auto* l = new QLabel(parent);
    q = l;
    w = NewWnd(Kind::Bitmap, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
    QImage img;
    // Text such as "#12" loads picture 12. If nothing loads, the label stays empty and keeps the
    // template's rectangle.
    if (it.pszText && it.pszText[0] == '#') img = LoadResourceImage(ULONG(atol(it.pszText + 1)));
    if (!img.isNull()) {
      l->setPixmap(QPixmap::fromImage(img));
      // The control takes the picture's size, keeping its lower-left corner.
      r = QRect(r.left(), r.bottom() + 1 - img.height(), img.width(), img.height());
    }
  } else {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    Qt::Alignment a = (it.flStyle & DT_CENTER)  ? Qt::AlignHCenter
                      : (it.flStyle & DT_RIGHT) ? Qt::AlignRight
                                                : Qt::AlignLeft;
    a |= (it.flStyle & DT_VCENTER)  ? Qt::AlignVCenter
         : (it.flStyle & DT_BOTTOM) ? Qt::AlignBottom
                                    : Qt::AlignTop;
    l->setAlignment(a);
    q = l;
    w = NewWnd(Kind::Static, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
  }
  w->pfnCtl = NoCtl;
  q->setGeometry(r);
  if (it.flStyle & DT_HALFTONE) {
    QPalette pal = q->palette();
    QColor grey = pal.color(QPalette::Disabled, QPalette::WindowText);
    pal.setColor(QPalette::Active, QPalette::WindowText, grey);
    pal.setColor(QPalette::Inactive, QPalette::WindowText, grey);
    q->setPalette(pal);
  }
  return w;
}

Wnd* CreateCnr(Wnd* dlg, const DLGITEM& it, const QRect& r) {
  Wnd* w = nullptr;
  QWidget* q = CreateContainer(&w, dlg->widget, it.id, it.flStyle, dlg->hwnd);
  // On failure CreateContainer has already deleted its widget, so nothing is left to free.
  if (!w) return nullptr;
  q->setGeometry(r);
  return w;
}

// The same pointer matches without reading the text; a null class name matches nothing.
bool IsClass(PCSZ a, PCSZ b) {
  return a && (a == b || strcmp(a, b) == 0);
}

}  // namespace

// Makes the control through its class's function, then applies the shared settings. An unknown
// class gives null, and CreateControls skips that item.
QWidget* CreateControl(Wnd* dlg, const DLGITEM& it, const DlgUnits& u) {
  QRect r = u.Rect(it.x, it.y, it.cx, it.cy);
  Wnd* w = nullptr;
  if (IsClass(it.pszClass, WC_CONTAINER))
    w = CreateCnr(dlg, it, r);
  else if (IsClass(it.pszClass, WC_BUTTON))
    w = CreateButton(dlg, it, r);
  else if (IsClass(it.pszClass, WC_ENTRYFIELD))
    w = CreateEntry(dlg, it, r);
  else if (IsClass(it.pszClass, WC_LISTBOX))
    w = CreateList(dlg, it, r);
  else if (IsClass(it.pszClass, WC_STATIC))
    w = CreateStatic(dlg, it, r);
  if (!w) return nullptr;
  QWidget* q = w->widget;
  // A bitmap's text names its picture and is no caption.
  if (w->kind != Kind::Bitmap && w->kind != Kind::Cnr) SetWndText(w, it.pszText);
  bool interactive = w->kind == Kind::Button || w->kind == Kind::Check || w->kind == Kind::Entry ||
                     w->kind == Kind::List || w->kind == Kind::Cnr;
  // Without WS_TABSTOP an interactive control still takes the focus by a click.
  if (interactive)
    q->setFocusPolicy((it.flStyle & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  else
    q->setFocusPolicy(Qt::NoFocus);
  for (ULONG i = 0; i < it.cPresParams; ++i) {
    const PRESPARAM& pp = it.pPresParams[i];
    ApplyPresParam(w, pp.id, QColor(pp.red, pp.green, pp.blue));
  }
  if (it.flStyle & WS_DISABLED) q->setEnabled(false);
  // An explicit hide survives the later showing of the dialog; the other controls appear together
  // with it.
  q->setVisible((it.flStyle & WS_VISIBLE) != 0);
  return q;
}

}  // namespace pm
