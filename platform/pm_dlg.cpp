// Dialogs from templates, their controls, texts, focus, message boxes and colours.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "platform/pm_internal.h"
#include "platform/text.h"

namespace pm {

// ---- text ---------------------------------------------------------------------------------
namespace {
// One piece of a display text and the bytes it stands for: what ToDisplay shows,
// cut where an edit can be mapped back to bytes.
struct Piece {
  QString text;
  // Both count bytes of the set text, while text.size() counts UTF-16 units: a two-byte letter
  // such as é has byteLen 2 and text size 1.
  qsizetype byteStart, byteLen;
};

std::vector<Piece> Pieces(const QByteArray& bytes, bool fMultiLine) {
  std::vector<Piece> out;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  size_t n = size_t(bytes.size()), i = 0;
  char hex[8];
  while (i < n) {
    uint32_t cp = 0;
    size_t len = TextUtf8Seq(p + i, n - i, &cp);
    if (len && !TextHidesCodePoint(cp, fMultiLine)) {
      out.push_back({QString::fromUtf8(reinterpret_cast<const char*>(p + i), qsizetype(len)),
                     qsizetype(i), qsizetype(len)});
      i += len;
      continue;
    }
    // An invalid byte has len 0 and is taken alone, so the scan moves on in every round. A valid
    // but hidden character has all its bytes escaped one by one: two bytes give two pieces of four
    // characters each.
    size_t bad = len ? len : 1;
    for (size_t k = 0; k < bad; ++k) {
      snprintf(hex, sizeof hex, "\\x%02X", p[i + k]);
      out.push_back({QString::fromLatin1(hex), qsizetype(i + k), 1});
    }
    i += bad;
  }
  return out;
}
}  // namespace

QString ToDisplay(const QByteArray& bytes, bool fMultiLine) {
  std::string out;
  out.reserve(size_t(bytes.size()));
  // TEXT_UPPERHEX matches the %02X in Pieces. If the two spelled an escape differently,
  // EditedBytes would no longer recognise untouched escapes and would store them as typed text.
  TextAppendShown(out, std::string_view(bytes.constData(), size_t(bytes.size())),
                  TEXT_UPPERHEX | (fMultiLine ? TEXT_MULTILINE : 0));
  return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

// The bytes of an edited entry field: what the user left untouched at the start and at
// the end keeps the bytes that were set (an escape shown for an invalid byte stays that
// byte), only the edited middle is taken as typed UTF-8.
QByteArray EditedBytes(const QByteArray& setBytes, const QString& shown) {
  // Example: the set bytes 41 FF 42 show as A\xFFB, so at is 0, 1, 5, 6. The user makes it
  // A\xFFCB. Two pieces match at the front and B at the back, the middle is C, and the result is
  // 41 FF 43 42. The FF survives although the field shows four characters for it.
  std::vector<Piece> pcs = Pieces(setBytes, false);
  // Start offset of each piece in the set display text, and its end as the last entry.
  std::vector<qsizetype> at(pcs.size() + 1, 0);
  for (size_t k = 0; k < pcs.size(); ++k) at[k + 1] = at[k] + pcs[k].text.size();
  const qsizetype total = at.back();
  // Whole pieces kept at the front.
  size_t front = 0;
  // A piece counts as a whole or not at all. If the user deletes one character of \xFF, the rest
  // of that escape falls into the middle and is stored as the characters typed.
  while (front < pcs.size() && at[front + 1] <= shown.size() &&
         QStringView(shown).mid(at[front], pcs[front].text.size()) == pcs[front].text)
    ++front;
  // Whole pieces kept at the back, never overlapping the front ones.
  size_t back = pcs.size();
  while (back > front) {
    qsizetype len = pcs[back - 1].text.size();
    qsizetype fromEnd = total - at[back - 1];
    // Keeps the two ends from claiming the same characters. When aa is cut to a, the front takes
    // the one letter, so the back needs 1 character where 0 are left and stops; the result is a,
    // not aa.
    if (fromEnd > shown.size() - at[front]) break;
    if (QStringView(shown).mid(shown.size() - fromEnd, len) != pcs[back - 1].text) break;
    --back;
  }
  qsizetype midFrom = at[front], midTo = shown.size() - (total - at[back]);
  // With all pieces matched at the front there is no pcs[front] to ask, so the whole set text is
  // kept and anything typed after it follows as the middle.
  QByteArray out = setBytes.left(front < pcs.size() ? pcs[front].byteStart : setBytes.size());
  out += shown.mid(midFrom, midTo - midFrom).toUtf8();
  if (back < pcs.size()) out += setBytes.mid(pcs[back].byteStart);
  return out;
}

QString ToDisplay(PCSZ psz, bool fMultiLine) {
  // Null gives an empty string, so callers may pass an optional title or text straight through.
  return psz ? ToDisplay(QByteArray(psz), fMultiLine) : QString();
}

namespace {
QString Mnemonicless(const QString& s) {
  QString r = s;
  // Qt takes a single & in a button or group title as a shortcut mark. Doubled, it is shown: Save
  // & exit is passed as Save && exit.
  r.replace('&', "&&");
  return r;
}
}  // namespace

void SetWndText(Wnd* w, PCSZ psz) {
  // Bytes and display form are stored before the widget is looked at, so a record without a widget
  // keeps its text too. WndText later compares the field with setDisplay to tell whether the user
  // has edited it.
  w->setBytes = QByteArray(psz ? psz : "");
  w->setDisplay = ToDisplay(w->setBytes, false);
  QWidget* q = w->widget;
  if (!q) return;
  switch (w->kind) {
    case Kind::Entry:
      static_cast<QLineEdit*>(q)->setText(w->setDisplay);
      // setText leaves the cursor at the end; moving it back makes a text longer than the field
      // show its beginning.
      static_cast<QLineEdit*>(q)->setCursorPosition(0);
      break;
    case Kind::Button:
    case Kind::Check:
      static_cast<QAbstractButton*>(q)->setText(Mnemonicless(w->setDisplay));
      break;
    case Kind::Static:
      static_cast<QLabel*>(q)->setText(w->setDisplay);
      break;
    case Kind::Group:
      static_cast<QGroupBox*>(q)->setTitle(Mnemonicless(w->setDisplay));
      break;
    case Kind::Dialog:
    case Kind::Frame:
      q->setWindowTitle(w->setDisplay);
      break;
    default:
      break;
  }
}

QByteArray WndText(Wnd* w) {
  if (w->kind == Kind::Entry && w->widget) {
    QString t = static_cast<QLineEdit*>(w->widget.data())->text();
    // Unchanged text reads back as the bytes the program set, never its display form.
    if (t == w->setDisplay) return w->setBytes;
    // The field differs from what was set, so the edit is mapped back onto the set bytes. setBytes
    // itself is not updated, and each later query maps the field's text against the same base.
    return EditedBytes(w->setBytes, t);
  }
  return w->setBytes;
}

// ---- colours ------------------------------------------------------------------------------
void ApplyPresParam(Wnd* w, ULONG idAttr, const QColor& c) {
  QWidget* q = w->widget;
  if (!q) return;
  // A container gets its colours through its own functions first. The background then goes on into
  // the palette below, while the border colour ends in the default case.
  if (w->kind == Kind::Cnr) {
    if (idAttr == PP_BACKGROUNDCOLOR) CnrSetBackground(w, c);
    if (idAttr == PP_BORDERCOLOR) CnrSetBorder(w, c);
  }
  // Works on a copy of the palette; nothing shows until setPalette at the end, which the cases
  // that return early skip.
  QPalette pal = q->palette();
  // A foreground colour is the enabled text's; a disabled control keeps the disabled text
  // colour (its own presentation parameter, else the system's), so it looks disabled.
  // A background holds in every colour group: disabling a control does not change it.
  auto setEnabled = [&](QPalette::ColorRole role) {
    pal.setColor(QPalette::Active, role, c);
    pal.setColor(QPalette::Inactive, role, c);
  };
  auto setAll = [&](QPalette::ColorRole role) {
    setEnabled(role);
    // A disabled background that was set earlier is kept, and one set later overwrites this
    // colour, so the two parameters may come in either order.
    if (!q->property("pmDisabledBack").isValid()) pal.setColor(QPalette::Disabled, role, c);
  };
  switch (idAttr) {
    case PP_FOREGROUNDCOLOR:
      setEnabled(QPalette::WindowText);
      setEnabled(QPalette::Text);
      setEnabled(QPalette::ButtonText);
      // Remembered so that the released handler in CreateControl can put this colour back after a
      // press.
      q->setProperty("pmFore", c);
      break;
    case PP_DISABLEDFOREGROUNDCOLOR:
      for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, c);
      break;
    case PP_BACKGROUNDCOLOR:
      setAll(QPalette::Window);
      // Child widgets inherit the palette of their parent, so Base and Button set on a dialog
      // would also reach the entry fields, lists and buttons in it.
      if (w->kind != Kind::Dialog && w->kind != Kind::Group) {
        setAll(QPalette::Base);
        setAll(QPalette::Button);
      }
      // A plain widget or label paints no background of its own; without this the colour would be
      // set but not seen.
      if (w->kind != Kind::Group && w->kind != Kind::Cnr) q->setAutoFillBackground(true);
      break;
    case PP_DISABLEDBACKGROUNDCOLOR:
      q->setProperty("pmDisabledBack", c);
      pal.setColor(QPalette::Disabled, QPalette::Window, c);
      if (w->kind != Kind::Dialog && w->kind != Kind::Group) {
        pal.setColor(QPalette::Disabled, QPalette::Base, c);
        pal.setColor(QPalette::Disabled, QPalette::Button, c);
      }
      break;
    case PP_HILITEFOREGROUNDCOLOR:
      // Only noted here. The pressed handler of a push button reads it, and the palette stays as
      // it is until then.
      q->setProperty("pmHilite", c);
      return;
    default:
      return;
  }
  q->setPalette(pal);
}

// ---- dialog window -------------------------------------------------------------------------
namespace {

class DlgWidget : public QDialog {
 public:
  explicit DlgWidget(QWidget* parent) : QDialog(parent) {}

  // Escape: the dialog procedure decides (the default dismisses with DID_CANCEL).
  void reject() override {
    if (Wnd* w = FromWidget(this))
      WinSendMsg(w->hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  }
  // Qt must not end the dialog by itself: the loop belongs to WinProcessDlg and ends through
  // WinDismissDlg or DestroyWnd. If accept or done hid the window, the loop would run on behind
  // it.
  void accept() override {}
  void done(int) override {}

 protected:
  // The window's close button is the system menu's Close.
  void closeEvent(QCloseEvent* e) override {
    // Refused before the message goes out, so the window stays open unless the procedure dismisses
    // it; WinDefDlgProc does so with DID_CANCEL.
    e->ignore();
    if (Wnd* w = FromWidget(this))
      WinSendMsg(w->hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  }
};

DlgData* Dlg(Wnd* w) {
  // The kind is checked because ext holds another type for other windows, such as a container's
  // data. The result is also null once FreeDlg has run.
  return w && w->kind == Kind::Dialog ? static_cast<DlgData*>(w->ext) : nullptr;
}

void FreeDlg(Wnd* w) {
  delete static_cast<DlgData*>(w->ext);
  // Callers may still hold the record after this; with ext null, Dlg answers null instead of a
  // deleted pointer.
  w->ext = nullptr;
}

void ShowTop(QWidget* q) {
  // The template names the corner of the whole window, frame included; the frame's extents
  // are known before the window is shown, so it appears there at once.
  Wnd* w = FromWidget(q);
  QMargins m = FrameMargins(q);
  QRect frame = q->geometry().marginsAdded(m);
  if (DlgData* dd = Dlg(w); dd && !dd->placed) {
    // Set at the first showing, so hiding and showing the dialog again starts from where the
    // window is now and not from the template's corner.
    dd->placed = true;
    // lowerLeft.y is the first pixel row below the window, while a QRect's bottom is its last row
    // inside: for y 600 the frame ends in row 599.
    frame.moveBottomLeft(QPoint(dd->lowerLeft.x(), dd->lowerLeft.y() - 1));
    PlaceFrame(q, frame);
  } else if (OnScreen(frame) != q->geometry().marginsAdded(m)) {
    PlaceFrame(q, frame);
  }
  q->show();
}

// Turns dialog units into pixels: 4 units across make one average character width, 8 units up one
// font height. With cw 7 and ch 16, 10 units across are 17.5, rounded to 18 pixels, and 12 units
// up are 24. H is the dialog's height in pixels, which Rect needs to turn y around.
struct Units {
  double cw, ch;
  int H;
  int X(LONG du) const { return int(std::lround(du * cw / 4.0)); }
  int Y(LONG du) const { return int(std::lround(du * ch / 8.0)); }
  // Each edge is rounded on its own, so touching controls stay touching.
  QRect Rect(LONG x, LONG y, LONG cx, LONG cy) const {
    // With cw 6, units 3 to 6 become pixels 5 to 9, a width of 4. Rounding the width alone would
    // give 5 and overlap a neighbour that starts at unit 6.
    int l = X(x), r = X(x + cx);
    // Template y runs upwards from the bottom, Qt's downwards from the top. With H 200 and ch 16,
    // y 10 and cy 12 give top 200 - 44 = 156 and bottom 200 - 20 = 180.
    int t = H - Y(y + cy), b = H - Y(y);
    return QRect(l, t, r - l, b - t);
  }
};

Wnd* Ctl(HWND hwnd) {
  Wnd* w = Find(hwnd);
  // The click handlers hold a handle and ask here, because a widget can outlive its record's
  // destruction until deleteLater takes effect.
  return w && !w->destroyed ? w : nullptr;
}

// A dialog's push button. Enter presses the focused push button only when the user moved
// the focus there (Tab, Shift+Tab, a click); a button that got the focus some other way
// (from the program, or because the control before it was disabled) leaves Enter to the
// dialog, which presses its default button while that one is enabled. The button that
// Enter would press carries the default emphasis. Arrow keys do not move the focus from
// one push button to the next, so they cannot put Enter on another command.
class PmButton : public QPushButton {
 public:
  // With autoDefault on, QDialog would make whichever push button has the focus the default one,
  // against the rule above.
  explicit PmButton(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }
  bool userFocus = false;

  // The one test for who gets Enter: the key handler and the painting both use it, so the emphasis
  // shown matches what the key does.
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
    // A focus change can move the emphasis between two other buttons as well, so the whole
    // window's push buttons are repainted.
    Refresh();
  }
  void focusOutEvent(QFocusEvent* e) override {
    // While another window or a popup is in front, the mark is kept; focusInEvent leaves it alone
    // when the focus returns.
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason)
      userFocus = false;
    QPushButton::focusOutEvent(e);
    Refresh();
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Enter on the numeric keypad carries KeypadModifier and counts as plain; with Shift, Ctrl or
    // Alt the button does not press itself.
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
        // Swallowed here, because QPushButton would use the arrows to move the focus to a
        // neighbouring button.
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
    // Qt's own default marks are dropped and one is put back by Emphasised, so a default button
    // loses its emphasis while another button would take Enter.
    opt.features &= ~(QStyleOptionButton::DefaultButton | QStyleOptionButton::AutoDefaultButton);
    if (Emphasised()) opt.features |= QStyleOptionButton::DefaultButton;
    p.drawControl(QStyle::CE_PushButton, opt);
  }

 private:
  bool Emphasised() const {
    if (TakesEnter()) return true;
    if (!isDefault()) return false;
    // The focus may be on an entry field or a list, where the cast gives null and the default
    // button keeps its emphasis.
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
      // Read before the change, since the message answers with the former state.
      ULONG old = b->isChecked() ? 1 : 0;
      b->setChecked(SHORT1FROMMP(mp1) != 0);  // no notification: only clicks send one
      return MRFROMLONG(old);
    }
    default:
      return 0;
  }
}

MRESULT ListCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* l = qobject_cast<QListWidget*>(w->widget.data());
  if (!l) return 0;
  switch (msg) {
    case LM_INSERTITEM: {
      // The cast back to SHORT makes 0xFFFF into -1, which below means append, like any index past
      // the end.
      SHORT at = SHORT(SHORT1FROMMP(mp1));
      PCSZ psz = static_cast<PCSZ>(PVOIDFROMMP(mp2));
      QByteArray bytes(psz ? psz : "");
      auto* item = new QListWidgetItem(ToDisplay(bytes, false));
      // The row shows the display form but carries the program's bytes, and LM_QUERYITEMTEXT
      // returns those. An invalid byte therefore reads back as itself, not as its escape.
      item->setData(Qt::UserRole, bytes);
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
      // item() is null for a row out of range, so a bad index answers 0 and leaves the buffer
      // untouched.
      if (!item || !buf || cch <= 0) return 0;
      QByteArray b = item->data(Qt::UserRole).toByteArray();
      // One byte is reserved for the terminator: with cch 5 an 8-byte text gives 4 bytes and the
      // answer 4.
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

MRESULT NoCtl(Wnd*, ULONG, MPARAM, MPARAM) {
  return 0;
}

bool IsClass(PCSZ a, PCSZ b) {
  // A null class matches nothing, so such an item ends in CreateControl's last branch and is
  // skipped.
  return a && (a == b || strcmp(a, b) == 0);
}

QWidget* CreateControl(Wnd* dlg, const DLGITEM& it, const Units& u) {
  QWidget* parent = dlg->widget;
  QRect r = u.Rect(it.x, it.y, it.cx, it.cy);
  // The low byte of the style picks the variant within a class, such as check box or push button;
  // the higher bits are independent flags.
  ULONG cls = it.flStyle & 0xFF;
  QWidget* q = nullptr;
  Wnd* w = nullptr;
  if (IsClass(it.pszClass, WC_CONTAINER)) {
    q = CreateContainer(&w, parent, it.id, it.flStyle, dlg->hwnd);
    if (!w) return nullptr;
    q->setGeometry(r);
  } else if (IsClass(it.pszClass, WC_BUTTON)) {
    bool check = cls == BS_AUTOCHECKBOX || cls == BS_CHECKBOX;
    if (check) {
      auto* cb = new QCheckBox(parent);
      q = cb;
      w = NewWnd(Kind::Check, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
      // The handlers capture the handle, not the record: messages they send can destroy the
      // dialog, and the record may be freed before a later signal.
      HWND h = w->hwnd;
      bool autoCheck = cls == BS_AUTOCHECKBOX;
      QObject::connect(cb, &QCheckBox::clicked, cb, [h, autoCheck, cb](bool checked) {
        // Qt has already toggled the box when clicked arrives, so the opposite of checked restores
        // the former state. setChecked does not emit clicked, so this does not recurse.
        if (!autoCheck) cb->setChecked(!checked);  // the program sets the state itself
        Wnd* self = Ctl(h);
        if (!self) return;
        WinSendMsg(self->hwndOwner, WM_CONTROL, MPFROM2SHORT(self->id, BN_CLICKED), MPFROMHWND(h));
      });
    } else {
      auto* pb = new PmButton(parent);
      q = pb;
      w = NewWnd(Kind::Button, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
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
        // Without a press colour the pressed handler changed nothing. Otherwise the text goes back
        // to the remembered foreground or, if none was set, to the application's button text
        // colour.
        if (!pb->property("pmHilite").isValid()) return;
        QPalette pal = pb->palette();
        QVariant f = pb->property("pmFore");
        for (auto g : {QPalette::Active, QPalette::Inactive})
          pal.setColor(g, QPalette::ButtonText,
                       f.isValid() ? f.value<QColor>()
                                   : QApplication::palette().color(g, QPalette::ButtonText));
        pb->setPalette(pal);
      });
      if (it.flStyle & BS_DEFAULT) {
        DlgData* dd = Dlg(dlg);
        // The first item with BS_DEFAULT wins; later ones stay ordinary buttons.
        if (!dd->hwndDefault) {
          dd->hwndDefault = h;
          pb->setDefault(true);
        }
      }
    }
    w->pfnCtl = ButtonCtl;
    q->setGeometry(r);
  } else if (IsClass(it.pszClass, WC_ENTRYFIELD)) {
    auto* e = new QLineEdit(parent);
    e->setTextMargins(1, 0, 1, 0);
    q = e;
    w = NewWnd(Kind::Entry, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
    w->pfnCtl = NoCtl;
    // The margin lies outside the given rectangle and keeps the text readable.
    int need = QFontMetrics(e->font()).height() + 6;
    if (it.flStyle & ES_MARGIN) {
      // Grows a field too low for its font, split above and below. With need 22 and a height of
      // 17, grow is 5: 2 pixels go above and 3 below. The sides gain 2 pixels each in any case.
      int grow = std::max(0, need - r.height());
      r.adjust(-2, -(grow / 2), 2, grow - grow / 2);
    }
    q->setGeometry(r);
  } else if (IsClass(it.pszClass, WC_LISTBOX)) {
    auto* l = new QListWidget(parent);
    if (it.flStyle & LS_HORZSCROLL) {
      l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // Since the list can scroll sideways, rows keep their full text instead of ending in dots.
      l->setTextElideMode(Qt::ElideNone);
    } else {
      l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    q = l;
    w = NewWnd(Kind::List, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
    w->pfnCtl = ListCtl;
    q->setGeometry(r);
  } else if (IsClass(it.pszClass, WC_STATIC)) {
    if (cls == SS_GROUPBOX) {
      auto* g = new QGroupBox(parent);
      // The box is a sibling of the controls it surrounds, not their parent, so it must let the
      // mouse through to whatever lies within its frame.
      g->setAttribute(Qt::WA_TransparentForMouseEvents);
      q = g;
      w = NewWnd(Kind::Group, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
    } else if (cls == SS_BITMAP) {
      auto* l = new QLabel(parent);
      q = l;
      w = NewWnd(Kind::Bitmap, q, dlg->hwnd, dlg->hwnd, it.id, it.flStyle);
      QImage img;
      // The text names a resource: #12 loads image 12. Without the # or without an image the label
      // stays empty and keeps the template's rectangle.
      if (it.pszText && it.pszText[0] == '#') img = LoadResourceImage(ULONG(atol(it.pszText + 1)));
      if (!img.isNull()) {
        l->setPixmap(QPixmap::fromImage(img));
        // The control takes the picture's size, keeping its lower-left corner.
        r = QRect(r.left(), r.bottom() + 1 - img.height(), img.width(), img.height());
      }
    } else {
      auto* l = new QLabel(parent);
      l->setTextFormat(Qt::PlainText);
      // Centre is tested before right, and vertical centre before bottom, so with both bits set
      // the centred form wins.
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
    // Greys the text while the control stays enabled. This comes before the presentation
    // parameters, so an explicit foreground colour still replaces the grey.
    if (it.flStyle & DT_HALFTONE) {
      QPalette pal = q->palette();
      QColor grey = pal.color(QPalette::Disabled, QPalette::WindowText);
      pal.setColor(QPalette::Active, QPalette::WindowText, grey);
      pal.setColor(QPalette::Inactive, QPalette::WindowText, grey);
      q->setPalette(pal);
    }
  } else {
    return nullptr;
  }
  // A bitmap's text is its resource name and must not be shown; a container gets no text from the
  // template here.
  if (w->kind != Kind::Bitmap && w->kind != Kind::Cnr) SetWndText(w, it.pszText);
  bool interactive = w->kind == Kind::Button || w->kind == Kind::Check || w->kind == Kind::Entry ||
                     w->kind == Kind::List || w->kind == Kind::Cnr;
  // Without WS_TABSTOP a control can still be clicked into but is passed over by Tab. Labels,
  // pictures and group boxes take no focus at all.
  if (interactive)
    q->setFocusPolicy((it.flStyle & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  else
    q->setFocusPolicy(Qt::NoFocus);
  for (ULONG i = 0; i < it.cPresParams; ++i) {
    const PRESPARAM& pp = it.pPresParams[i];
    ApplyPresParam(w, pp.id, QColor(pp.red, pp.green, pp.blue));
  }
  if (it.flStyle & WS_DISABLED) q->setEnabled(false);
  // Hidden explicitly when WS_VISIBLE is missing: showing the dialog later also shows its
  // children, except those hidden this way.
  q->setVisible((it.flStyle & WS_VISIBLE) != 0);
  return q;
}

}  // namespace
}  // namespace pm

using namespace pm;

// ---- dialogs ------------------------------------------------------------------------------
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE, ULONG idDlg,
                PVOID pCreateParams) {
  // Builds the dialog and its controls, lets the procedure initialise them and shows the window;
  // running it is left to WinProcessDlg. NULLHANDLE means no procedure, no such template, no
  // record, or a dialog destroyed during WM_INITDLG.
  if (!Alive() || !pfnDlgProc) return NULLHANDLE;
  const DLGTEMPLATE* t = ResFindDialog(idDlg);
  if (!t) return NULLHANDLE;
  Wnd* owner = Find(hwndOwner);
  Wnd* parent = Find(hwndParent);
  QWidget* ownerTop = owner && owner->widget ? owner->widget->window() : nullptr;
  // The owner's window becomes the Qt parent and is the one blocked; hwndParent serves as the
  // record's parent and as the origin for the position.
  auto* d = new DlgWidget(ownerTop);
  Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint;
  if (t->flFrame & FCF_TITLEBAR) f |= Qt::WindowTitleHint;
  if (t->flFrame & FCF_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (!(t->flFrame & FCF_TITLEBAR) && !(t->flStyle & FS_BORDER)) f |= Qt::FramelessWindowHint;
  d->setWindowFlags(f);
  // FS_SYSMODAL blocks the whole program, an owned dialog just its owner's window, and a dialog
  // without an owner blocks nothing.
  if (t->flStyle & FS_SYSMODAL)
    d->setWindowModality(Qt::ApplicationModal);
  else if (ownerTop)
    d->setWindowModality(Qt::WindowModal);
  Wnd* w = NewWnd(Kind::Dialog, d, parent ? parent->hwnd : NULLHANDLE, owner ? owner->hwnd : 0,
                  idDlg, t->flStyle);
  if (!w) {
    // NewWnd did not take the widget over, so it is deleted here.
    delete d;
    return NULLHANDLE;
  }
  w->pfn = pfnDlgProc;
  auto* dd = new DlgData;
  dd->idDlg = idDlg;
  w->ext = dd;
  w->freeExt = FreeDlg;

  // Dialog units come from the dialog's font, measured now.
  QFontMetrics fm(d->font());
  Units u{double(fm.averageCharWidth()), double(fm.height()), 0};
  int W = u.X(t->cx), H = u.Y(t->cy);
  // X and Y work without H, but Rect does not, so it has to be filled in before the first control
  // is created.
  u.H = H;
  d->setFixedSize(W, H);
  // Without a parent window the origin is the lower-left corner of the screen, with one it is the
  // lower-left corner of the parent.
  int baseX = 0, baseBottom = ScreenHeight();
  if (parent && parent->widget) {
    QWidget* pw = parent->widget;
    QPoint g = pw->mapToGlobal(QPoint(0, pw->height()));
    baseX = g.x();
    baseBottom = g.y();
  }
  // With baseBottom 1080 and ch 16, a y of 10 units is 20 pixels up, so the lower edge lies at
  // 1060. The move below sets a first position without the frame; ShowTop corrects it for the
  // frame's size.
  dd->lowerLeft = QPoint(baseX + u.X(t->x), baseBottom - u.Y(t->y));
  d->move(dd->lowerLeft.x(), dd->lowerLeft.y() - H);
  SetWndText(w, t->pszTitle);
  for (ULONG i = 0; i < t->cPresParams; ++i) {
    const PRESPARAM& pp = t->pPresParams[i];
    ApplyPresParam(w, pp.id, QColor(pp.red, pp.green, pp.blue));
  }

  HWND hwndFirstTab = NULLHANDLE;
  QWidget* prevTab = nullptr;
  for (ULONG i = 0; i < t->cItems; ++i) {
    QWidget* q = CreateControl(w, t->pItems[i], u);
    // An item of an unknown class is left out and the rest of the dialog is still built.
    if (!q) continue;
    q->lower();  // earlier controls lie on top, as in the template's z-order
    if (t->pItems[i].flStyle & WS_TABSTOP) {
      Wnd* c = FromWidget(q);
      if (!hwndFirstTab && c) hwndFirstTab = c->hwnd;
      // Chains the tab stops in template order, whatever their place on the dialog.
      if (prevTab) QWidget::setTabOrder(prevTab, q);
      prevTab = q;
    }
  }
  HWND h = w->hwnd;
  // Sent when all controls exist, so the procedure can fill them. It may also dismiss or even
  // destroy the dialog, hence the lookup that follows before d or dd is used again.
  MRESULT r = WinSendMsg(h, WM_INITDLG, MPFROMHWND(hwndFirstTab), MPFROMP(pCreateParams));
  if (!Find(h)) return NULLHANDLE;
  // FALSE from the procedure asks for the default focus, the first tab stop; TRUE says it has
  // dealt with the focus itself.
  if (!LONGFROMMR(r) && hwndFirstTab) {
    if (Wnd* c = Find(hwndFirstTab)) c->widget->setFocus(Qt::TabFocusReason);
  } else if (!d->focusWidget()) {
    // The procedure placed the focus, or none: no control takes it on its own.
    d->setFocus(Qt::OtherFocusReason);
  }
  // A dialog dismissed during WM_INITDLG never appears; WinProcessDlg then skips its loop and
  // returns the stored result.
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
    // The loop lives on this stack frame. The pointer lets WinDismissDlg and DestroyWnd end it,
    // and is cleared once exec has returned.
    dd->loop = &loop;
    dd->running = true;
    if (g_dlgHook) {
      ULONG id = dd->idDlg;
      // The zero timer fires once the loop is running, so the hook can click and dismiss as a user
      // would. Tied to the widget, it is dropped if that is deleted; hook and handle are checked
      // again because both can change before it fires.
      QTimer::singleShot(0, w->widget, [hwndDlg, id] {
        if (g_dlgHook && Find(hwndDlg)) g_dlgHook(hwndDlg, id);
      });
    }
    LoopEnter();
    loop.exec();
    LoopLeave();
    // Looked up anew: if the dialog was destroyed while the loop ran, the old dd has been deleted.
    if ((dd = Dlg(Find(hwndDlg)))) {
      dd->loop = nullptr;
      dd->running = false;
    }
  }
  w = Find(hwndDlg);
  dd = Dlg(w);
  // With no record left to ask, the answer is DID_CANCEL. The result is read before
  // WinDestroyWindow, which frees it.
  ULONG result = dd ? dd->result : DID_CANCEL;
  // A window destroyed while its loop ran ends with what it was dismissed with, if anything.
  if (w) WinDestroyWindow(hwndDlg);
  return result;
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  HWND h = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  // The dialog is destroyed by the time this returns, so whatever the caller needs from its
  // controls must be saved by the procedure.
  return h ? WinProcessDlg(h) : DID_ERROR;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  if (!Alive()) return FALSE;
  Wnd* w = Find(hwndDlg);
  DlgData* dd = Dlg(w);
  if (!dd) return FALSE;
  // Dismissing only stores the result, hides the window and ends the loop. The controls can still
  // be read until WinProcessDlg destroys the dialog, and a second call replaces the result.
  dd->result = usResult;
  dd->dismissed = true;
  if (w->widget) w->widget->hide();
  // The loop is null when the dialog is dismissed before WinProcessDlg runs it; the dismissed flag
  // then keeps the loop from starting.
  if (dd->loop) dd->loop->exit(0);
  return TRUE;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      // Any command closes the dialog with its id as the result, so a procedure has to handle
      // buttons that should leave it open and not pass them on.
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

// ---- texts -------------------------------------------------------------------------------
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w) return FALSE;
  SetWndText(w, pszText);
  return TRUE;
}

ULONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  // Emptied before the handle is checked, so the caller gets a valid empty string for an unknown
  // window too.
  pchBuffer[0] = 0;
  if (!w) return 0;
  QByteArray b = WndText(w);
  // Example: typed aé is 61 C3 A9. A buffer of 3 leaves room for 2 bytes, which would split the é;
  // the byte after the cut, A9, is a continuation byte, so n drops to 1 and only a is copied. Text
  // the program set itself is cut at the plain byte count.
  int n = std::min<int>(int(b.size()), int(cchBufferMax) - 1);
  // Typed text is cut at a character boundary, so no half character is left behind.
  if (n < b.size() && b != w->setBytes)
    while (n > 0 && (uchar(b[n]) & 0xC0) == 0x80) --n;
  memcpy(pchBuffer, b.constData(), size_t(n));
  pchBuffer[n] = 0;
  return ULONG(n);
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  // An unknown id gives NULLHANDLE, which finds no window, so the call returns FALSE.
  return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), pszText);
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
  return WinQueryWindowText(WinWindowFromID(hwndDlg, idItem), cchBufferMax, pchBuffer);
}

LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem) {
  Wnd* w = Alive() ? Find(WinWindowFromID(hwndDlg, idItem)) : nullptr;
  // Counted in bytes of the program's text, not in characters shown, and without the terminator: a
  // buffer for the whole text needs one more.
  return w ? LONG(WndText(w).size()) : 0;
}

// ---- windows -------------------------------------------------------------------------------
HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  Wnd* p = Alive() ? Find(hwndParent) : nullptr;
  if (!p) return NULLHANDLE;
  for (HWND c : p->children) {
    Wnd* w = Find(c);
    // Looks at direct children in creation order; among equal ids the first one is returned.
    if (w && w->id == id) return c;
  }
  return NULLHANDLE;
}

ULONG WinQueryWindowUShortId(HWND hwnd) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  return w ? w->id : 0;
}

namespace {
// A control that loses its use (disabled or hidden) while it holds the focus leaves the
// focus with its window, not with the next control: Qt would hand it on, and a push button
// reached that way would then be where Enter goes.
void KeepFocusInWindow(QWidget* q) {
  QWidget* top = q->window();
  // A window that is itself being disabled or hidden has no enclosing window to hold the focus for
  // it.
  if (top == q) return;
  QWidget* f = top->focusWidget();
  if (f && (f == q || q->isAncestorOf(f))) top->setFocus(Qt::OtherFocusReason);
}
}  // namespace

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  // Has to run before setEnabled: Qt passes the focus on while it disables the widget, and
  // afterwards it would be too late to keep it.
  if (!fEnable) KeepFocusInWindow(w->widget);
  w->widget->setEnabled(fEnable != FALSE);
  return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w || !w->widget) return FALSE;
  // Tells whether this control was disabled itself; one that is unusable just because its dialog
  // is disabled still counts as enabled.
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
  // Also FALSE for a shown control whose dialog is hidden, because Qt counts the ancestors in.
  return w && w->widget && w->widget->isVisible() ? TRUE : FALSE;
}

BOOL WinSetFocus(HWND, HWND hwndNewFocus) {
  Wnd* w = Alive() ? Find(hwndNewFocus) : nullptr;
  if (!w || !w->widget) return FALSE;
  QWidget* q = w->widget;
  QWidget* top = q->window();
  // Before the first showing there is nothing to activate; setFocus then just records which
  // control gets the focus when the window becomes active.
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
  // With no focused widget the active window stands in, and FromWidget turns either into the
  // nearest window with a record.
  if (!f) f = QApplication::activeWindow();
  Wnd* w = FromWidget(f);
  return w ? w->hwnd : NULLHANDLE;
}

// ---- message boxes ---------------------------------------------------------------------------
ULONG WinMessageBox(HWND, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
  // Asked before Alive, so a test can answer boxes even when the window layer is not running. An
  // answer of 0 falls through to the real box.
  if (g_mbHook) {
    ULONG r = g_mbHook(hwndOwner, pszText, pszCaption, idWindow, flStyle);
    if (r) return r;
  }
  if (!Alive()) return MBID_ERROR;
  Wnd* owner = Find(hwndOwner);
  QWidget* ownerTop = owner && owner->widget ? owner->widget->window() : nullptr;
  QMessageBox box(ownerTop);
  box.setTextFormat(Qt::PlainText);
  // The text keeps its line breaks, while the caption is a single line in which they are shown as
  // escapes.
  box.setText(ToDisplay(pszText, true));
  box.setWindowTitle(ToDisplay(pszCaption, false));
  ULONG icon = flStyle & 0xF0;
  box.setIcon(icon == MB_INFORMATION       ? QMessageBox::Information
              : icon == MB_ICONEXCLAMATION ? QMessageBox::Warning
                                           : QMessageBox::NoIcon);
  // The low four bits choose the buttons and the next four the icon. A button style not listed
  // gets a lone OK.
  switch (flStyle & 0x0F) {
    case MB_YESNO:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case MB_OKCANCEL:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      box.setDefaultButton(QMessageBox::Ok);
      break;
  }
  // The owner is blocked; a box owned by the desktop blocks the whole program.
  box.setWindowModality(ownerTop ? Qt::WindowModal : Qt::ApplicationModal);
  // Wide enough for its title (a file name, say) next to the window manager's buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont f = box.font();
    f.setBold(true);
    // A bold font and 120 extra pixels leave room for the window buttons: a title 400 pixels wide
    // asks for 520. The limit is nine tenths of the screen, 1728 on one 1920 wide.
    int want = QFontMetrics(f).horizontalAdvance(box.windowTitle()) + 120;
    if (QScreen* scr = QGuiApplication::primaryScreen())
      want = std::min(want, scr->availableGeometry().width() * 9 / 10);
    // QMessageBox takes its size from its layout, so an empty row across all columns widens it
    // where a plain resize would not last.
    grid->addItem(new QSpacerItem(want, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  LoopEnter();
  box.exec();
  LoopLeave();
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
      return MBID_YES;
    case QMessageBox::No:
      return MBID_NO;
    case QMessageBox::Cancel:
      return MBID_CANCEL;
    case QMessageBox::Ok:
      return MBID_OK;
    default:
      // Reached when no known button was clicked: a yes/no box then counts as No, the others as
      // Cancel.
      return (flStyle & 0x0F) == MB_YESNO ? MBID_NO : MBID_CANCEL;
  }
}

BOOL WinSetPresParam(HWND hwnd, ULONG idAttrType, ULONG cbAttrValue, PVOID pAttrValue) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  // Three bytes are needed for the red, green and blue that are read; a longer value is accepted
  // and the rest ignored.
  if (!w || !pAttrValue || cbAttrValue < 3) return FALSE;
  const RGB* rgb = static_cast<const RGB*>(pAttrValue);
  // An attribute that ApplyPresParam does not know changes nothing, and the call still returns
  // TRUE.
  ApplyPresParam(w, idAttrType, QColor(rgb->bRed, rgb->bGreen, rgb->bBlue));
  return TRUE;
}
