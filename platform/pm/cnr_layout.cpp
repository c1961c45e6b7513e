// The container's layout: icon or details view, the split into two panes, column widths
// and the icon grid, the title, after every change of the container's info.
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
#include <algorithm>
#include <cstring>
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

// The widest text of a string column among its longest entries by bytes (a proportional
// font can reorder them only a little), over every row or, in a huge table, an even
// sample of them.
int WidestString(CnrData* d, QTableView* v, size_t c) {
  const size_t kMeasured = 32, kScanned = 100000;
  size_t n = d->rows.size(), step = n > kScanned ? n / kScanned : 1;
  std::vector<std::pair<size_t, size_t>> longest;  // (bytes, row), shortest first
  for (size_t i = 0; i < n; i += step) {
    PCSZ psz;
    memcpy(&psz, reinterpret_cast<const char*>(d->rows[i]) + d->fields[c]->offStruct, sizeof psz);
    size_t len = psz ? strlen(psz) : 0;
    if (longest.size() == kMeasured && len <= longest.front().first) continue;
    longest.insert(std::upper_bound(longest.begin(), longest.end(), std::make_pair(len, i)),
                   {len, i});
    if (longest.size() > kMeasured) longest.erase(longest.begin());
  }
  QFontMetrics fm(v->font());
  int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
  int w = 0;
  for (const auto& [len, row] : longest)
    w = std::max(w, fm.horizontalAdvance(d->model->index(int(row), int(c)).data().toString()));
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
void SizeColumns(CnrData* d) {
  d->colWant.assign(d->fields.size(), 0);
  for (QTableView* v : {d->left, d->right})
    for (size_t c = 0; c < d->fields.size(); ++c) {
      if (v->isColumnHidden(int(c))) continue;
      LONG cx = LONG(d->fields[c]->cxWidth);
      if (cx > 0) {
        v->setColumnWidth(int(c), cx);
        continue;
      }
      v->resizeColumnToContents(int(c));  // the heading and the rows Qt samples
      int want = v->columnWidth(int(c));
      if (d->fields[c]->flData & CFA_STRING) want = std::max(want, WidestString(d, v, c));
      d->colWant[c] = want;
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
