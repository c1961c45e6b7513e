// The container's widgets: the bordered container with its title, the icon view and the
// two details panes over one model and one selection, their mouse and keyboard, and the
// container's entry points for the rest of the window layer.
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include "platform/pm/cnr.h"

namespace pm {

void Notify(CnrData* d, USHORT code, void* p) {
  Wnd* w = d->w;
  if (!w || w->destroyed) return;
  WinSendMsg(w->hwndOwner, WM_CONTROL, MPFROM2SHORT(w->id, code), MPFROMP(p));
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
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    // The keyboard focus shows as a dotted line inside the border.
    QWidget* f = QApplication::focusWidget();
    if (f && isAncestorOf(f)) {
      p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
      p.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
  }
};

CnrWidget::~CnrWidget() {
  if (!d) return;
  // Views go first (they are children), the data they read afterwards.
  delete d->stack;
  d->stack = nullptr;
  delete d->model;
  FreeStore(d);
  delete d;
}

namespace {

// The whole text of a cut cell as a tooltip that stays on the screen: broken into lines
// two thirds of the screen wide (a name has no blanks to wrap at), and escaped, so that a
// name is never taken for markup.
QString TipText(const QString& text, const QWidget* w) {
  QFontMetrics fm(QToolTip::font());
  const QScreen* scr = w->screen();
  int cxMax = scr ? scr->availableGeometry().width() * 2 / 3 : 600;
  QStringList lines;
  QString line;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QString ch = text.mid(i, n);
    if (!line.isEmpty() && fm.horizontalAdvance(line + ch) > cxMax) {
      lines << line.toHtmlEscaped();
      line.clear();
    }
    line += ch;
    i += n;
  }
  lines << line.toHtmlEscaped();
  return "<p style=\"white-space:pre\">" + lines.join("<br>") + "</p>";
}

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
      QToolTip::showText(e->globalPos(), TipText(text, v), v->viewport(), opt.rect);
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
      if (fl & CFA_SEPARATOR) p->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
      p->restore();
    }
  }
};

// Mouse and keyboard behaviour shared by the icon and details views.
template <class V>
class CnrViewT : public V {
 public:
  CnrViewT(CnrData* d, QWidget* parent) : V(parent), d(d) {}
  CnrData* d;
  QPoint pressPos;
  bool pressed = false;
  bool dragSent = false;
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
      dragSent = true;
      CNRDRAGINIT di{};
      di.hwndCnr = d->w->hwnd;
      di.pRecord = d->Inserted(pressRec) ? pressRec : nullptr;
      QWidget* top = d->widget;
      QPoint pc = top ? this->viewport()->mapTo(top, pressPos) : pressPos;
      di.x = pc.x();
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
      e->accept();
      Notify(d, CN_ENTER, &ne);
      return;
    }
    V::keyPressEvent(e);
  }
};

// The icon view's rows share its height anew whenever it changes.
class IconRows : public QObject {
 public:
  IconRows(CnrData* d, QObject* parent) : QObject(parent), d(d) {}
  CnrData* d;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize && !d->Detail()) SizeIconGrid(d);
    return QObject::eventFilter(o, e);
  }
};

template <class V>
void SetupView(CnrData* d, V* v) {
  v->setModel(d->model);
  v->setSelectionMode(d->Single()                    ? QAbstractItemView::SingleSelection
                      : (d->flStyle & CCS_EXTENDSEL) ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::MultiSelection);
  v->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->setDragEnabled(false);
  v->setFrameShape(QFrame::NoFrame);
}

// Headings that stay in view: a section partly scrolled out of its pane draws its heading
// in the part still in view.
class StickyHeader : public QHeaderView {
 public:
  explicit StickyHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

 protected:
  void paintSection(QPainter* p, const QRect& rect, int logical) const override {
    QRect shown = rect.intersected(viewport()->rect());
    if (shown.isEmpty() || shown == rect) return QHeaderView::paintSection(p, rect, logical);
    p->save();
    p->setClipRect(shown);
    QHeaderView::paintSection(p, shown, logical);
    p->restore();
  }
};

void SetupTable(CnrData* d, QTableView* t) {
  auto* head = new StickyHeader(t);
  t->setHorizontalHeader(head);
  // Scrolling moves the painted headings; one that stays in view is painted anew.
  QObject::connect(t->horizontalScrollBar(), &QScrollBar::valueChanged, head,
                   [head] { head->viewport()->update(); });
  SetupView(d, t);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setShowGrid(false);
  t->setWordWrap(false);
  t->setCornerButtonEnabled(false);
  t->verticalHeader()->hide();
  t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 4);
  t->horizontalHeader()->setHighlightSections(false);
  t->horizontalHeader()->setResizeContentsPrecision(200);
  t->setItemDelegate(new SepDelegate(d, t));
  t->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  t->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);  // wide columns scroll smoothly
}

// The bordered frame: title, separator and the stack of the two views.
void BuildFrame(CnrData* d, CnrWidget* cw) {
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
}

void BuildIconView(CnrData* d) {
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
  // The rows follow the view's height; a scroll ends on a whole row.
  icons->viewport()->installEventFilter(new IconRows(d, icons));
  QScrollBar* vsb = icons->verticalScrollBar();
  QObject::connect(vsb, &QScrollBar::valueChanged, icons, [d, vsb](int value) {
    int h = d->icons->gridSize().height();
    int whole = h > 0 ? std::min(vsb->maximum(), (value + h / 2) / h * h) : value;
    if (whole != value) vsb->setValue(whole);
  });
}

// The details view's two panes over one model and one selection, which the icon view
// shares too.
void BuildDetailPanes(CnrData* d, CnrWidget* cw) {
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
  d->icons->selectionModel()->deleteLater();
  d->icons->setSelectionModel(left->selectionModel());
  QObject::connect(left->verticalScrollBar(), &QScrollBar::valueChanged, right->verticalScrollBar(),
                   &QScrollBar::setValue);
  QObject::connect(right->verticalScrollBar(), &QScrollBar::valueChanged, left->verticalScrollBar(),
                   &QScrollBar::setValue);
  QObject::connect(left->selectionModel(), &QItemSelectionModel::selectionChanged, cw,
                   [d](const QItemSelection& s, const QItemSelection& u) { OnSelection(d, s, u); });
  QObject::connect(left->selectionModel(), &QItemSelectionModel::currentChanged, cw,
                   [d](const QModelIndex& c, const QModelIndex& p) { OnCurrent(d, c, p); });
  d->split->addWidget(left);
  d->split->addWidget(right);
  // The user moves the split bar: the caps of the columns follow their pane.
  QObject::connect(d->split, &QSplitter::splitterMoved, cw, [d] { CapColumns(d); });
  right->hide();
  d->stack->addWidget(d->split);
}

}  // namespace

QWidget* CreateContainer(Wnd** ppw, QWidget* parent, ULONG id, ULONG flStyle, HWND hwndParent) {
  auto* cw = new CnrWidget(parent);
  Wnd* w = NewWnd(Kind::Cnr, cw, hwndParent, hwndParent, id, flStyle);
  *ppw = w;
  if (!w) {
    delete cw;
    return nullptr;
  }
  auto* d = new CnrData;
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

  BuildFrame(d, cw);
  BuildIconView(d);
  BuildDetailPanes(d, cw);
  d->stack->setCurrentIndex(0);
  cw->setFocusProxy(d->icons);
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
  return d && d->Inserted(p) ? int(d->Row(p)) : -1;
}

}  // namespace pm
