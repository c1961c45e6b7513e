// The container's messages, one function each, and the table that dispatches them.
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/pm/cnr.h"

namespace pm {

namespace {

MRESULT AllocRecord(CnrData* d, MPARAM mp1, MPARAM mp2) {
  return AllocRecords(d, LONGFROMMP(mp1), LONGFROMMP(mp2));
}

const size_t kResetFrom = 10000;

// Many rows at once: the views take a reset of the model faster than the news of that
// many inserted rows. What the reset clears in them (selection, cursor and scroll
// position) is set again, moved past the new rows. Into an empty container the new rows
// are moved, not copied.
void ResetInsert(CnrData* d, size_t pos, std::vector<PRECORDCORE>& add) {
  QItemSelectionModel* sm = d->left->selectionModel();
  auto moved = [&](int row) { return size_t(row) >= pos ? row + int(add.size()) : row; };
  QModelIndex cur = sm->currentIndex();
  int curRow = cur.isValid() ? moved(cur.row()) : -1;
  std::vector<int> sel;
  for (const QModelIndex& ix : sm->selectedRows()) sel.push_back(moved(ix.row()));
  QAbstractItemView* v = ActiveView(d);
  int top = v->verticalScrollBar()->value(), left = v->horizontalScrollBar()->value();
  d->model->ResetWith([&] {
    if (d->rows.empty())
      d->rows.swap(add);
    else
      d->rows.insert(d->rows.begin() + std::ptrdiff_t(pos), add.begin(), add.end());
  });
  bool was = d->guard;
  d->guard = true;
  for (int r : sel)
    sm->select(d->model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  if (curRow >= 0) sm->setCurrentIndex(d->model->index(curRow, 0), QItemSelectionModel::NoUpdate);
  d->guard = was;
  v->verticalScrollBar()->setValue(top);
  v->horizontalScrollBar()->setValue(left);
}

// The records of a chain to insert at pos, each checked and marked as it is reached (a
// large insert is bound by reading the records from memory); a refused chain is
// unmarked again and leaves add empty. The count is only trusted as far as this
// container has records.
void TakeChain(CnrData* d, PRECORDCORE first, ULONG count, size_t pos,
               std::vector<PRECORDCORE>& add) {
  size_t held = 0;
  for (const auto& [mem, b] : d->blocks) held += b->count;
  // Rows are counted in an int.
  size_t most = std::min<size_t>({count, held, size_t(INT_MAX) - d->rows.size()});
  add.reserve(most);
  std::vector<std::pair<size_t, ULONG>> emphasised;  // attributes as they were
  // The slot after the record before, in its block: a chain in allocation order needs no
  // look-up of its block.
  uintptr_t next = 0, end = 0, slot = 0;
  bool ok = true;
  for (PRECORDCORE p = first; p && add.size() < most; p = p->preccNextRecord) {
    auto c = reinterpret_cast<uintptr_t>(p);
    bool inBlock = c == next && c < end;
    bool mine = inBlock ? Hdr(p)->magic == kRecMagic : d->Ours(p);
    // Named twice in the chain, or already in the container.
    ok = mine && !Hdr(p)->inserted;
    if (!ok) break;
    if (!inBlock) {
      const RecBlock* b = d->BlockAt(p);
      slot = b->slot;
      end = reinterpret_cast<uintptr_t>(b->mem) + b->count * b->slot;
    }
    next = c + slot;
    RecHdr* h = Hdr(p);
    h->inserted = 1;
    h->row = uint32_t(pos + add.size());
    if (p->flRecordAttr & (CRA_SELECTED | CRA_CURSORED)) {
      emphasised.emplace_back(add.size(), p->flRecordAttr);
      p->flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED);
    }
    add.push_back(p);
  }
  if (ok) return;
  for (PRECORDCORE p : add) Hdr(p)->inserted = 0;
  for (const auto& [i, attr] : emphasised) add[i]->flRecordAttr = attr;
  add.clear();
}

MRESULT InsertRecord(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* first = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
  auto* ri = static_cast<RECORDINSERT*>(PVOIDFROMMP(mp2));
  if (!ri || !ri->cRecordsInsert) return 0;
  size_t pos;
  auto order = reinterpret_cast<uintptr_t>(ri->pRecordOrder);
  if (order == CMA_FIRST)
    pos = 0;
  else if (order == CMA_END)
    pos = d->rows.size();
  else if (d->Inserted(ri->pRecordOrder))
    pos = d->Row(ri->pRecordOrder) + 1;
  else
    return 0;
  std::vector<PRECORDCORE> add;
  TakeChain(d, first, ri->cRecordsInsert, pos, add);
  if (add.empty()) return 0;
  bool atEnd = pos == d->rows.size();
  if (add.size() >= kResetFrom && add.size() > 4 * d->rows.size()) {
    ResetInsert(d, pos, add);
  } else {
    d->model->InsertRows(int(pos), int(pos + add.size() - 1));
    d->rows.insert(d->rows.begin() + std::ptrdiff_t(pos), add.begin(), add.end());
    d->model->InsertDone();
  }
  if (!atEnd) d->rowsDirty = true;
  if (d->Detail())
    SizeColumns(d);
  else
    SizeIconGrid(d);
  // A single-selection container always has its first record selected.
  if (d->Single() && !d->selected) SelectRow(d, 0, true, true);
  return MRFROMLONG(d->rows.size());
}

MRESULT QueryRecord(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
  USHORT cmd = SHORT1FROMMP(mp2);
  if (d->rows.empty()) return 0;
  if (cmd == CMA_FIRST) return MRFROMP(d->rows.front());
  if (cmd == CMA_LAST) return MRFROMP(d->rows.back());
  if (!d->Inserted(rec)) return 0;
  size_t r = d->Row(rec);
  if (cmd == CMA_NEXT) return r + 1 < d->rows.size() ? MRFROMP(d->rows[r + 1]) : 0;
  if (cmd == CMA_PREV) return r > 0 ? MRFROMP(d->rows[r - 1]) : 0;
  return 0;
}

MRESULT QueryRecordEmphasis(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
  ULONG emph = SHORT1FROMMP(mp2);
  size_t start;
  if (reinterpret_cast<uintptr_t>(rec) == CMA_FIRST)
    start = 0;
  else if (d->Inserted(rec))
    start = d->Row(rec) + 1;
  else
    return 0;
  if (emph == CRA_SELECTED && d->Single()) {
    if (d->selected && d->Row(d->selected) >= start) return MRFROMP(d->selected);
    return 0;
  }
  for (size_t i = start; i < d->rows.size(); ++i)
    if (emph && (d->rows[i]->flRecordAttr & emph) == emph) return MRFROMP(d->rows[i]);
  return 0;
}

MRESULT SetRecordEmphasis(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp1));
  bool on = SHORT1FROMMP(mp2) != 0;
  ULONG attr = SHORT2FROMMP(mp2);
  if (!d->Inserted(rec)) return MRFROMLONG(FALSE);
  size_t row = d->Row(rec);
  if (on) {
    SelectRow(d, row, attr & CRA_SELECTED, attr & CRA_CURSORED);
  } else if (attr & CRA_SELECTED) {
    d->guard = true;
    rec->flRecordAttr &= ~CRA_SELECTED;
    if (d->selected == rec) d->selected = nullptr;
    d->left->selectionModel()->select(d->model->index(int(row), 0),
                                      QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    d->guard = false;
  }
  if (!on && (attr & CRA_CURSORED)) rec->flRecordAttr &= ~CRA_CURSORED;
  return MRFROMLONG(TRUE);
}

// The records of arr, each once, out of the rows; the views would select a neighbour of
// a removed current row on their own.
void RemoveSome(CnrData* d, PRECORDCORE* arr, USHORT count, std::vector<PRECORDCORE>& gone) {
  for (USHORT i = 0; i < count; ++i) {
    PRECORDCORE p = arr[i];
    if (!Hdr(p)->inserted) continue;  // named twice
    size_t r = d->Row(p);
    d->guard = true;
    d->model->RemoveRows(int(r), int(r));
    d->rows.erase(d->rows.begin() + std::ptrdiff_t(r));
    if (r + 1 <= d->rows.size()) d->rowsDirty = true;
    d->model->RemoveDone();
    d->guard = false;
    Hdr(p)->inserted = 0;
    p->flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED);
    if (d->selected == p) d->selected = nullptr;
    gone.push_back(p);
  }
}

// Every record out at once: the rows move out whole, and records that are freed with
// them are not unmarked first.
void RemoveAll(CnrData* d, bool fFree, std::vector<PRECORDCORE>& gone) {
  d->model->ResetWith([&] { gone.swap(d->rows); });
  d->rowsDirty = false;
  d->selected = nullptr;
  if (fFree) return;
  for (PRECORDCORE p : gone) {
    Hdr(p)->inserted = 0;
    p->flRecordAttr &= ~(CRA_SELECTED | CRA_CURSORED);
  }
}

MRESULT RemoveRecord(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto** arr = static_cast<PRECORDCORE*>(PVOIDFROMMP(mp1));
  USHORT count = SHORT1FROMMP(mp2);
  ULONG fl = SHORT2FROMMP(mp2);
  if (count != 0) {
    if (!arr) return MRFROMLONG(-1);
    for (USHORT i = 0; i < count; ++i)
      if (!d->Inserted(arr[i])) return MRFROMLONG(-1);
  }
  std::vector<PRECORDCORE> gone;
  if (count == 0)
    RemoveAll(d, fl & CMA_FREE, gone);
  else
    RemoveSome(d, arr, count, gone);
  if (fl & CMA_FREE) {
    RecBlock* last = nullptr;
    for (PRECORDCORE p : gone) FreeRecord(d, p, &last);
  }
  // No other record takes the removed one's emphasis: the next command on "the
  // selected record" must not act on a record the user did not choose.
  ClearCursor(d);
  if (d->widget) d->widget->update();
  return MRFROMLONG(d->rows.size());
}

MRESULT AllocDetailFieldInfo(CnrData* d, MPARAM mp1, MPARAM) {
  return AllocFields(d, SHORT1FROMMP(mp1));
}

MRESULT InsertDetailFieldInfo(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* first = static_cast<PFIELDINFO>(PVOIDFROMMP(mp1));
  auto* fii = static_cast<FIELDINFOINSERT*>(PVOIDFROMMP(mp2));
  if (!fii || !first) return 0;
  std::vector<PFIELDINFO> add;
  for (PFIELDINFO f = first; f && add.size() < fii->cFieldInfoInsert; f = f->pNextFieldInfo) {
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
  ApplyAttr(d);
  return MRFROMLONG(d->fields.size());
}

MRESULT SetCnrInfo(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* ci = static_cast<PCNRINFO>(PVOIDFROMMP(mp1));
  ULONG fl = LONGFROMMP(mp2);
  if (!ci) return MRFROMLONG(FALSE);
  if (fl & CMA_CNRTITLE) d->info.pszCnrTitle = ci->pszCnrTitle;
  if (fl & CMA_FLWINDOWATTR) d->info.flWindowAttr = ci->flWindowAttr;
  if (fl & CMA_PFIELDINFOLAST) d->info.pFieldInfoLast = ci->pFieldInfoLast;
  if (fl & CMA_XVERTSPLITBAR) d->info.xVertSplitbar = ci->xVertSplitbar;
  if (fl & CMA_DELTA) d->info.cDelta = ci->cDelta;
  ApplyAttr(d);
  return MRFROMLONG(TRUE);
}

MRESULT QueryCnrInfo(CnrData* d, MPARAM mp1, MPARAM mp2) {
  auto* ci = static_cast<PCNRINFO>(PVOIDFROMMP(mp1));
  size_t cb = std::min<size_t>(SHORT1FROMMP(mp2), sizeof(CNRINFO));
  if (!ci) return 0;
  d->info.cb = sizeof(CNRINFO);
  d->info.cRecords = ULONG(d->rows.size());
  d->info.cFields = ULONG(d->fields.size());
  memcpy(ci, &d->info, cb);
  return MRFROMLONG(cb);
}

struct CnrHandler {
  ULONG msg;
  MRESULT (*pfn)(CnrData* d, MPARAM mp1, MPARAM mp2);
};

const CnrHandler kHandlers[] = {
    {CM_ALLOCRECORD, AllocRecord},
    {CM_INSERTRECORD, InsertRecord},
    {CM_QUERYRECORD, QueryRecord},
    {CM_QUERYRECORDEMPHASIS, QueryRecordEmphasis},
    {CM_SETRECORDEMPHASIS, SetRecordEmphasis},
    {CM_REMOVERECORD, RemoveRecord},
    {CM_ALLOCDETAILFIELDINFO, AllocDetailFieldInfo},
    {CM_INSERTDETAILFIELDINFO, InsertDetailFieldInfo},
    {CM_SETCNRINFO, SetCnrInfo},
    {CM_QUERYCNRINFO, QueryCnrInfo},
};

}  // namespace

MRESULT CnrCtl(Wnd* w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* d = static_cast<CnrData*>(w->ext);
  if (!d) return 0;
  for (const CnrHandler& h : kHandlers)
    if (h.msg == msg) return h.pfn(d, mp1, mp2);
  return 0;
}

}  // namespace pm
