// Inner workings of the container control shared by its source files: the record store,
// the container's data, its item model, and what the message functions call.
#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QLocale>
#include <map>
#include <vector>

#include "platform/pm/internal.h"

class QFrame;
class QItemSelection;
class QLabel;
class QListView;
class QSplitter;
class QStackedWidget;
class QTableView;

namespace pm {

// ---- record store (pm_cnr_store.cpp) ----
const uint32_t kRecMagic = 0x4B52434EU;
// Lies right before every record the container hands out; its block is found by the
// record's address (a few bytes more per record would add up over millions of them).
struct RecHdr {
  uint32_t magic;
  uint32_t row : 31;  // while inserted (a model's rows are counted in an int)
  uint32_t inserted : 1;
};
struct RecBlock {
  char* mem;
  size_t live;
  size_t count;
  size_t slot;
  size_t mapped;  // bytes mapped of its own (0: from the heap)
};

inline RecHdr* Hdr(PRECORDCORE p) {
  return reinterpret_cast<RecHdr*>(reinterpret_cast<char*>(p) - sizeof(RecHdr));
}

class CnrModel;
class CnrWidget;

// ---- the container's data ----
struct CnrData {
  Wnd* w = nullptr;
  QWidget* widget = nullptr;  // the CnrWidget
  ULONG flStyle = 0;
  CNRINFO info{};
  std::vector<PRECORDCORE> rows;
  bool rowsDirty = false;
  std::vector<PFIELDINFO> fields;
  std::vector<PFIELDINFO> fieldAllocs;
  std::vector<int> colWant;                 // width each column sized by its contents wants
  std::map<const char*, RecBlock*> blocks;  // by start address
  PRECORDCORE selected = nullptr;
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
    const RecBlock* b = p ? BlockAt(p) : nullptr;
    if (!b) return false;
    size_t off = size_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(b->mem));
    if (off % b->slot != sizeof(RecHdr)) return false;
    return Hdr(p)->magic == kRecMagic;
  }
  // The block whose slots hold address p, or null.
  RecBlock* BlockAt(const void* p) const {
    auto* c = static_cast<const char*>(p);
    auto it = blocks.upper_bound(c);
    if (it == blocks.begin()) return nullptr;
    RecBlock* b = (--it)->second;
    size_t off = size_t(reinterpret_cast<uintptr_t>(c) - reinterpret_cast<uintptr_t>(b->mem));
    return off < b->count * b->slot ? b : nullptr;
  }
  bool Inserted(PRECORDCORE p) const { return Ours(p) && Hdr(p)->inserted; }
  size_t Row(PRECORDCORE p) {
    if (rowsDirty) {
      for (size_t i = 0; i < rows.size(); ++i) Hdr(rows[i])->row = uint32_t(i);
      rowsDirty = false;
    }
    return Hdr(p)->row;
  }
  int SplitCol() const {
    if (!info.pFieldInfoLast) return -1;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == info.pFieldInfoLast) return int(i);
    return -1;
  }
};

// ---- item model over the record pointers (pm_cnr_model.cpp) ----
class CnrModel : public QAbstractTableModel {
 public:
  explicit CnrModel(CnrData* d) : d(d) {}
  CnrData* d;

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : int(d->rows.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    if (parent.isValid()) return 0;
    return d->Detail() ? std::max<int>(1, int(d->fields.size())) : 1;
  }
  QVariant data(const QModelIndex& ix, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  static Qt::Alignment Align(ULONG fl);
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  template <class F>
  void ResetWith(F f) {
    beginResetModel();
    f();
    endResetModel();
  }
  void InsertRows(int first, int last) { beginInsertRows({}, first, last); }
  void InsertDone() { endInsertRows(); }
  void RemoveRows(int first, int last) { beginRemoveRows({}, first, last); }
  void RemoveDone() { endRemoveRows(); }
};

QString StripZone(QString f);  // a time format without its zone
PRECORDCORE RecordOf(CnrData* d, const QModelIndex& ix);

// Store (pm_cnr_store.cpp).
MRESULT AllocRecords(CnrData* d, size_t extra, size_t count);
MRESULT AllocFields(CnrData* d, USHORT n);
// *ppLast: the block of the record freed before, or null; kept up to date, so that a
// run of records of one block looks up none.
void FreeRecord(CnrData* d, PRECORDCORE p, RecBlock** ppLast);
void FreeStore(CnrData* d);  // every record and column
void FreeCnr(Wnd* w);

// Views and their layout (pm_cnr_view.cpp, pm_cnr_layout.cpp).
void Notify(CnrData* d, USHORT code, void* p);  // WM_CONTROL to the owner
QAbstractItemView* ActiveView(CnrData* d);
void SizeColumns(CnrData* d);
void CapColumns(CnrData* d);  // after the panes changed
void SizeIconGrid(CnrData* d);
void ApplyAttr(CnrData* d);

// Emphasis (pm_cnr_select.cpp).
void SelectRow(CnrData* d, size_t row, bool fSelect, bool fCursor);
void ClearCursor(CnrData* d);
void OnSelection(CnrData* d, const QItemSelection& sel, const QItemSelection& desel);
void OnCurrent(CnrData* d, const QModelIndex& cur, const QModelIndex& prev);

// Messages (pm_cnr_msg.cpp).
MRESULT CnrCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2);

}  // namespace pm
