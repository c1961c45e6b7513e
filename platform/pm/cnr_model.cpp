// The container's item model: one row per record pointer, cells read from the record at
// the columns' offsets, in the locale's date and time formats.
#include <QDate>
#include <QTime>
#include <cstring>

#include "platform/pm/cnr.h"

namespace pm {

// Answers the views' requests for cells, captions, headings and alignment on demand, holding no
// text of its own. A model row indexes d->rows and a column or section indexes d->fields, so both
// lists must change in step with the model's notifications. Detail() decides whether a record
// shows as one caption with its icon or as typed cells chosen by the column's flData.
QString StripZone(QString f) {
  // Drops every lower-case t, Qt's time zone specifier, then the blank it leaves: "H:mm:ss t"
  // becomes "H:mm:ss".
  f.remove('t');
  return f.trimmed();
}

// Null for an invalid index or a row past the end, so callers test the result.
PRECORDCORE RecordOf(CnrData* d, const QModelIndex& ix) {
  return ix.isValid() && size_t(ix.row()) < d->rows.size() ? d->rows[size_t(ix.row())] : nullptr;
}

QVariant CnrModel::data(const QModelIndex& ix, int role) const {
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
  const char* p = reinterpret_cast<const char*>(rec) + fi->offStruct;
  if (fi->flData & CFA_STRING) {
    PCSZ psz;
    // The record holds a pointer to the text; memcpy reads it even where offStruct is not aligned
    // for it.
    memcpy(&psz, p, sizeof psz);
    return ToDisplay(psz, false);
  }
  if (fi->flData & CFA_ULONG) {
    uint64_t v;
    // Reads eight bytes, so the record's field must be that wide.
    memcpy(&v, p, sizeof v);
    return QString::number(v);
  }
  if (fi->flData & CFA_DATE) {
    CDATE cd;
    memcpy(&cd, p, sizeof cd);
    QDate dt(cd.year, cd.month, cd.day);
    // An impossible date, such as month 0, leaves the cell empty.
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

QVariant CnrModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || !d->Detail() || size_t(section) >= d->fields.size()) return {};
  PFIELDINFO fi = d->fields[size_t(section)];
  if (role == Qt::DisplayRole) return ToDisplay(static_cast<PCSZ>(fi->pTitleData), true);
  if (role == Qt::TextAlignmentRole) return int(Align(fi->flTitle));
  return {};
}

Qt::Alignment CnrModel::Align(ULONG fl) {
  // Right wins over centre; with no flags the result is left and vertically centred.
  Qt::Alignment a = (fl & CFA_RIGHT)    ? Qt::AlignRight
                    : (fl & CFA_CENTER) ? Qt::AlignHCenter
                                        : Qt::AlignLeft;
  a |= (fl & CFA_TOP) ? Qt::AlignTop : (fl & CFA_BOTTOM) ? Qt::AlignBottom : Qt::AlignVCenter;
  // Top together with vertical centre: centre wins.
  if ((fl & CFA_TOP) && (fl & CFA_VCENTER)) a = (a & ~Qt::AlignTop) | Qt::AlignVCenter;
  return a;
}

}  // namespace pm
