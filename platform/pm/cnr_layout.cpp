// The container's layout: icon or details view, the split into two panes, column widths
// and the icon grid, the title, after every change of the container's info.
#include <QDate>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTableView>
#include <QTime>
#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/pm/cnr.h"

namespace pm {

namespace {

void ApplySplit(CnrData* d) {
  int n = int(d->fields.size());
  int k = d->SplitCol();
  bool two = d->Detail() && k >= 0 && k < n - 1;
  for (int c = 0; c < n; ++c) {
    d->left->setColumnHidden(c, two && c > k);
    d->right->setColumnHidden(c, !two || c <= k);
  }
  d->right->setVisible(two);
  d->left->setHorizontalScrollBarPolicy(two ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  d->left->setVerticalScrollBarPolicy(two ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  d->left->horizontalHeader()->setStretchLastSection(!two);
  if (two && d->info.xVertSplitbar > 0) {
    // From the container's own width: the splitter may not be laid out yet (hidden dialog),
    // and it keeps the proportions of these sizes when it is.
    int m = d->widget->layout()->contentsMargins().left();
    int total = d->widget->width() - 2 * m;
    int x = std::clamp<int>(d->info.xVertSplitbar - m, 1, std::max(1, total - 20));
    d->split->setSizes({x, std::max(1, total - x - d->split->handleWidth())});
  }
}

// Width of a pane's view, also before the dialog is laid out (from the split's sizes).
int PaneWidth(CnrData* d, QTableView* v) {
  if (v->isVisible() && v->viewport()->width() > 0) return v->viewport()->width();
  QList<int> sz = d->split->sizes();
  int i = v == d->left ? 0 : 1;
  if (d->right->isVisibleTo(d->widget) && sz.size() == 2 && sz[i] > 0) return sz[i];
  return std::max(1, d->widget->width() - 4);
}

}  // namespace

namespace {

// What one pass over the rows (every row, or in a huge table an even sample of them)
// finds in each column sized by its contents: the longest strings by bytes (a
// proportional font can reorder them only a little), the largest number, the years.
struct ColumnScan {
  std::vector<std::pair<size_t, size_t>> longest;  // (bytes, row), shortest first
  uint64_t maxValue = 0;
  int yearMin = INT_MAX, yearMax = INT_MIN;
};

const size_t kMeasured = 32;

void KeepLongest(ColumnScan& s, size_t len, size_t row) {
  if (s.longest.size() == kMeasured && len <= s.longest.front().first) return;
  s.longest.insert(std::upper_bound(s.longest.begin(), s.longest.end(), std::pair(len, row)),
                   {len, row});
  if (s.longest.size() > kMeasured) s.longest.erase(s.longest.begin());
}

void ScanCell(ColumnScan& s, ULONG fl, const char* p, size_t row) {
  if (fl & CFA_STRING) {
    PCSZ psz;
    memcpy(&psz, p, sizeof psz);
    KeepLongest(s, psz ? strlen(psz) : 0, row);
  } else if (fl & CFA_ULONG) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    s.maxValue = std::max(s.maxValue, v);
  } else if (fl & CFA_DATE) {
    CDATE cd;
    memcpy(&cd, p, sizeof cd);
    s.yearMin = std::min<int>(s.yearMin, cd.year);
    s.yearMax = std::max<int>(s.yearMax, cd.year);
  }
}

// Rows [from, to) by step into scans.
void ScanRows(const CnrData* d, const std::vector<size_t>& cols, size_t from, size_t to,
              size_t step, std::vector<ColumnScan>* scans) {
  for (size_t i = from; i < to; i += step) {
    const char* rec = reinterpret_cast<const char*>(d->rows[i]);
    for (size_t c : cols)
      ScanCell((*scans)[c], d->fields[c]->flData, rec + d->fields[c]->offStruct, i);
  }
}

void MergeScan(ColumnScan& into, const ColumnScan& s) {
  for (const auto& [len, row] : s.longest) KeepLongest(into, len, row);
  into.maxValue = std::max(into.maxValue, s.maxValue);
  into.yearMin = std::min(into.yearMin, s.yearMin);
  into.yearMax = std::max(into.yearMax, s.yearMax);
}

// Many rows are scanned on several threads: the strings lie all over the memory, and
// waiting for them one after the other took longer than the rest of an insert.
std::vector<ColumnScan> ScanColumns(CnrData* d, const std::vector<size_t>& cols) {
  const size_t kScanned = 100000, kPerThread = 20000, kThreadsMax = 8;
  size_t n = d->rows.size(), step = n > kScanned ? n / kScanned : 1;
  size_t nThreads = std::clamp<size_t>(
      std::min<size_t>(n / step / kPerThread, std::thread::hardware_concurrency()), 1, kThreadsMax);
  std::vector<std::vector<ColumnScan>> parts(nThreads, std::vector<ColumnScan>(d->fields.size()));
  // Each part starts on a row of the even sample.
  auto bound = [&](size_t k) { return k == nThreads ? n : (n / step * k / nThreads) * step; };
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < nThreads; ++k) {
    try {
      helpers.emplace_back(ScanRows, d, std::cref(cols), bound(k), bound(k + 1), step, &parts[k]);
    } catch (const std::system_error&) {
      ScanRows(d, cols, bound(k), bound(k + 1), step, &parts[k]);
    }
  }
  ScanRows(d, cols, 0, bound(1), step, &parts[0]);
  for (std::thread& t : helpers) t.join();
  for (size_t k = 1; k < nThreads; ++k)
    for (size_t c : cols) MergeScan(parts[0][c], parts[k][c]);
  return std::move(parts[0]);
}

// The texts that may be a column's widest: its longest strings, its largest number, a
// date of every month in the years found, a time of every hour (the widest digits are
// as wide as the others in the usual fonts; a name of a month or AM/PM is not).
QStringList WidestCandidates(CnrData* d, size_t c, const ColumnScan& s) {
  QStringList texts;
  if (d->rows.empty()) return texts;
  ULONG fl = d->fields[c]->flData;
  if (fl & CFA_STRING) {
    for (const auto& [len, row] : s.longest)
      texts << d->model->index(int(row), int(c)).data().toString();
  } else if (fl & CFA_ULONG) {
    texts << QString::number(s.maxValue);
  } else if (fl & CFA_DATE) {
    for (int year : {s.yearMin, s.yearMax})
      for (int month = 1; month <= 12; ++month)
        if (QDate dt(year, month, 28); dt.isValid()) texts << d->locale.toString(dt, d->dateFmt);
  } else if (fl & CFA_TIME) {
    for (int hour = 0; hour < 24; ++hour)
      texts << d->locale.toString(QTime(hour, 58, 58), d->timeFmt);
  }
  return texts;
}

// Width of the widest cell of column c, as the views lay out a cell's text.
int WidestCell(CnrData* d, QTableView* v, size_t c, const ColumnScan& s) {
  QStringList texts = WidestCandidates(d, c, s);
  if (texts.isEmpty()) return 0;
  QFontMetrics fm(v->font());
  int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
  int w = 0;
  for (const QString& t : texts) w = std::max(w, fm.horizontalAdvance(t));
  return w + margin;
}

// The most a column sized by its contents takes: 48 average characters, so that ordinary
// names show whole and one long name does not push the next column out of reach (the
// user may still widen it by its heading); the pane's last column pushes nothing out of
// view and may take the pane or twice that. Wider text is cut, with its whole text as
// tooltip.
int ColumnCap(CnrData* d, QTableView* v, bool last) {
  int chars = v->fontMetrics().averageCharWidth() * 48;
  return last ? std::max(PaneWidth(d, v), 2 * chars) : chars;
}

}  // namespace

// Each column sized by its contents (cxWidth 0) as wide as its widest cell and its
// heading, up to its cap; the wanted widths are kept for a later change of the panes.
// The cells are measured from one pass over the rows, not by the views, which would lay
// out a thousand rows of every column.
void SizeColumns(CnrData* d) {
  d->colWant.assign(d->fields.size(), 0);
  std::vector<size_t> cols;
  for (size_t c = 0; c < d->fields.size(); ++c)
    if (d->fields[c]->cxWidth == 0 &&
        (!d->left->isColumnHidden(int(c)) || !d->right->isColumnHidden(int(c))))
      cols.push_back(c);
  std::vector<ColumnScan> scans = ScanColumns(d, cols);
  for (QTableView* v : {d->left, d->right})
    for (size_t c = 0; c < d->fields.size(); ++c) {
      if (v->isColumnHidden(int(c))) continue;
      LONG cx = LONG(d->fields[c]->cxWidth);
      if (cx > 0) {
        v->setColumnWidth(int(c), cx);
        continue;
      }
      QHeaderView* head = v->horizontalHeader();
      int want = head->isHidden() ? 0 : head->sectionSizeHint(int(c));
      d->colWant[c] = std::max(want, WidestCell(d, v, c, scans[c]));
    }
  CapColumns(d);
}

// Applies the caps to the wanted widths, as the panes are now.
void CapColumns(CnrData* d) {
  for (QTableView* v : {d->left, d->right}) {
    int last = -1;
    for (size_t c = 0; c < d->fields.size(); ++c)
      if (!v->isColumnHidden(int(c))) last = int(c);
    for (size_t c = 0; c < d->fields.size() && c < d->colWant.size(); ++c) {
      if (v->isColumnHidden(int(c)) || d->colWant[c] <= 0) continue;
      if (v->horizontalHeader()->stretchLastSection() && int(c) == last) continue;
      v->setColumnWidth(int(c), std::min(d->colWant[c], ColumnCap(d, v, int(c) == last)));
    }
  }
}

// Icon view: every cell as wide as the widest caption (and the picture), fixed on its own
// so that a scroll bar appearing later cannot squeeze the captions into ellipses; the rows
// share the view's height, so that whole rows fill it, and it scrolls by whole rows.
void SizeIconGrid(CnrData* d) {
  QListView* v = d->icons;
  QFontMetrics fm(v->font());
  int text = 0;
  for (size_t i = 0; i < d->rows.size() && i < 1000; ++i)
    text = std::max(text, fm.horizontalAdvance(ToDisplay(d->rows[i]->pszIcon, false)));
  int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
  int w = std::max(text + margin, v->iconSize().width()) + 2 * v->spacing();
  int h = v->iconSize().height() + fm.height() + margin + v->spacing();
  int view = v->viewport()->height();
  if (view >= h) h = view / (view / h);
  v->setGridSize(QSize(w, h));
  v->verticalScrollBar()->setSingleStep(h);
  v->verticalScrollBar()->setPageStep(std::max(h, view / h * h));
}

void ApplyAttr(CnrData* d) {
  ULONG fl = d->info.flWindowAttr;
  d->title->setVisible((fl & CA_CONTAINERTITLE) != 0);
  d->sep->setVisible((fl & CA_CONTAINERTITLE) && (fl & CA_TITLESEPARATOR));
  d->title->setText(ToDisplay(d->info.pszCnrTitle, true));
  bool heads = (fl & CA_DETAILSVIEWTITLES) != 0;
  d->left->horizontalHeader()->setVisible(heads);
  d->right->horizontalHeader()->setVisible(heads);
  d->model->Reset();
  d->stack->setCurrentIndex(d->Detail() ? 1 : 0);
  if (d->Detail()) {
    ApplySplit(d);
    SizeColumns(d);
  } else {
    SizeIconGrid(d);
  }
  // The model was reset: show the records' emphasis again.
  d->guard = true;
  QItemSelectionModel* sm = d->left->selectionModel();
  for (size_t i = 0; i < d->rows.size() && d->selected; ++i)
    if (d->rows[i] == d->selected) {
      sm->select(d->model->index(int(i), 0),
                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      sm->setCurrentIndex(d->model->index(int(i), 0), QItemSelectionModel::NoUpdate);
      break;
    }
  d->guard = false;
}

QAbstractItemView* ActiveView(CnrData* d) {
  if (d->Detail()) return d->left;
  return d->icons;
}

}  // namespace pm
