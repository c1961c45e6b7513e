// The container's record store: records allocated in blocks, each record led by a header
// that marks it as this container's (foreign pointers are never read), and the columns.
#include <cstdint>
#include <cstdlib>

#include "platform/pm_cnr.h"

namespace pm {

MRESULT AllocRecords(CnrData* d, size_t extra, size_t count) {
  if (!count) return 0;
  size_t recSize = (sizeof(MINIRECORDCORE) + extra + 7) & ~size_t(7);
  size_t slot = sizeof(RecHdr) + recSize;
  if (count > SIZE_MAX / slot) return 0;
  char* mem = static_cast<char*>(calloc(count, slot));
  if (!mem) return 0;
  auto* b = new RecBlock{mem, count, count, slot};
  d->blocks[mem] = b;
  PRECORDCORE first = nullptr, prev = nullptr;
  for (size_t i = 0; i < count; ++i) {
    auto* h = reinterpret_cast<RecHdr*>(mem + i * slot);
    h->magic = kRecMagic;
    h->block = b;
    auto* r = reinterpret_cast<PRECORDCORE>(mem + i * slot + sizeof(RecHdr));
    r->cb = sizeof(MINIRECORDCORE);
    if (prev)
      prev->preccNextRecord = r;
    else
      first = r;
    prev = r;
  }
  return MRFROMP(first);
}

MRESULT AllocFields(CnrData* d, USHORT n) {
  PFIELDINFO first = nullptr, prev = nullptr;
  for (USHORT i = 0; i < n; ++i) {
    auto* f = static_cast<PFIELDINFO>(calloc(1, sizeof(FIELDINFO)));
    if (!f) return 0;
    f->cb = sizeof(FIELDINFO);
    d->fieldAllocs.push_back(f);
    if (prev)
      prev->pNextFieldInfo = f;
    else
      first = f;
    prev = f;
  }
  return MRFROMP(first);
}

void FreeRecord(CnrData* d, PRECORDCORE p) {
  RecHdr* h = Hdr(p);
  RecBlock* b = h->block;
  h->magic = 0;
  if (--b->live == 0) {
    d->blocks.erase(b->mem);
    free(b->mem);
    delete b;
  }
}

void FreeStore(CnrData* d) {
  for (auto& [mem, b] : d->blocks) {
    free(b->mem);
    delete b;
  }
  d->blocks.clear();
  for (PFIELDINFO f : d->fieldAllocs) free(f);
  d->fieldAllocs.clear();
}

// The window is gone: records and columns are released now, the views read nothing more.
void FreeCnr(Wnd* w) {
  auto* d = static_cast<CnrData*>(w->ext);
  if (!d) return;
  d->model->ResetWith([d] {
    d->rows.clear();
    d->fields.clear();
  });
  d->selected = nullptr;
  FreeStore(d);
  d->w = nullptr;
  w->ext = nullptr;
}

}  // namespace pm
