// Display text: program bytes shown as UTF-8 (invalid bytes and control characters as
// \xNN), an edited entry field mapped back to bytes, and the window text functions.
#include "platform/dos/text.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <cstring>

#include "platform/pm/internal.h"

namespace pm {

namespace {
// One piece of a display text and the bytes it stands for: what ToDisplay shows,
// cut where an edit can be mapped back to bytes.
struct Piece {
  QString text;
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
  TextAppendShown(out, std::string_view(bytes.constData(), size_t(bytes.size())),
                  TEXT_UPPERHEX | (fMultiLine ? TEXT_MULTILINE : 0));
  return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

// The bytes of an edited entry field: what the user left untouched at the start and at
// the end keeps the bytes that were set (an escape shown for an invalid byte stays that
// byte), only the edited middle is taken as typed UTF-8.
QByteArray EditedBytes(const QByteArray& setBytes, const QString& shown) {
  std::vector<Piece> pcs = Pieces(setBytes, false);
  // Start offset of each piece in the set display text, and its end as the last entry.
  std::vector<qsizetype> at(pcs.size() + 1, 0);
  for (size_t k = 0; k < pcs.size(); ++k) at[k + 1] = at[k] + pcs[k].text.size();
  const qsizetype total = at.back();
  // Whole pieces kept at the front.
  size_t front = 0;
  while (front < pcs.size() && at[front + 1] <= shown.size() &&
         QStringView(shown).mid(at[front], pcs[front].text.size()) == pcs[front].text)
    ++front;
  // Whole pieces kept at the back, never overlapping the front ones.
  size_t back = pcs.size();
  while (back > front) {
    qsizetype len = pcs[back - 1].text.size();
    qsizetype fromEnd = total - at[back - 1];
    if (fromEnd > shown.size() - at[front]) break;
    if (QStringView(shown).mid(shown.size() - fromEnd, len) != pcs[back - 1].text) break;
    --back;
  }
  qsizetype midFrom = at[front], midTo = shown.size() - (total - at[back]);
  QByteArray out = setBytes.left(front < pcs.size() ? pcs[front].byteStart : setBytes.size());
  out += shown.mid(midFrom, midTo - midFrom).toUtf8();
  if (back < pcs.size()) out += setBytes.mid(pcs[back].byteStart);
  return out;
}

QString ToDisplay(PCSZ psz, bool fMultiLine) {
  return psz ? ToDisplay(QByteArray(psz), fMultiLine) : QString();
}

namespace {
QString Mnemonicless(const QString& s) {
  QString r = s;
  r.replace('&', "&&");
  return r;
}
}  // namespace

void SetWndText(Wnd* w, PCSZ psz) {
  w->setBytes = QByteArray(psz ? psz : "");
  w->setDisplay = ToDisplay(w->setBytes, false);
  QWidget* q = w->widget;
  if (!q) return;
  switch (w->kind) {
    case Kind::Entry:
      static_cast<QLineEdit*>(q)->setText(w->setDisplay);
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
    return EditedBytes(w->setBytes, t);
  }
  return w->setBytes;
}

}  // namespace pm

using namespace pm;

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!w) return FALSE;
  SetWndText(w, pszText);
  return TRUE;
}

ULONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PSZ pchBuffer) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  pchBuffer[0] = 0;
  if (!w) return 0;
  QByteArray b = WndText(w);
  int n = std::min<int>(int(b.size()), int(cchBufferMax) - 1);
  // Typed text is cut at a character boundary, so no half character is left behind.
  if (n < b.size() && b != w->setBytes)
    while (n > 0 && (uchar(b[n]) & 0xC0) == 0x80) --n;
  memcpy(pchBuffer, b.constData(), size_t(n));
  pchBuffer[n] = 0;
  return ULONG(n);
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  return WinSetWindowText(WinWindowFromID(hwndDlg, idItem), pszText);
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
  return WinQueryWindowText(WinWindowFromID(hwndDlg, idItem), cchBufferMax, pchBuffer);
}

LONG WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem) {
  Wnd* w = Alive() ? Find(WinWindowFromID(hwndDlg, idItem)) : nullptr;
  return w ? LONG(WndText(w).size()) : 0;
}
