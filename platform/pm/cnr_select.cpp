// The container's emphasis: selected and cursored records kept in step with the views'
// one selection model, and never moved to a record the user did not choose.
#include <QItemSelectionModel>
#include <QTableView>

#include "platform/pm/cnr.h"

namespace pm {

void SelectRow(CnrData* d, size_t row, bool fSelect, bool fCursor) {
  PRECORDCORE rec = d->rows[row];
  QModelIndex ix = d->model->index(int(row), 0);
  QItemSelectionModel* sm = d->left->selectionModel();
  d->guard = true;
  if (fSelect) {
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

}  // namespace pm
