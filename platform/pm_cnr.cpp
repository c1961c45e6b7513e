// The container control: records owned by the container, shown through one item model
// over the record pointers (no item object per row), in icon or details view.
#include <QAbstractTableModel>
#include <QApplication>
#include <QDate>
#include <QFrame>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTime>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/pm_internal.h"

namespace pm {
namespace {

// Gives a program a list of records it allocates, inserts, queries and removes through CM_
// messages, which CnrCtl carries out on one CnrData. The messages change the row and column lists,
// and the model reads program data straight out of the record memory when a view paints. User
// actions travel the other way: selection signals reach OnSelection and OnCurrent, which store
// emphasis bits in the records, while drags and Enter go to the owner through Notify. Records and
// columns must be allocated here before they are inserted. FreeCnr releases their memory when the
// window goes, and the widget's destructor releases the rest.
const uint32_t kRecMagic = 0x4B52434EU;
struct Block;
// Lies right before every record the container hands out.
struct RecHdr {
  // Holds kRecMagic from allocation until FreeRecord sets it to 0. A freed record whose block
  // still has live neighbours is therefore recognised as dead, although its memory is still there.
  uint32_t magic;
  uint32_t inserted;
  Block* block;
  // Position in CnrData::rows, meaningful only while the record is inserted and rowsDirty is
  // false. Read it through CnrData::Row, which renumbers first when needed.
  size_t row;
};
// One allocation made by CM_ALLOCRECORD, holding count slots of slot bytes, each a RecHdr followed
// by its record. The memory can only be given back as a whole, so live counts the records not yet
// freed.
struct Block {
  char* mem;
  size_t live;
  size_t count;
  size_t slot;
};

// Plain pointer arithmetic with no check: the pointer must already have passed Ours, or come from
// rows, before the header is read.
RecHdr* Hdr(PRECORDCORE p) {
  return reinterpret_cast<RecHdr*>(reinterpret_cast<char*>(p) - sizeof(RecHdr));
}

class CnrModel;
class CnrWidget;

// State shared by the views, the model and the message handler. The CnrWidget owns it and deletes
// it last, so it outlives the Wnd; after FreeCnr it is an empty shell with w null.
struct CnrData {
  Wnd* w = nullptr;
  CnrWidget* widget = nullptr;
  ULONG flStyle = 0;
  CNRINFO info{};
  // The inserted records in display order; a model row number is an index into this vector.
  // Records that are allocated but not inserted are found through blocks alone.
  std::vector<PRECORDCORE> rows;
  // Set when records behind an insertion or removal have moved, so a run of changes costs one
  // renumbering at the next Row call instead of one per change.
  bool rowsDirty = false;
  std::vector<PFIELDINFO> fields;
  // Every column handed out, inserted or not. Columns are not freed one by one; they stay here
  // until the container goes.
  std::vector<PFIELDINFO> fieldAllocs;
  std::map<const char*, Block*> blocks;  // by start address
  // The selected record of a single-selection container, kept in step with its CRA_SELECTED bit.
  // With multiple selection it stays null and the bits in the records are what counts.
  PRECORDCORE selected = nullptr;
  // Up while the code itself changes the views' selection or current row: OnSelection and
  // OnCurrent then do nothing, so whoever raises it must update the record bits and selected by
  // hand.
  bool guard = false;
  CnrModel* model = nullptr;
  QLabel* title = nullptr;
  QFrame* sep = nullptr;
  QStackedWidget* stack = nullptr;
  QListView* icons = nullptr;
  QSplitter* split = nullptr;
  QTableView* left = nullptr;
  QTableView* right = nullptr;
  QColor border;
  QLocale locale = QLocale::system();
  QString dateFmt, timeFmt;

  bool Detail() const { return (info.flWindowAttr & CV_DETAIL) != 0; }
  bool Single() const { return !(flStyle & (CCS_MULTIPLESEL | CCS_EXTENDSEL)); }
  // A record this container handed out and has not freed; foreign pointers are never read.
  bool Ours(PRECORDCORE p) const {
    auto* c = reinterpret_cast<const char*>(p);
    // The map finds the first block starting after p, so the one before it is the only block that
    // can contain p. No byte at p is read until the offset has proved it to be a record start.
    // With a 24-byte header and 104-byte slots, offset 128 passes as the second record (128 % 104
    // = 24), while 130 is refused.
    auto it = blocks.upper_bound(c);
    if (!p || it == blocks.begin()) return false;
    const Block* b = (--it)->second;
    size_t off = size_t(reinterpret_cast<uintptr_t>(c) - reinterpret_cast<uintptr_t>(b->mem));
    if (off >= b->count * b->slot || off % b->slot != sizeof(RecHdr)) return false;
    return Hdr(p)->magic == kRecMagic;
  }
  bool Inserted(PRECORDCORE p) const { return Ours(p) && Hdr(p)->inserted; }
  // Needs an inserted record. The renumbering walks all the rows, but only on the first call after
  // a change that moved some.
  size_t Row(PRECORDCORE p) {
    if (rowsDirty) {
      for (size_t i = 0; i < rows.size(); ++i) Hdr(rows[i])->row = i;
      rowsDirty = false;
    }
    return Hdr(p)->row;
  }
  // Index of the last column left of the split bar, or -1 when none is set or the one set is not
  // inserted. The pointer is compared and never followed, so it may be set before its column is
  // inserted.
  int SplitCol() const {
    if (!info.pFieldInfoLast) return -1;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == info.pFieldInfoLast) return int(i);
    return -1;
  }
};

// Drops the time zone marker from a Qt time format and the blank it leaves behind: "HH:mm:ss t"
// becomes "HH:mm:ss".
QString StripZone(QString f) {
  f.remove('t');
  return f.trimmed();
}

class CnrModel : public QAbstractTableModel {
 public:
  explicit CnrModel(CnrData* d) : d(d) {}
  CnrData* d;

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : int(d->rows.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    // Details view reports one column even before any is inserted, so that rows still have an
    // index in column 0 to select; data returns nothing for it.
    return d->Detail() ? std::max<int>(1, int(d->fields.size())) : 1;
  }
  QVariant data(const QModelIndex& ix, int role) const override {
    if (!ix.isValid() || size_t(ix.row()) >= d->rows.size()) return {};
    PRECORDCORE rec = d->rows[size_t(ix.row())];
    if (!d->Detail()) {
      if (role == Qt::DisplayRole) return ToDisplay(rec->pszIcon, false);
      if (role == Qt::DecorationRole && rec->hptrIcon) return PointerIcon(rec->hptrIcon);
      return {};
    }
    if (size_t(ix.column()) >= d->fields.size()) return {};
    PFIELDINFO fi = d->fields[size_t(ix.column())];
    if (role == Qt::TextAlignmentRole) return int(Align(fi->flData));
    if (role != Qt::DisplayRole) return {};
    // offStruct counts bytes from the start of the record, so it can reach into the extra bytes
    // asked for at allocation. The value is copied out with memcpy because nothing guarantees that
    // it is aligned for its type. The type flags are tried in order, and the first one set
    // decides.
    const char* p = reinterpret_cast<const char*>(rec) + fi->offStruct;
    if (fi->flData & CFA_STRING) {
      // The record holds a pointer to the text, not the characters, so the text must stay valid as
      // long as the record is shown.
      PCSZ psz;
      memcpy(&psz, p, sizeof psz);
      return ToDisplay(psz, false);
    }
    if (fi->flData & CFA_ULONG) {
      uint64_t v;
      memcpy(&v, p, sizeof v);
      return QString::number(v);
    }
    if (fi->flData & CFA_DATE) {
      CDATE cd;
      memcpy(&cd, p, sizeof cd);
      QDate dt(cd.year, cd.month, cd.day);
      // A date that does not exist, such as a zeroed one with month 0, gives an empty cell. A
      // zeroed time is different: 00:00:00 is valid and is shown as midnight.
      return dt.isValid() ? d->locale.toString(dt, d->dateFmt) : QString();
    }
    if (fi->flData & CFA_TIME) {
      CTIME ct;
      memcpy(&ct, p, sizeof ct);
      QTime tm(ct.hours, ct.minutes, ct.seconds);
      return tm.isValid() ? d->locale.toString(tm, d->timeFmt) : QString();
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || !d->Detail() || size_t(section) >= d->fields.size()) return {};
    PFIELDINFO fi = d->fields[size_t(section)];
    if (role == Qt::DisplayRole) return ToDisplay(static_cast<PCSZ>(fi->pTitleData), true);
    if (role == Qt::TextAlignmentRole) return int(Align(fi->flTitle));
    return {};
  }
  // Right wins over centre, and left is the default; without a vertical flag the text is centred
  // vertically. CFA_RIGHT | CFA_BOTTOM gives AlignRight | AlignBottom.
  static Qt::Alignment Align(ULONG fl) {
    Qt::Alignment a = (fl & CFA_RIGHT)    ? Qt::AlignRight
                      : (fl & CFA_CENTER) ? Qt::AlignHCenter
                                          : Qt::AlignLeft;
    a |= (fl & CFA_TOP) ? Qt::AlignTop : (fl & CFA_BOTTOM) ? Qt::AlignBottom : Qt::AlignVCenter;
    // Top together with vertical centre: centre wins.
    if ((fl & CFA_TOP) && (fl & CFA_VCENTER)) a = (a & ~Qt::AlignTop) | Qt::AlignVCenter;
    return a;
  }
  // Makes the views ask again for rows, columns and cells. A reset also empties the selection
  // model without sending its signals, so the record bits survive and the caller has to show the
  // emphasis again.
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  template <class F>
  void ResetWith(F f) {
    // The change runs between the two calls, so the views drop their old indexes before the rows
    // or columns behind them disappear.
    beginResetModel();
    f();
    endResetModel();
  }
  void InsertRows(int first, int last) { beginInsertRows({}, first, last); }
  void InsertDone() { endInsertRows(); }
  void RemoveRows(int first, int last) { beginRemoveRows({}, first, last); }
  void RemoveDone() { endRemoveRows(); }
};

// Draws the column separators that the columns ask for; a cell whose text is cut shows
// the whole text as its tooltip.
class SepDelegate : public QStyledItemDelegate {
 public:
  SepDelegate(CnrData* d, QObject* parent) : QStyledItemDelegate(parent), d(d) {}
  CnrData* d;
  bool helpEvent(QHelpEvent* e, QAbstractItemView* v, const QStyleOptionViewItem& opt,
                 const QModelIndex& ix) override {
    if (e->type() != QEvent::ToolTip || !ix.isValid())
      return QStyledItemDelegate::helpEvent(e, v, opt, ix);
    QString text = ix.data(Qt::DisplayRole).toString();
    if (Clipped(opt, ix, v->viewport()->rect()))
      QToolTip::showText(e->globalPos(), text, v->viewport(), opt.rect);
    else
      QToolTip::hideText();
    return true;
  }
  // The text does not fit the part of its cell that is in view.
  bool Clipped(const QStyleOptionViewItem& opt, const QModelIndex& ix, const QRect& view) const {
    QStyleOptionViewItem o = opt;
    initStyleOption(&o, ix);
    const QWidget* w = o.widget;
    QStyle* st = w ? w->style() : QApplication::style();
    // The room the style leaves beside the text on both sides. With a style margin of 2 this is 6
    // pixels, so a 95-pixel text counts as cut in a cell showing 100.
    int margin = 2 * (st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1);
    QRect shown = o.rect.intersected(view);
    if (shown.left() > o.rect.left()) return true;  // scrolled past its start
    return o.fontMetrics.horizontalAdvance(o.text) + margin > shown.width();
  }
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& ix) const override {
    QStyledItemDelegate::paint(p, opt, ix);
    if (size_t(ix.column()) < d->fields.size()) {
      ULONG fl = d->fields[size_t(ix.column())]->flData;
      p->save();
      p->setPen(opt.palette.color(QPalette::Mid));
      // The line takes the cell's own rightmost pixel column and is drawn after the base paint,
      // which would otherwise cover it with the selection background.
      if (fl & CFA_SEPARATOR) p->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
      p->restore();
    }
  }
};

// Sends WM_CONTROL to the owner with the control id in the low half of mp1 and the code in the
// high half. Callers pass structures from their own stack, so the owner may use p only while it
// handles the message. Nothing is sent once the window is destroyed.
void Notify(CnrData* d, USHORT code, void* p) {
  Wnd* w = d->w;
  if (!w || w->destroyed) return;
  WinSendMsg(w->hwndOwner, WM_CONTROL, MPFROM2SHORT(w->id, code), MPFROMP(p));
}

// Null for an index that is invalid or past the last row, which is how a click on empty space
// becomes a notification without a record.
PRECORDCORE RecordOf(CnrData* d, const QModelIndex& ix) {
  return ix.isValid() && size_t(ix.row()) < d->rows.size() ? d->rows[size_t(ix.row())] : nullptr;
}

class CnrWidget : public QWidget {
 public:
  explicit CnrWidget(QWidget* parent) : QWidget(parent) {}
  ~CnrWidget() override;
  CnrData* d = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = d && d->border.isValid() ? d->border : palette().color(QPalette::Mid);
    p.setPen(QPen(c, 2));
    // A 2-pixel pen on a rectangle inset by 1 covers the outer two pixels, and the dotted line at
    // 2.5 takes the third. Together they fill the 3-pixel layout margin set in CreateContainer; a
    // wider border needs a wider margin.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    // The keyboard focus shows as a dotted line inside the border.
    QWidget* f = QApplication::focusWidget();
    if (f && isAncestorOf(f)) {
      p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
      p.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
  }
};

void ClearCursor(CnrData* d);

// Mouse and keyboard behaviour shared by the icon and details views.
template <class V>
class CnrViewT : public V {
 public:
  CnrViewT(CnrData* d, QWidget* parent) : V(parent), d(d) {}
  CnrData* d;
  QPoint pressPos;
  bool pressed = false;
  bool dragSent = false;
  // The record under the button press. A drag belongs to it even if the mouse has reached another
  // row by the time the drag distance is passed.
  PRECORDCORE pressRec = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
      pressed = true;
      dragSent = false;
      pressPos = e->position().toPoint();
      pressRec = RecordOf(d, this->indexAt(pressPos));
    }
    V::mousePressEvent(e);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!d->w) return V::mouseMoveEvent(e);
    if (pressed && !dragSent &&
        (e->position().toPoint() - pressPos).manhattanLength() >=
            QApplication::startDragDistance()) {
      // Set before the owner is told, so one press gives at most one CN_INITDRAG. Later moves are
      // swallowed until the release, which keeps the view from changing the selection during the
      // drag.
      dragSent = true;
      CNRDRAGINIT di{};
      di.hwndCnr = d->w->hwnd;
      // The record may have been removed since the press, so the remembered pointer is checked
      // again before it is handed out.
      di.pRecord = d->Inserted(pressRec) ? pressRec : nullptr;
      QWidget* top = d->widget;
      QPoint pc = top ? this->viewport()->mapTo(top, pressPos) : pressPos;
      di.x = pc.x();
      // Turns Qt's downward y into the upward one of this layer, measured from the container's
      // lower edge: a press 50 pixels below the top of a container 200 high is reported as y =
      // 150.
      di.y = top ? top->height() - pc.y() : pc.y();
      Notify(d, CN_INITDRAG, &di);
      return;
    }
    if (dragSent) return;
    V::mouseMoveEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    pressed = false;
    bool wasDrag = dragSent;
    dragSent = false;
    if (!wasDrag) V::mouseReleaseEvent(e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    // The view handles the click first, so selection and cursor are already up to date when the
    // owner receives CN_ENTER.
    V::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton || !d->w) return;
    NOTIFYRECORDENTER ne{};
    ne.hwndCnr = d->w->hwnd;
    ne.fKey = FALSE;
    ne.pRecord = RecordOf(d, this->indexAt(e->position().toPoint()));
    Notify(d, CN_ENTER, &ne);
  }
  // Taking the focus chooses no record: Qt would select the first one when none is current.
  void focusOutEvent(QFocusEvent* e) override {
    V::focusOutEvent(e);
    if (d->widget) d->widget->update();
  }
  void focusInEvent(QFocusEvent* e) override {
    if (d->widget) d->widget->update();
    // With a current row, or with no rows at all, Qt has nothing to choose and can handle the
    // event alone. Otherwise its choice is made under guard, so no record bit changes, and
    // ClearCursor then takes it back in the views.
    if (this->currentIndex().isValid() || d->rows.empty()) return V::focusInEvent(e);
    bool was = d->guard;
    d->guard = true;
    V::focusInEvent(e);
    d->guard = was;
    ClearCursor(d);
  }
  // Moving the cursor never scrolls sideways: a wide column would otherwise carry the
  // view to its far edge and leave the pane blank.
  void scrollTo(const QModelIndex& ix, QAbstractItemView::ScrollHint hint) override {
    QScrollBar* h = this->horizontalScrollBar();
    int x = h->value();
    V::scrollTo(ix, hint);
    if (d->Detail()) h->setValue(x);
  }
  void keyPressEvent(QKeyEvent* e) override {
    bool plain = (e->modifiers() & ~Qt::KeypadModifier) == 0;
    // Home and End (with or without Ctrl) go to the first and the last record.
    if (d->Detail() && (e->key() == Qt::Key_Home || e->key() == Qt::Key_End) &&
        (e->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier)) == 0 && !d->rows.empty()) {
      int row = e->key() == Qt::Key_Home ? 0 : int(d->rows.size()) - 1;
      QModelIndex ix = this->model()->index(row, 0);
      // This runs without guard, so OnSelection and OnCurrent record the new row as if the user
      // had clicked it. The selection model is shared, so both panes follow.
      this->selectionModel()->setCurrentIndex(
          ix, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      e->accept();
      return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain && d->w) {
      NOTIFYRECORDENTER ne{};
      ne.hwndCnr = d->w->hwnd;
      ne.fKey = TRUE;
      ne.pRecord = RecordOf(d, this->currentIndex());
      // Accepted, so the key does not go on to the dialog, where Enter presses the default button.
      // The record sent is the cursored one and is null when there is no current row.
      e->accept();
      Notify(d, CN_ENTER, &ne);
      return;
    }
    V::keyPressEvent(e);
  }
};

void FreeRecord(CnrData* d, PRECORDCORE p) {
  RecHdr* h = Hdr(p);
  Block* b = h->block;
  // Cleared first, so Ours refuses this record from now on even if its block stays. Of three
  // records allocated together, freeing two returns no memory; the third releases the block. The
  // record must already be out of rows.
  h->magic = 0;
  if (--b->live == 0) {
    d->blocks.erase(b->mem);
    free(b->mem);
    delete b;
  }
}

CnrWidget::~CnrWidget() {
  // d is null when CreateContainer gave up before attaching it. After FreeCnr the block and column
  // lists are empty, so the loops below free nothing twice.
  if (!d) return;
  // Views go first (they are children), the data they read afterwards.
  delete d->stack;
  d->stack = nullptr;
  delete d->model;
  for (auto& [mem, b] : d->blocks) {
    free(b->mem);
    delete b;
  }
  for (PFIELDINFO f : d->fieldAllocs) free(f);
  delete d;
}

// The window is gone: records and columns are released now, the views read nothing more.
void FreeCnr(Wnd* w) {
  auto* d = static_cast<CnrData*>(w->ext);
  if (!d) return;
  // Rows and columns leave the model inside a reset, before their memory is freed, because a view
  // may still paint between the end of the window and the end of the widget.
  d->model->ResetWith([d] {
    d->rows.clear();
    d->fields.clear();
  });
  d->selected = nullptr;
  for (auto& [mem, b] : d->blocks) {
    free(b->mem);
    delete b;
  }
  d->blocks.clear();
  for (PFIELDINFO f : d->fieldAllocs) free(f);
  d->fieldAllocs.clear();
  // Both links are cut: with w null no notification is sent, and with ext null CnrCtl answers 0 to
  // any later message. The CnrData itself waits for the widget's destructor.
  d->w = nullptr;
  w->ext = nullptr;
}

QAbstractItemView* ActiveView(CnrData* d) {
  if (d->Detail()) return d->left;
  return d->icons;
}

void ApplySplit(CnrData* d) {
  int n = int(d->fields.size());
  int k = d->SplitCol();
  // Two panes need at least one column right of the split. With five columns and k = 1 the left
  // pane shows columns 0 and 1 and the right one 2 to 4; with k = 4 or -1 the left pane shows all
  // of them.
  bool two = d->Detail() && k >= 0 && k < n - 1;
  for (int c = 0; c < n; ++c) {
    d->left->setColumnHidden(c, two && c > k);
    d->right->setColumnHidden(c, !two || c <= k);
  }
  d->right->setVisible(two);
  // The right pane always has its horizontal bar, so the left one gets it too when both are shown;
  // otherwise their visible heights would differ and the rows would not line up. The right pane's
  // vertical bar serves both.
  d->left->setHorizontalScrollBarPolicy(two ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  d->left->setVerticalScrollBarPolicy(two ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  d->left->horizontalHeader()->setStretchLastSection(!two);
  if (two && d->info.xVertSplitbar > 0) {
    // From the container's own width: the splitter may not be laid out yet (hidden dialog),
    // and it keeps the proportions of these sizes when it is.
    int m = d->widget->layout()->contentsMargins().left();
    int total = d->widget->width() - 2 * m;
    // The split position counts from the container's edge, so the margin comes off. At width 406
    // and margin 3 the total is 400: a position of 150 gives 147, and 500 is held at 380 so the
    // right pane keeps some room. The inner max keeps the upper limit from falling below 1, which
    // std::clamp requires.
    int x = std::clamp<int>(d->info.xVertSplitbar - m, 1, std::max(1, total - 20));
    d->split->setSizes({x, std::max(1, total - x - d->split->handleWidth())});
  }
}

// Width of a pane's view, also before the dialog is laid out (from the split's sizes).
int PaneWidth(CnrData* d, QTableView* v) {
  if (v->isVisible() && v->viewport()->width() > 0) return v->viewport()->width();
  // Not laid out yet: the sizes stored in the splitter stand in for the real width, or the
  // container's own width when there is a single pane.
  QList<int> sz = d->split->sizes();
  int i = v == d->left ? 0 : 1;
  if (d->right->isVisibleTo(d->widget) && sz.size() == 2 && sz[i] > 0) return sz[i];
  return std::max(1, d->widget->width() - 4);
}

// A column sized by its contents (cxWidth 0) is kept narrow enough that its title and the
// start of the next column stay in view: at most half the pane, the pane's last column at
// most the pane, never narrower than its title. Wider text is cut, with a tooltip.
void SizeColumns(CnrData* d) {
  for (QTableView* v : {d->left, d->right}) {
    // Which column is last depends on the hidden columns, so ApplySplit must have run before the
    // widths are set.
    int last = -1;
    for (size_t c = 0; c < d->fields.size(); ++c)
      if (!v->isColumnHidden(int(c))) last = int(c);
    for (size_t c = 0; c < d->fields.size(); ++c) {
      if (v->isColumnHidden(int(c))) continue;
      LONG cx = LONG(d->fields[c]->cxWidth);
      if (cx > 0) {
        v->setColumnWidth(int(c), cx);
        continue;
      }
      v->resizeColumnToContents(int(c));
      int pane = PaneWidth(d, v);
      // In a pane of 300 pixels, a middle column with 220 pixels of content is cut to 150, or to
      // 170 if its title needs that much. The last column may take the full 300.
      int cap = int(c) == last ? pane : pane / 2;
      cap = std::max(cap, v->horizontalHeader()->sectionSizeHint(int(c)));
      if (v->columnWidth(int(c)) > cap) v->setColumnWidth(int(c), cap);
    }
  }
}

// Icon view: every cell as wide as the widest caption (and the picture), fixed on its own
// so that a scroll bar appearing later cannot squeeze the captions into ellipses.
void SizeIconGrid(CnrData* d) {
  QListView* v = d->icons;
  QFontMetrics fm(v->font());
  int text = 0;
  // At most the first 1000 captions are measured, which bounds the work on each insertion; a
  // longer caption further down does not widen the grid.
  for (size_t i = 0; i < d->rows.size() && i < 1000; ++i)
    text = std::max(text, fm.horizontalAdvance(ToDisplay(d->rows[i]->pszIcon, false)));
  int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
  // With the 32-pixel icons and spacing of 4 set in CreateContainer, a widest caption of 90 pixels
  // and a margin of 6 give a cell 96 + 8 = 104 wide.
  int w = std::max(text + margin, v->iconSize().width()) + 2 * v->spacing();
  int h = v->iconSize().height() + fm.height() + margin + 2 * v->spacing();
  v->setGridSize(QSize(w, h));
}

// Brings the views in line with info and fields after either has changed. The order matters: the
// model is reset first because its column count depends on the view type, columns are then hidden
// or shown, and only after that can their widths be worked out.
void ApplyAttr(CnrData* d) {
  ULONG fl = d->info.flWindowAttr;
  d->title->setVisible((fl & CA_CONTAINERTITLE) != 0);
  d->sep->setVisible((fl & CA_CONTAINERTITLE) && (fl & CA_TITLESEPARATOR));
  // Converted again on each call from the pointer the program gave, so that string has to stay
  // valid until another title is set.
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

// Selects or cursors a row on behalf of the program. The record bits are written here because
// guard silences the signal handlers that do it for the user's actions. The row must exist.
void SelectRow(CnrData* d, size_t row, bool fSelect, bool fCursor) {
  PRECORDCORE rec = d->rows[row];
  QModelIndex ix = d->model->index(int(row), 0);
  QItemSelectionModel* sm = d->left->selectionModel();
  d->guard = true;
  if (fSelect) {
    // In single selection the previous record loses its bit before the new one gets it, so two
    // records never carry it at once. Otherwise the row joins those already selected.
    if (d->Single() && d->selected && d->selected != rec)
      d->selected->flRecordAttr &= ~CRA_SELECTED;
    rec->flRecordAttr |= CRA_SELECTED;
    if (d->Single()) d->selected = rec;
    sm->select(ix,
               (d->Single() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                   QItemSelectionModel::Rows);
  }
  if (fCursor) {
    for (PRECORDCORE r : d->rows) r->flRecordAttr &= ~CRA_CURSORED;
    rec->flRecordAttr |= CRA_CURSORED;
    // NoUpdate moves the current row without touching the selection, so a record can be cursored
    // without being selected.
    sm->setCurrentIndex(ix, QItemSelectionModel::NoUpdate);
  }
  d->guard = false;
}

// Leaves no record selected or cursored unless the user picks one (after a removal Qt
// would move its current row to a neighbour).
void ClearCursor(CnrData* d) {
  QItemSelectionModel* sm = d->left->selectionModel();
  d->guard = true;
  if (d->selected) {
    // Still selected: the views show that record again, whatever they did meanwhile.
    QModelIndex ix = d->model->index(int(d->Row(d->selected)), 0);
    sm->select(ix, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    sm->clearSelection();
    sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    for (PRECORDCORE r : d->rows) r->flRecordAttr &= ~CRA_CURSORED;
  }
  d->guard = false;
}

void OnSelection(CnrData* d, const QItemSelection& sel, const QItemSelection& desel) {
  // Changes made by the code have already set the bits. For a user's change the records losing the
  // selection come first, then those gaining it. In details view a row appears once per column,
  // which does no harm because setting or clearing a bit twice changes nothing.
  if (d->guard) return;
  for (const QModelIndex& ix : desel.indexes())
    if (PRECORDCORE r = RecordOf(d, ix)) {
      r->flRecordAttr &= ~CRA_SELECTED;
      if (d->selected == r) d->selected = nullptr;
    }
  for (const QModelIndex& ix : sel.indexes())
    if (PRECORDCORE r = RecordOf(d, ix)) {
      r->flRecordAttr |= CRA_SELECTED;
      if (d->Single()) d->selected = r;
    }
}

void OnCurrent(CnrData* d, const QModelIndex& cur, const QModelIndex& prev) {
  if (d->guard) return;
  if (PRECORDCORE r = RecordOf(d, prev)) r->flRecordAttr &= ~CRA_CURSORED;
  if (PRECORDCORE r = RecordOf(d, cur)) r->flRecordAttr |= CRA_CURSORED;
}

// Carries out the CM_ messages. Requests are checked completely before anything changes, so a
// refused insertion or removal leaves the container as it was. Unknown messages, and any message
// after FreeCnr, return 0.
MRESULT CnrCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* d = static_cast<CnrData*>(w->ext);
  if (!d) return 0;
  switch (msg) {
    case CM_ALLOCRECORD: {
      size_t extra = LONGFROMMP(mp1), count = LONGFROMMP(mp2);
      if (!count) return 0;
      // Rounded up to a multiple of 8 so that the header of the next slot stays aligned: 53 bytes
      // become 56. The first parameter is the number of bytes the program wants beyond
      // MINIRECORDCORE.
      size_t recSize = (sizeof(MINIRECORDCORE) + extra + 7) & ~size_t(7);
      size_t slot = sizeof(RecHdr) + recSize;
      // Refuses a count whose total size would wrap; Ours relies on the same product for its range
      // test.
      if (count > SIZE_MAX / slot) return 0;
      char* mem = static_cast<char*>(calloc(count, slot));
      if (!mem) return 0;
      auto* b = new Block{mem, count, count, slot};
      d->blocks[mem] = b;
      PRECORDCORE first = nullptr, prev = nullptr;
      for (size_t i = 0; i < count; ++i) {
        auto* h = reinterpret_cast<RecHdr*>(mem + i * slot);
        h->magic = kRecMagic;
        h->block = b;
        auto* r = reinterpret_cast<PRECORDCORE>(mem + i * slot + sizeof(RecHdr));
        r->cb = sizeof(MINIRECORDCORE);
        // The new records are chained in order, so the program can fill them by following
        // preccNextRecord and pass the first one to CM_INSERTRECORD. calloc leaves the extra bytes
        // zero.
        if (prev)
          prev->preccNextRecord = r;
        else
          first = r;
        prev = r;
      }
      return MRFROMP(first);
    }
    case CM_INSERTRECORD: {
      auto* first = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
      auto* ri = static_cast<RECORDINSERT*>(PVOIDFROMMP(mp2));
      if (!ri || !ri->cRecordsInsert) return 0;
      std::vector<PRECORDCORE> add;
      add.reserve(ri->cRecordsInsert);
      // Stops at the count or the end of the chain, whichever comes first. A record that is
      // foreign, freed or already inserted refuses the whole request.
      for (PRECORDCORE p = first; p && add.size() < ri->cRecordsInsert; p = p->preccNextRecord) {
        if (!d->Ours(p) || Hdr(p)->inserted) return 0;
        add.push_back(p);
      }
      if (add.empty()) return 0;
      size_t pos;
      // The order field holds either a small constant cast to a pointer or a real record, so the
      // constants are compared before anything is looked up. A real record means directly behind
      // it.
      auto order = reinterpret_cast<uintptr_t>(ri->pRecordOrder);
      if (order == CMA_FIRST)
        pos = 0;
      else if (order == CMA_END)
        pos = d->rows.size();
      else if (d->Inserted(ri->pRecordOrder))
        pos = d->Row(ri->pRecordOrder) + 1;
      else
        return 0;
      bool atEnd = pos == d->rows.size();
      d->model->InsertRows(int(pos), int(pos + add.size() - 1));
      d->rows.insert(d->rows.begin() + std::ptrdiff_t(pos), add.begin(), add.end());
      for (size_t i = 0; i < add.size(); ++i) {
        RecHdr* h = Hdr(add[i]);
        h->inserted = 1;
        // The new records get their final numbers at once. Inserting two behind row 1 of five
        // gives them rows 2 and 3; the old rows 2 to 4 become 4 to 6 and are renumbered later
        // because of rowsDirty. Appending moves nothing.
        h->row = pos + i;
        add[i]->flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED);
      }
      if (!atEnd) d->rowsDirty = true;
      d->model->InsertDone();
      if (d->Detail())
        SizeColumns(d);
      else
        SizeIconGrid(d);
      // A single-selection container always has its first record selected.
      if (d->Single() && !d->selected) SelectRow(d, 0, true, true);
      return MRFROMLONG(d->rows.size());
    }
    case CM_QUERYRECORD: {
      auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
      USHORT cmd = SHORT1FROMMP(mp2);
      if (d->rows.empty()) return 0;
      // First and last ignore the record passed in; next and previous need an inserted one and
      // return 0 at either end of the list.
      if (cmd == CMA_FIRST) return MRFROMP(d->rows.front());
      if (cmd == CMA_LAST) return MRFROMP(d->rows.back());
      if (!d->Inserted(rec)) return 0;
      size_t r = d->Row(rec);
      if (cmd == CMA_NEXT) return r + 1 < d->rows.size() ? MRFROMP(d->rows[r + 1]) : 0;
      if (cmd == CMA_PREV) return r > 0 ? MRFROMP(d->rows[r - 1]) : 0;
      return 0;
    }
    case CM_QUERYRECORDEMPHASIS: {
      auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
      ULONG emph = SHORT1FROMMP(mp2);
      size_t start;
      // The search starts behind the given record, or at the top for CMA_FIRST, so a program can
      // walk all matches by passing back each result until it gets 0.
      if (reinterpret_cast<uintptr_t>(rec) == CMA_FIRST)
        start = 0;
      else if (d->Inserted(rec))
        start = d->Row(rec) + 1;
      else
        return 0;
      if (emph == CRA_SELECTED && d->Single()) {
        // No scan is needed with a single selection. With row 4 selected, CMA_FIRST starts at 0
        // and finds it; passing that record back starts at 5, and the walk ends.
        if (d->selected && d->Row(d->selected) >= start) return MRFROMP(d->selected);
        return 0;
      }
      for (size_t i = start; i < d->rows.size(); ++i)
        if (emph && (d->rows[i]->flRecordAttr & emph) == emph) return MRFROMP(d->rows[i]);
      return 0;
    }
    case CM_SETRECORDEMPHASIS: {
      auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
      bool on = SHORT1FROMMP(mp2) != 0;
      ULONG attr = SHORT2FROMMP(mp2);
      if (!d->Inserted(rec)) return MRFROMLONG(FALSE);
      size_t row = d->Row(rec);
      if (on) {
        SelectRow(d, row, attr & CRA_SELECTED, attr & CRA_CURSORED);
      } else if (attr & CRA_SELECTED) {
        // Done under guard, so the bit and selected are cleared here. This can leave a
        // single-selection container with no record selected.
        d->guard = true;
        rec->flRecordAttr &= ~CRA_SELECTED;
        if (d->selected == rec) d->selected = nullptr;
        d->left->selectionModel()->select(
            d->model->index(int(row), 0),
            QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        d->guard = false;
      }
      if (!on && (attr & CRA_CURSORED)) rec->flRecordAttr &= ~CRA_CURSORED;
      return MRFROMLONG(TRUE);
    }
    case CM_REMOVERECORD: {
      auto** arr = static_cast<PRECORDCORE*>(PVOIDFROMMP(mp1));
      USHORT count = SHORT1FROMMP(mp2);
      ULONG fl = SHORT2FROMMP(mp2);
      std::vector<PRECORDCORE> gone;
      // A count of 0 means all records, and the array is then not looked at. They are copied first
      // because rows is emptied before their headers are updated.
      if (count == 0) {
        gone = d->rows;
      } else {
        if (!arr) return MRFROMLONG(-1);
        for (USHORT i = 0; i < count; ++i)
          if (!d->Inserted(arr[i])) return MRFROMLONG(-1);
        gone.assign(arr, arr + count);
      }

      // Emptying the list is one reset; named records are taken out row by row, so the views keep
      // their scroll position and the other rows.
      if (count == 0) d->model->ResetWith([d] { d->rows.clear(); });
      for (PRECORDCORE p : gone) {
        if (count != 0) {
          if (!Hdr(p)->inserted) continue;  // named twice
          size_t r = d->Row(p);
          // The views would select a neighbour of a removed current row on their own.
          d->guard = true;
          d->model->RemoveRows(int(r), int(r));
          d->rows.erase(d->rows.begin() + std::ptrdiff_t(r));
          // Rows need renumbering only if some followed the removed one. After removing row 4 of
          // five, 5 <= 4 is false; after row 3, 4 <= 4 is true.
          if (r + 1 <= d->rows.size()) d->rowsDirty = true;
          d->model->RemoveDone();
          d->guard = false;
        }
        // A record removed without CMA_FREE still belongs to the container and can be inserted
        // again, so it is returned to its uninserted state without emphasis.
        Hdr(p)->inserted = 0;
        p->flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED);
        if (d->selected == p) d->selected = nullptr;
      }
      // Freeing waits until all the records are out of rows, because the last one of a block takes
      // the memory of the whole block with it.
      if (fl & CMA_FREE)
        for (PRECORDCORE p : gone) FreeRecord(d, p);
      // No other record takes the removed one's emphasis: the next command on "the
      // selected record" must not act on a record the user did not choose.
      ClearCursor(d);
      if (d->widget) d->widget->update();
      return MRFROMLONG(d->rows.size());
    }
    case CM_ALLOCDETAILFIELDINFO: {
      USHORT n = SHORT1FROMMP(mp1);
      PFIELDINFO first = nullptr, prev = nullptr;
      for (USHORT i = 0; i < n; ++i) {
        auto* f = static_cast<PFIELDINFO>(calloc(1, sizeof(FIELDINFO)));
        if (!f) return 0;
        f->cb = sizeof(FIELDINFO);
        // Listed at once, so if a later allocation fails the columns already made are still freed
        // with the container.
        d->fieldAllocs.push_back(f);
        if (prev)
          prev->pNextFieldInfo = f;
        else
          first = f;
        prev = f;
      }
      return MRFROMP(first);
    }
    case CM_INSERTDETAILFIELDINFO: {
      auto* first = static_cast<PFIELDINFO>(PVOIDFROMMP(mp1));
      auto* fii = static_cast<FIELDINFOINSERT*>(PVOIDFROMMP(mp2));
      if (!fii || !first) return 0;
      std::vector<PFIELDINFO> add;
      for (PFIELDINFO f = first; f && add.size() < fii->cFieldInfoInsert; f = f->pNextFieldInfo) {
        // The pointer is looked up in the list before its next link is read, so a foreign column
        // is refused without being touched. One already inserted is refused as well.
        if (std::find(d->fieldAllocs.begin(), d->fieldAllocs.end(), f) == d->fieldAllocs.end())
          return 0;
        if (std::find(d->fields.begin(), d->fields.end(), f) != d->fields.end()) return 0;
        add.push_back(f);
      }
      size_t pos;
      auto order = reinterpret_cast<uintptr_t>(fii->pFieldInfoOrder);
      if (order == CMA_FIRST) {
        pos = 0;
      } else if (order == CMA_END) {
        pos = d->fields.size();
      } else {
        auto it = std::find(d->fields.begin(), d->fields.end(), fii->pFieldInfoOrder);
        if (it == d->fields.end()) return 0;
        pos = size_t(it - d->fields.begin()) + 1;
      }
      d->fields.insert(d->fields.begin() + std::ptrdiff_t(pos), add.begin(), add.end());
      // The reset in here is what tells the views about the new columns; no separate column
      // signals are sent.
      ApplyAttr(d);
      return MRFROMLONG(d->fields.size());
    }
    case CM_SETCNRINFO: {
      auto* ci = static_cast<PCNRINFO>(PVOIDFROMMP(mp1));
      ULONG fl = LONGFROMMP(mp2);
      if (!ci) return MRFROMLONG(FALSE);
      // Only the members named by the flags are taken over; the rest keep their values. Title and
      // last column are stored as pointers, not copied.
      if (fl & CMA_CNRTITLE) d->info.pszCnrTitle = ci->pszCnrTitle;
      if (fl & CMA_FLWINDOWATTR) d->info.flWindowAttr = ci->flWindowAttr;
      if (fl & CMA_PFIELDINFOLAST) d->info.pFieldInfoLast = ci->pFieldInfoLast;
      if (fl & CMA_XVERTSPLITBAR) d->info.xVertSplitbar = ci->xVertSplitbar;
      if (fl & CMA_DELTA) d->info.cDelta = ci->cDelta;
      ApplyAttr(d);
      return MRFROMLONG(TRUE);
    }
    case CM_QUERYCNRINFO: {
      auto* ci = static_cast<PCNRINFO>(PVOIDFROMMP(mp1));
      // A caller with a smaller structure gets just the leading bytes that fit, and the number of
      // bytes copied is returned. The counts are refreshed on each query because they are not
      // maintained in between.
      size_t cb = std::min<size_t>(SHORT1FROMMP(mp2), sizeof(CNRINFO));
      if (!ci) return 0;
      d->info.cb = sizeof(CNRINFO);
      d->info.cRecords = ULONG(d->rows.size());
      d->info.cFields = ULONG(d->fields.size());
      memcpy(ci, &d->info, cb);
      return MRFROMLONG(cb);
    }
    default:
      return 0;
  }
}

template <class V>
void SetupView(CnrData* d, V* v) {
  v->setModel(d->model);
  // The selection mode is fixed here from the creation style. When both styles are given, extended
  // selection wins over multiple.
  v->setSelectionMode(d->Single()                    ? QAbstractItemView::SingleSelection
                      : (d->flStyle & CCS_EXTENDSEL) ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::MultiSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setDragEnabled(false);
  v->setFrameShape(QFrame::NoFrame);
}

void SetupTable(CnrData* d, QTableView* t) {
  SetupView(d, t);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setShowGrid(false);
  t->setWordWrap(false);
  t->setCornerButtonEnabled(false);
  t->verticalHeader()->hide();
  t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One fixed height for all rows: the records need not be measured, and the two panes of a split
  // view cannot get rows of different height.
  t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 4);
  t->horizontalHeader()->setHighlightSections(false);
  // Limits how many rows Qt measures when a column is sized by its contents, so a long list stays
  // quick; a wider text beyond them is cut and gets the tooltip.
  t->horizontalHeader()->setResizeContentsPrecision(200);
  t->setItemDelegate(new SepDelegate(d, t));
  // The scroll bar value is then a row number, which is what lets one pane's value be handed
  // directly to the other.
  t->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
}

}  // namespace

// Builds the widget with an icon page and a details page, starting in icon view. Returns null,
// with a null window in *ppw, when no window could be made. Columns, title and details view come
// later through messages.
QWidget* CreateContainer(Wnd** ppw, QWidget* parent, ULONG id, ULONG flStyle, HWND hwndParent) {
  auto* cw = new CnrWidget(parent);
  Wnd* w = NewWnd(Kind::Cnr, cw, hwndParent, hwndParent, id, flStyle);
  *ppw = w;
  if (!w) {
    delete cw;
    return nullptr;
  }
  auto* d = new CnrData;
  // From here on the widget owns the data and its destructor releases it.
  cw->d = d;
  d->w = w;
  d->widget = cw;
  d->flStyle = flStyle;
  d->info.cb = sizeof(CNRINFO);
  d->info.flWindowAttr = CV_ICON;
  d->dateFmt = d->locale.dateFormat(QLocale::ShortFormat);
  d->timeFmt = StripZone(d->locale.timeFormat(QLocale::LongFormat));
  d->model = new CnrModel(d);
  w->ext = d;
  w->freeExt = FreeCnr;
  w->pfnCtl = CnrCtl;

  auto* lay = new QVBoxLayout(cw);
  lay->setContentsMargins(3, 3, 3, 3);  // the border, and the focus line inside it
  lay->setSpacing(0);
  d->title = new QLabel(cw);
  d->title->setTextFormat(Qt::PlainText);
  d->title->setAlignment(Qt::AlignCenter);
  d->title->hide();
  d->sep = new QFrame(cw);
  d->sep->setFrameShape(QFrame::HLine);
  d->sep->setFrameShadow(QFrame::Plain);
  d->sep->hide();
  d->stack = new QStackedWidget(cw);
  lay->addWidget(d->title);
  lay->addWidget(d->sep);
  lay->addWidget(d->stack, 1);

  auto* icons = new CnrViewT<QListView>(d, d->stack);
  d->icons = icons;
  SetupView(d, icons);
  icons->setViewMode(QListView::IconMode);
  icons->setFlow(QListView::LeftToRight);
  icons->setWrapping(true);
  icons->setResizeMode(QListView::Adjust);
  icons->setMovement(QListView::Static);
  icons->setIconSize(QSize(32, 32));
  icons->setUniformItemSizes(false);
  icons->setSpacing(4);
  d->stack->addWidget(icons);

  d->split = new QSplitter(Qt::Horizontal, d->stack);
  d->split->setChildrenCollapsible(false);
  auto* left = new CnrViewT<QTableView>(d, d->split);
  auto* right = new CnrViewT<QTableView>(d, d->split);
  d->left = left;
  d->right = right;
  SetupTable(d, left);
  SetupTable(d, right);
  right->horizontalHeader()->setStretchLastSection(true);
  right->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Both panes share one selection and scroll vertically together.
  QItemSelectionModel* old = right->selectionModel();
  right->setSelectionModel(left->selectionModel());
  delete old;
  icons->selectionModel()->deleteLater();
  icons->setSelectionModel(left->selectionModel());
  // The bars drive each other without looping, because a scroll bar signals only when its value
  // really changes.
  QObject::connect(left->verticalScrollBar(), &QScrollBar::valueChanged, right->verticalScrollBar(),
                   &QScrollBar::setValue);
  QObject::connect(right->verticalScrollBar(), &QScrollBar::valueChanged, left->verticalScrollBar(),
                   &QScrollBar::setValue);
  // One connection serves all three views because they share the left pane's selection model.
  QObject::connect(left->selectionModel(), &QItemSelectionModel::selectionChanged, cw,
                   [d](const QItemSelection& s, const QItemSelection& u) { OnSelection(d, s, u); });
  QObject::connect(left->selectionModel(), &QItemSelectionModel::currentChanged, cw,
                   [d](const QModelIndex& c, const QModelIndex& p) { OnCurrent(d, c, p); });
  d->split->addWidget(left);
  d->split->addWidget(right);
  right->hide();
  d->stack->addWidget(d->split);
  d->stack->setCurrentIndex(0);
  // Focus given to the container goes to the view on the current page. The first page was set
  // before the handler below was connected, so its proxy is set here.
  cw->setFocusProxy(icons);
  QObject::connect(d->stack, &QStackedWidget::currentChanged, cw, [d, cw](int i) {
    cw->setFocusProxy(i == 0 ? static_cast<QWidget*>(d->icons) : static_cast<QWidget*>(d->left));
  });
  return cw;
}

void CnrSetBackground(Wnd* w, const QColor& c) {
  auto* d = static_cast<CnrData*>(w->ext);
  if (!d) return;
  for (QWidget* q : {static_cast<QWidget*>(d->widget), static_cast<QWidget*>(d->title),
                     static_cast<QWidget*>(d->icons), static_cast<QWidget*>(d->left),
                     static_cast<QWidget*>(d->right)}) {
    QPalette pal = q->palette();
    // Every colour group: a disabled container keeps its colour.
    for (auto g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      pal.setColor(g, QPalette::Window, c);
      pal.setColor(g, QPalette::Base, c);
    }
    q->setPalette(pal);
  }
  // Qt does not paint a plain widget's background from its palette unless this is on; the views
  // paint their Base colour themselves.
  d->widget->setAutoFillBackground(true);
  d->title->setAutoFillBackground(true);
}

void CnrSetBorder(Wnd* w, const QColor& c) {
  auto* d = static_cast<CnrData*>(w->ext);
  if (!d) return;
  d->border = c;
  d->widget->update();
}

QAbstractItemView* CnrView(Wnd* w, bool fRightPane) {
  auto* d = w && w->kind == Kind::Cnr ? static_cast<CnrData*>(w->ext) : nullptr;
  if (!d) return nullptr;
  // Visibility is asked relative to the container, so the answer also holds while the dialog is
  // still hidden. Null when there is no split.
  if (fRightPane) return d->Detail() && d->right->isVisibleTo(d->widget) ? d->right : nullptr;
  return ActiveView(d);
}

QString CnrTitleText(Wnd* w) {
  auto* d = w && w->kind == Kind::Cnr ? static_cast<CnrData*>(w->ext) : nullptr;
  return d && d->title->isVisibleTo(d->widget) ? d->title->text() : QString();
}

PRECORDCORE CnrRecordAt(Wnd* w, ULONG row) {
  auto* d = w && w->kind == Kind::Cnr ? static_cast<CnrData*>(w->ext) : nullptr;
  return d && row < d->rows.size() ? d->rows[row] : nullptr;
}

int CnrRowOf(Wnd* w, PRECORDCORE p) {
  auto* d = w && w->kind == Kind::Cnr ? static_cast<CnrData*>(w->ext) : nullptr;
  // -1 for a pointer that is foreign, freed or not inserted; such a pointer is checked through
  // Inserted before its row is read.
  return d && d->Inserted(p) ? int(d->Row(p)) : -1;
}

}  // namespace pm
