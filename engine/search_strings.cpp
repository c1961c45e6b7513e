// The strings of duplicate results: copied into a store of their own, so that the
// names of the files that are not shown go back to the system.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/search_internal.h"
#include "engine/search_shown.h"
#include "engine/search_stop.h"

namespace {

// Old directory texts to their copies, filled by several threads at once: the first
// thread to meet a text copies it, the others wait for its copy. A copy that failed
// for want of room is marked as such and fails every record of that directory.
class PathCopies {
 public:
  explicit PathCopies(size_t cMax) {
    size_t c = 64;
    while (c < 2 * cMax) c *= 2;
    aSlots_ = std::make_unique<SLOT[]>(c);
    mask_ = c - 1;
  }
  // The copy of pszOld, made in pStore by this call if no thread made it yet; null
  // when there was no room.
  PCSZ Copy(PCSZ pszOld, STRSTORE* pStore) {
    for (size_t i = Hash(pszOld);; i = (i + 1) & mask_) {
      SLOT& slot = aSlots_[i];
      PCSZ pszKey = slot.pszOld.load(std::memory_order_acquire);
      if (!pszKey && slot.pszOld.compare_exchange_strong(pszKey, pszOld)) {
        PCSZ pszNew = StoreString(pStore, pszOld, strlen(pszOld));
        slot.pszNew.store(pszNew ? pszNew : pszFailed, std::memory_order_release);
        return pszNew;
      }
      if (pszKey != pszOld) continue;
      PCSZ pszNew;
      while (!(pszNew = slot.pszNew.load(std::memory_order_acquire))) std::this_thread::yield();
      return pszNew == pszFailed ? nullptr : pszNew;
    }
  }

 private:
  struct SLOT {
    std::atomic<PCSZ> pszOld{nullptr};
    std::atomic<PCSZ> pszNew{nullptr};
  };
  static constexpr PCSZ pszFailed = "";
  size_t Hash(PCSZ psz) const {
    return (size_t)(((uintptr_t)psz * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }
  std::unique_ptr<SLOT[]> aSlots_;
  size_t mask_ = 0;
};

}  // namespace

// In duplicate mode the results show a part of the walked files: their names and
// directories are copied into a store of their own and the run's store, with every
// other name, is released. On a stop or without room the copies join the run's store
// instead, so every string stays valid either way. Each thread copies a part of the
// results into a store of its own; every directory text is copied once.
void KeepShownStrings(SEARCHSTATE* ps) {
  FileRecord* pResults = ps->pResults;
  ULONG c = (ULONG)(cResults - 1);
  ULONG cThreads = c >= CFILES_THREADED ? ps->run.cThreads : 1;
  STRSTORE* pNew = (STRSTORE*)SearchAlloc(sizeof(STRSTORE), 0);
  if (!pNew) return;
  std::atomic<bool> fOk{true};
  std::vector<STRSTORE> stores;
  try {
    stores.resize(cThreads);
    PathCopies paths(std::min<size_t>(c, (size_t)ps->run.cDirs + 1));
    Pieces pieces(c);
    SearchOnThreads(cThreads, [&](ULONG t) {
      STRSTORE* pStore = &stores[t];
      ULONG iBegin, iEnd;
      while (pieces.Next(&iBegin, &iEnd))
        for (ULONG i = iBegin; i < iEnd; i++) {
          if ((i & 16383) == 0 && (DosStopRequested() || !fOk.load(std::memory_order_relaxed)))
            return;
          FileRecord* pRec = &pResults[1 + i];
          if (i + 8 < iEnd) {  // the strings are far apart: fetched ahead
            __builtin_prefetch(pResults[1 + i + 8].szName);
            __builtin_prefetch(pResults[1 + i + 8].szPath);
          }
          PCSZ pszPath = paths.Copy(pRec->szPath, pStore);
          PCSZ pszName = StoreString(pStore, pRec->szName, strlen(pRec->szName));
          if (!pszPath || !pszName) {
            fOk.store(false, std::memory_order_relaxed);
            return;
          }
          pRec->szPath = pszPath;
          pRec->szName = pszName;
        }
    });
  } catch (const std::bad_alloc&) {
    fOk = false;
  }
  for (STRSTORE& store : stores) StoreAdopt(pNew, &store);
  if (fOk.load() && !DosStopRequested()) {
    StoreFree(ps->run.pStore);
    ps->run.pStore = pNew;
  } else {
    StoreAdopt(ps->run.pStore, pNew);
    SearchFree(pNew);
  }
}
