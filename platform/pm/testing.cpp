// Test seams: real Qt input events (modality honoured) and what the controls show.
#define QTEST_QPA_MOUSE_HANDLING
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <cstring>

#include "platform/pm/internal.h"

using namespace pm;

namespace {
QWidget* W(HWND hwnd) {
  Wnd* w = Alive() ? Find(hwnd) : nullptr;
  return w ? w->widget.data() : nullptr;
}

// Brings the widget's window to the front before input is sent. The wait ends after 200 ms and its
// result is ignored, so a window that never becomes active does not stop the test. Hidden windows
// are left alone.
void Activate(QWidget* q) {
  QWidget* top = q->window();
  if (!top->isVisible()) return;
  if (QApplication::activeWindow() != top) {
    top->activateWindow();
    (void)QTest::qWaitForWindowActive(top, 200);
  }
}

// Writes as much of the text as fits and always ends it with a zero byte; a cut text still returns
// true. The cut never splits a UTF-8 character: for "é" (C3 A9) and cb 2, n starts at 1, byte 1 is
// a continuation byte, so n drops to 0 and the result is empty.
bool Copy(const QString& s, char* buf, ULONG cb) {
  if (!buf || !cb) return false;
  QByteArray b = s.toUtf8();
  size_t n = std::min<size_t>(size_t(b.size()), cb - 1);
  while (n > 0 && n < size_t(b.size()) && (uchar(b[qsizetype(n)]) & 0xC0) == 0x80) --n;
  memcpy(buf, b.constData(), n);
  buf[n] = 0;
  return true;
}

// Where a record is shown in the container's active view, or a point of empty space.
bool CnrPoint(HWND hwndCnr, PRECORDCORE prec, QAbstractItemView** pv, QPoint* pt) {
  Wnd* w = Alive() ? Find(hwndCnr) : nullptr;
  QAbstractItemView* v = CnrView(w, false);
  if (!v) return false;
  *pv = v;
  QAbstractItemModel* m = v->model();
  if (prec) {
    int row = CnrRowOf(w, prec);
    if (row < 0) return false;
    QModelIndex ix = m->index(row, 0);
    // Scroll first: visualRect is in viewport coordinates and changes with the scroll position.
    v->scrollTo(ix);
    *pt = v->visualRect(ix).center();
    return true;
  }
  QRect vp = v->viewport()->rect();
  int rows = m->rowCount();
  if (rows == 0) {
    *pt = vp.center();
    return true;
  }
  // Empty space is sought below the last row, halfway to the viewport's bottom: with the row
  // ending at 100 and the viewport at 200, y is 150. When 8 pixels or less remain, the lower right
  // corner is tried instead, and the closing indexAt check rejects it if an item lies there.
  QRect last = v->visualRect(m->index(rows - 1, 0));
  if (last.bottom() + 8 < vp.bottom())
    *pt = QPoint(vp.center().x(), (last.bottom() + vp.bottom()) / 2);
  else
    *pt = QPoint(vp.right() - 2, vp.bottom() - 2);
  return !v->indexAt(*pt).isValid();
}
}  // namespace

void PmTestClick(HWND hwnd) {
  QWidget* q = W(hwnd);
  if (!q) return;
  Activate(q);
  QPoint pt = q->rect().center();
  // A check box can be much wider than its clickable part, so the centre of the whole widget might
  // miss. The style is asked for the area that reacts.
  if (auto* cb = qobject_cast<QCheckBox*>(q)) {
    QStyleOptionButton opt;
    opt.initFrom(cb);
    opt.text = cb->text();
    pt = cb->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &opt, cb).center();
  }
  QTest::mouseClick(q, Qt::LeftButton, Qt::NoModifier, pt);
}

void PmTestKey(HWND hwnd, int qtKey) {
  QWidget* q = W(hwnd);
  if (!q) return;
  Activate(q);
  if (!q->isWindow()) q->setFocus(Qt::OtherFocusReason);
  // Keys go to the native window when there is one, so Qt delivers them along its usual route
  // instead of straight to the widget.
  QWindow* win = q->window()->windowHandle();
  if (win)
    QTest::keyClick(win, Qt::Key(qtKey));
  else
    QTest::keyClick(q, Qt::Key(qtKey));
}

void PmTestType(HWND hwnd, PCSZ pszUtf8) {
  QWidget* q = W(hwnd);
  if (!q || !pszUtf8) return;
  Activate(q);
  q->setFocus(Qt::OtherFocusReason);
  QString text = QString::fromUtf8(pszUtf8);
  for (int i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
      QTest::keyClick(q, char(c.unicode()));
    } else {
      // Letters beyond ASCII have no key code: they come as text, a surrogate pair whole.
      int n = (c.isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
      // For a surrogate pair n is 2: both halves go out in one event, and i moves on by 1 here
      // plus 1 in the loop.
      QTest::sendKeyEvent(QTest::Click, q, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
      i += n - 1;
    }
  }
}

void PmTestCnrDoubleClick(HWND hwndCnr, PRECORDCORE prec) {
  QAbstractItemView* v;
  QPoint pt;
  if (!CnrPoint(hwndCnr, prec, &v, &pt)) return;
  Activate(v);
  QTest::mouseDClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, pt);
}

void PmTestCnrEnter(HWND hwndCnr, PRECORDCORE prec) {
  QAbstractItemView* v;
  QPoint pt;
  if (!CnrPoint(hwndCnr, prec, &v, &pt)) return;
  Activate(v);
  v->setFocus(Qt::OtherFocusReason);
  // NoUpdate moves the cursor without touching the selection. A null record clears the current
  // index, so Enter arrives with no record under the cursor.
  QItemSelectionModel* sm = v->selectionModel();
  if (prec)
    sm->setCurrentIndex(v->indexAt(pt), QItemSelectionModel::NoUpdate);
  else
    sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  QWindow* win = v->window()->windowHandle();
  if (win)
    QTest::keyClick(win, Qt::Key_Return);
  else
    QTest::keyClick(v, Qt::Key_Return);
}

void PmTestCnrDrag(HWND hwndCnr, PRECORDCORE prec) {
  QAbstractItemView* v;
  QPoint pt;
  if (!CnrPoint(hwndCnr, prec, &v, &pt)) return;
  Activate(v);
  QWidget* vp = v->viewport();
  // Just beyond the distance at which Qt counts a press and move as a drag. With a distance of 10,
  // step is 14: a record's first move covers 7 and stays below it, the second reaches 14 and
  // passes it.
  int step = QApplication::startDragDistance() + 4;
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, pt);
  QPoint to = pt + QPoint(prec ? 0 : -step, prec ? step : -step);
  // If the target falls outside the viewport, the drag goes sideways to the left instead.
  if (!vp->rect().contains(to)) to = pt + QPoint(-step, 0);
  QTest::mouseMove(vp, pt + (to - pt) / 2);
  QTest::mouseMove(vp, to);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
}

void PmTestCnrSelect(HWND hwndCnr, PRECORDCORE prec) {
  QAbstractItemView* v;
  QPoint pt;
  if (!CnrPoint(hwndCnr, prec, &v, &pt)) return;
  Activate(v);
  QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, pt);
}

ULONG PmTestCnrRowCount(HWND hwndCnr) {
  Wnd* w = Alive() ? Find(hwndCnr) : nullptr;
  QAbstractItemView* v = CnrView(w, false);
  return v ? ULONG(v->model()->rowCount()) : 0;
}

bool PmTestCnrCellText(HWND hwndCnr, ULONG row, ULONG col, char* pszBuf, ULONG cbBuf) {
  Wnd* w = Alive() ? Find(hwndCnr) : nullptr;
  QAbstractItemView* v = CnrView(w, false);
  if (!v) return false;
  QModelIndex ix = v->model()->index(int(row), int(col));
  // A row or column outside the model gives false, which callers can tell from an empty cell.
  if (!ix.isValid()) return false;
  return Copy(ix.data(Qt::DisplayRole).toString(), pszBuf, cbBuf);
}

bool PmTestCnrTitle(HWND hwndCnr, char* pszBuf, ULONG cbBuf) {
  Wnd* w = Alive() ? Find(hwndCnr) : nullptr;
  if (!w || w->kind != Kind::Cnr) return false;
  return Copy(CnrTitleText(w), pszBuf, cbBuf);
}

PRECORDCORE PmTestCnrRecordAt(HWND hwndCnr, ULONG row) {
  return Alive() ? CnrRecordAt(Find(hwndCnr), row) : nullptr;
}

namespace {
// Finds the pane that shows a column, trying the left one first. Both panes are asked for the same
// column number, and a pane that hides the column is passed over. Null when neither shows it.
QTableView* PaneOf(HWND hwndCnr, ULONG col) {
  Wnd* w = Alive() ? Find(hwndCnr) : nullptr;
  for (bool right : {false, true})
    if (auto* t = qobject_cast<QTableView*>(CnrView(w, right)))
      if (int(col) < t->model()->columnCount() && !t->isColumnHidden(int(col))) return t;
  return nullptr;
}
}  // namespace

bool PmTestCnrColumn(HWND hwndCnr, ULONG col, ULONG row, PMTESTCOLUMN* pcol) {
  QTableView* t = PaneOf(hwndCnr, col);
  if (!t || !pcol) return false;
  QHeaderView* h = t->horizontalHeader();
  int x = h->sectionViewportPosition(int(col)), cx = h->sectionSize(int(col));
  int vw = t->viewport()->width();
  QModelIndex ix = t->model()->index(int(row), int(col));
  // Room the style leaves on both sides of a text; a frame margin of 2 gives 2 * (2 + 1) = 6
  // pixels.
  int margin = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1);
  int text = t->fontMetrics().horizontalAdvance(ix.data().toString()) + margin;
  QString head = t->model()->headerData(int(col), Qt::Horizontal).toString();
  // Width of the column's part inside the viewport. For x -20, cx 100 and vw 60 it is min(80, 60)
  // - max(-20, 0) = 60. It turns negative for a column scrolled wholly out of view, so its heading
  // then counts as not fully shown.
  int shown = std::min(x + cx, vw) - std::max(x, 0);
  *pcol = {x, cx, vw, text > cx, shown >= h->fontMetrics().horizontalAdvance(head) + margin};
  return true;
}

void PmTestCnrScrollAcross(HWND hwndCnr, ULONG col, BOOL fEnd) {
  QTableView* t = PaneOf(hwndCnr, col);
  if (!t) return;
  QScrollBar* sb = t->horizontalScrollBar();
  Activate(t);
  // Clicks in the bar beside its handle, a page at a time, as a user does.
  for (int i = 0; i < 100 && sb->value() != (fEnd ? sb->maximum() : sb->minimum()); ++i) {
    // The bar's height stands for the width of its square end buttons, so the click lands just
    // inside them: for a 200 by 16 bar, x is 182 or 18. The limit of 100 rounds ends the loop if
    // the bar stops moving.
    QPoint at(fEnd ? sb->width() - sb->height() - 2 : sb->height() + 2, sb->height() / 2);
    QTest::mouseClick(sb, Qt::LeftButton, Qt::NoModifier, at);
    PmTestProcessEvents(0);
  }
}

void PmTestCnrDragSplit(HWND hwndCnr, LONG dx) {
  Wnd* w = Alive() ? Find(hwndCnr) : nullptr;
  QWidget* left = CnrView(w, false);
  auto* split = left ? qobject_cast<QSplitter*>(left->parentWidget()) : nullptr;
  if (!split || split->count() < 2) return;
  // Handle 1 lies between the first and second pane, which is why at least two are required above.
  QSplitterHandle* handle = split->handle(1);
  Activate(handle);
  QPoint at = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseMove(handle, at + QPoint(int(dx) / 2, 0));
  QTest::mouseMove(handle, at + QPoint(int(dx), 0));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at + QPoint(int(dx), 0));
  PmTestProcessEvents(0);
}

bool PmTestListText(HWND hwndList, ULONG row, char* pszBuf, ULONG cbBuf) {
  auto* l = qobject_cast<QListWidget*>(W(hwndList));
  if (!l || int(row) >= l->count()) return false;
  return Copy(l->item(int(row))->text(), pszBuf, cbBuf);
}

bool PmTestScreenRect(HWND hwnd, PRECTL prcl) {
  QWidget* q = W(hwnd);
  if (!q || !prcl) return false;
  // Qt counts y downwards from the top, RECTL upwards from the bottom. On a screen 1000 high, a
  // widget at y 100 with height 50 gets yBottom 850 and yTop 900.
  QPoint tl = q->mapToGlobal(QPoint(0, 0));
  int H = ScreenHeight();
  *prcl = {tl.x(), H - (tl.y() + q->height()), tl.x() + q->width(), H - tl.y()};
  return true;
}

void PmTestPaintNow(HWND hwnd) {
  QWidget* q = W(hwnd);
  if (!q) return;
  QCoreApplication::sendPostedEvents();  // pending layout and resizes first
  // Unlike update(), repaint() paints before it returns.
  q->repaint();
}

bool PmTestGrab(HWND hwnd, PCSZ pszPngPath) {
  QWidget* q = W(hwnd);
  if (!q || !pszPngPath) return false;
  // Also false when the picture cannot be written to the path.
  return q->grab().save(QString::fromLocal8Bit(pszPngPath), "PNG");
}

// Shows tests the same byte-to-text conversion the layer uses for display, cut to the buffer by
// Copy. A null or zero-sized buffer is left untouched.
void PmDisplayText(PCSZ pszBytes, char* pszUtf8, ULONG cbBuf) {
  Copy(ToDisplay(pszBytes, false), pszUtf8, cbBuf);
}
