// The container's record store: records allocated in blocks, each record led by a header
// that marks it as this container's (foreign pointers are never read), and the columns.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/pm/cnr.h"

namespace pm {

namespace {

const size_t kMapFrom = size_t(4) << 20;  // smaller blocks come from the heap
const size_t kThreadsMax = 8;

// A large block is mapped of its own and goes back to the system whole when freed.
char* MapZeroed(size_t cb, size_t* pcbMapped) {
  void* pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pv == MAP_FAILED) return nullptr;
  *pcbMapped = cb;
  return static_cast<char*>(pv);
}

void FreeBlock(RecBlock* b) {
  if (b->mapped)
    munmap(b->mem, b->mapped);
  else
    free(b->mem);
  delete b;
}

// Headers and chain of records [from, to) of block b.
void InitSlots(RecBlock* b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    char* at = b->mem + i * b->slot;
    reinterpret_cast<RecHdr*>(at)->magic = kRecMagic;
    auto* r = reinterpret_cast<PRECORDCORE>(at + sizeof(RecHdr));
    r->cb = sizeof(MINIRECORDCORE);
    if (i + 1 < b->count)
      r->preccNextRecord = reinterpret_cast<PRECORDCORE>(at + b->slot + sizeof(RecHdr));
  }
}

}  // namespace

// A large block's pages are first written on several threads, one for every 4 MiB up
// to eight: faulting them in one at a time cost more than the records' filling, and
// eight threads still fault side by side.
MRESULT AllocRecords(CnrData* d, size_t extra, size_t count) {
  if (!count) return 0;
  size_t recSize = (sizeof(MINIRECORDCORE) + extra + 7) & ~size_t(7);
  size_t slot = sizeof(RecHdr) + recSize;
  if (count > SIZE_MAX / slot) return 0;
  size_t cbMapped = 0;
  bool large = count * slot >= kMapFrom;
  char* mem = large ? MapZeroed(count * slot, &cbMapped) : static_cast<char*>(calloc(count, slot));
  if (!mem) return 0;
  auto* b = new RecBlock{mem, count, count, slot, cbMapped};
  d->blocks[mem] = b;
  size_t nThreads = std::clamp<size_t>(
      std::min<size_t>(count * slot / kMapFrom, std::thread::hardware_concurrency()), 1,
      kThreadsMax);
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < nThreads; ++k) {
    try {
      helpers.emplace_back(InitSlots, b, count * k / nThreads, count * (k + 1) / nThreads);
    } catch (const std::system_error&) {
      InitSlots(b, count * k / nThreads, count * (k + 1) / nThreads);
    }
  }
  InitSlots(b, 0, count / nThreads);
  for (std::thread& t : helpers) t.join();
  return MRFROMP(reinterpret_cast<PRECORDCORE>(mem + sizeof(RecHdr)));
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

void FreeRecord(CnrData* d, PRECORDCORE p, RecBlock** ppLast) {
  RecBlock* b = *ppLast;
  auto c = reinterpret_cast<uintptr_t>(p), mem = reinterpret_cast<uintptr_t>(b ? b->mem : nullptr);
  if (!b || c < mem || c - mem >= b->count * b->slot) b = d->BlockAt(p);
  Hdr(p)->magic = 0;
  *ppLast = b;
  if (--b->live == 0) {
    *ppLast = nullptr;
    d->blocks.erase(b->mem);
    FreeBlock(b);
  }
}

void FreeStore(CnrData* d) {
  for (auto& [mem, b] : d->blocks) FreeBlock(b);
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
