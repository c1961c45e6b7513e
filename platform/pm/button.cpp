// Push buttons and check boxes (WC_BUTTON): where Enter goes, the default emphasis, the
// pressed-text colour, and BM_ messages.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "platform/pm/internal.h"

namespace pm {

namespace {

// A dialog's push button. Enter presses the focused push button only when the user moved
// the focus there (Tab, Shift+Tab, a click); a button that got the focus some other way
// (from the program, or because the control before it was disabled) leaves Enter to the
// dialog, which presses its default button while that one is enabled. The button that
// Enter would press carries the default emphasis. Arrow keys do not move the focus from
// one push button to the next, so they cannot put Enter on another command.
class PmButton : public QPushButton {
 public:
  explicit PmButton(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }
  bool userFocus = false;

  bool TakesEnter() const { return userFocus && hasFocus() && isEnabled() && isVisible(); }

 protected:
  void focusInEvent(QFocusEvent* e) override {
    switch (e->reason()) {
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::MouseFocusReason:
      case Qt::ShortcutFocusReason:
        userFocus = true;
        break;
      case Qt::ActiveWindowFocusReason:
      case Qt::PopupFocusReason:
        break;  // the focus comes back to where it was
      default:
        userFocus = false;
        break;
    }
    QPushButton::focusInEvent(e);
    Refresh();
  }
  void focusOutEvent(QFocusEvent* e) override {
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
      userFocus = false;
    QPushButton::focusOutEvent(e);
    Refresh();
  }
  void keyPressEvent(QKeyEvent* e) override {
    bool plain = (e->modifiers() & ~Qt::KeypadModifier) == 0;
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (plain && TakesEnter()) {
          e->accept();
          click();
        } else {
          e->ignore();  // the dialog presses its default button
        }
        return;
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Right:
        e->accept();
        return;
      default:
        QPushButton::keyPressEvent(e);
    }
  }
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.features &= ~(QStyleOptionButton::DefaultButton | QStyleOptionButton::AutoDefaultButton);
    if (Emphasised()) opt.features |= QStyleOptionButton::DefaultButton;
    p.drawControl(QStyle::CE_PushButton, opt);
  }

 private:
  bool Emphasised() const {
    if (TakesEnter()) return true;
    if (!isDefault()) return false;
    auto* f = dynamic_cast<const PmButton*>(window()->focusWidget());
    return !(f && f != this && f->TakesEnter());
  }
  void Refresh() {
    for (QPushButton* b : window()->findChildren<QPushButton*>()) b->update();
  }
};

MRESULT ButtonCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM) {
  auto* b = qobject_cast<QAbstractButton*>(w->widget.data());
  if (!b) return 0;
  switch (msg) {
    case BM_QUERYCHECK:
      return MRFROMLONG(b->isChecked() ? 1 : 0);
    case BM_SETCHECK: {
      ULONG old = b->isChecked() ? 1 : 0;
      b->setChecked(SHORT1FROMMP(mp1) != 0);  // no notification: only clicks send one
      return MRFROMLONG(old);
    }
    default:
      return 0;
  }
}

Wnd* CreateCheckBox(Wnd* dlg, const DLGITEM& it, bool autoCheck) {
  auto* cb = new QCheckBox(dlg->widget);
  Wnd* w = NewWnd(Kind::Check, cb, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
  HWND h = w->hwnd;
  QObject::connect(cb, &QCheckBox::clicked, cb, [h, autoCheck, cb](bool checked) {
    if (!autoCheck) cb->setChecked(!checked);  // the program sets the state itself
    Wnd* self = Ctl(h);
    if (!self) return;
    WinSendMsg(self->hwndOwner, WM_CONTROL, MPFROM2SHORT(self->id, BN_CLICKED), MPFROMHWND(h));
  });
  return w;
}

Wnd* CreatePushButton(Wnd* dlg, const DLGITEM& it) {
  auto* pb = new PmButton(dlg->widget);
  Wnd* w = NewWnd(Kind::Button, pb, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
  HWND h = w->hwnd;
  QObject::connect(pb, &QPushButton::clicked, pb, [h] {
    Wnd* self = Ctl(h);
    if (!self) return;
    WinSendMsg(self->hwndOwner, WM_COMMAND, MPFROMSHORT(self->id),
               MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
  });
  // The pressed-text colour, while the button is held down; only the enabled colour
  // groups change, so a button disabled by its own press shows the disabled text.
  QObject::connect(pb, &QPushButton::pressed, pb, [pb] {
    QVariant v = pb->property("pmHilite");
    if (!v.isValid()) return;
    QPalette pal = pb->palette();
    for (auto g : {QPalette::Active, QPalette::Inactive})
      pal.setColor(g, QPalette::ButtonText, v.value<QColor>());
    pb->setPalette(pal);
  });
  QObject::connect(pb, &QPushButton::released, pb, [pb] {
    if (!pb->property("pmHilite").isValid()) return;
    QPalette pal = pb->palette();
    QVariant f = pb->property("pmFore");
    for (auto g : {QPalette::Active, QPalette::Inactive})
      pal.setColor(
          g, QPalette::ButtonText,
          f.isValid() ? f.value<QColor>() : QApplication::palette().color(g, QPalette::ButtonText));
    pb->setPalette(pal);
  });
  if (it.flStyle & BS_DEFAULT) {
    DlgData* dd = Dlg(dlg);
    if (!dd->hwndDefault) {
      dd->hwndDefault = h;
      pb->setDefault(true);
    }
  }
  return w;
}

}  // namespace

Wnd* CreateButton(Wnd* dlg, const DLGITEM& it, const QRect& r) {
  ULONG cls = it.flStyle & 0xFF;
  bool check = cls == BS_AUTOCHECKBOX || cls == BS_CHECKBOX;
  Wnd* w = check ? CreateCheckBox(dlg, it, cls == BS_AUTOCHECKBOX) : CreatePushButton(dlg, it);
  w->pfnCtl = ButtonCtl;
  w->widget->setGeometry(r);
  return w;
}

}  // namespace pm
