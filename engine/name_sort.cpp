// Parallel sort of the name keys: the items are spread into buckets by the first two
// folded bytes of their names (each thread counts and moves its own part), then the
// buckets are sorted, each by one thread, and copied back.
#include "engine/name_sort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const int CBUCKETBITS = 16;
const ULONG CBUCKETS = 1u << CBUCKETBITS;
const ULONG CMINPARALLEL = 50000;  // below this one thread is as fast

inline ULONG Bucket(uint64_t ullKey) {
  return (ULONG)(ullKey >> (64 - CBUCKETBITS));
}

// Runs fn(iThread) on cThreads threads, the calling one among them; fewer when no
// thread can be started.
template <typename Fn>
void OnThreads(ULONG cThreads, Fn fn) {
  std::vector<std::thread> threads;
  for (ULONG i = 1; i < cThreads; i++) {
    try {
      threads.emplace_back(fn, i);
    } catch (...) {
      // The parts of a thread that did not start are done by the calling one.
      for (ULONG j = i; j < cThreads; j++) fn(j);
      break;
    }
  }
  fn(0);
  for (std::thread& th : threads) th.join();
}

}  // namespace

void SearchOnThreads(ULONG cThreads, const std::function<void(ULONG)>& fn) {
  OnThreads(cThreads, fn);
}

uint64_t FoldedNameKey(const char* pszName) {
  const UCHAR* pb = (const UCHAR*)(pszName ? pszName : "");
  uint64_t ull = 0;
  int i = 0;
  for (; i < 8 && pb[i]; i++)
    ull = (ull << 8) | (pb[i] >= 'A' && pb[i] <= 'Z' ? pb[i] + 32 : pb[i]);
  return i == 0 ? 0 : ull << (8 * (8 - i));
}

BOOL SortItemsParallel(SORTITEM* pItems, ULONG c, const FileRecord* pTable, ULONG cThreads) {
  if (cThreads < 2 || c < CMINPARALLEL) return FALSE;
  SORTITEM* pTmp = (SORTITEM*)SearchRealloc(nullptr, (size_t)c * sizeof(SORTITEM), 0);
  ULONG* pCounts = (ULONG*)SearchAlloc(sizeof(ULONG) * CBUCKETS * cThreads, 0);
  ULONG* pStarts = (ULONG*)SearchAlloc(sizeof(ULONG) * (CBUCKETS + 1), 0);
  if (!pTmp || !pCounts || !pStarts) {
    SearchFree(pTmp);
    SearchFree(pCounts);
    SearchFree(pStarts);
    return FALSE;
  }
  auto Part = [c, cThreads](ULONG i, ULONG* piBegin, ULONG* piEnd) {
    *piBegin = (ULONG)((uint64_t)c * i / cThreads);
    *piEnd = (ULONG)((uint64_t)c * (i + 1) / cThreads);
  };
  OnThreads(cThreads, [&](ULONG iThread) {
    ULONG iBegin, iEnd;
    Part(iThread, &iBegin, &iEnd);
    ULONG* pCount = pCounts + (size_t)iThread * CBUCKETS;
    for (ULONG i = iBegin; i < iEnd; i++) pCount[Bucket(pItems[i].ullKey)]++;
  });
  // Each thread's place in each bucket, the threads' parts in their order.
  ULONG iSum = 0;
  for (ULONG b = 0; b < CBUCKETS; b++) {
    pStarts[b] = iSum;
    for (ULONG t = 0; t < cThreads; t++) {
      ULONG n = pCounts[(size_t)t * CBUCKETS + b];
      pCounts[(size_t)t * CBUCKETS + b] = iSum;
      iSum += n;
    }
  }
  pStarts[CBUCKETS] = iSum;
  OnThreads(cThreads, [&](ULONG iThread) {
    ULONG iBegin, iEnd;
    Part(iThread, &iBegin, &iEnd);
    ULONG* pNext = pCounts + (size_t)iThread * CBUCKETS;
    for (ULONG i = iBegin; i < iEnd; i++) pTmp[pNext[Bucket(pItems[i].ullKey)]++] = pItems[i];
  });
  // The buckets, largest first, to whichever thread is free.
  std::atomic<ULONG> iNextBucket{0};
  ULONG* pOrder = pCounts;  // the counts are no longer needed
  for (ULONG b = 0; b < CBUCKETS; b++) pOrder[b] = b;
  std::sort(pOrder, pOrder + CBUCKETS, [pStarts](ULONG a, ULONG b) {
    return pStarts[a + 1] - pStarts[a] > pStarts[b + 1] - pStarts[b];
  });
  auto less = [pTable](const SORTITEM& a, const SORTITEM& b) { return ItemLess(pTable, a, b); };
  OnThreads(cThreads, [&](ULONG) {
    for (;;) {
      ULONG k = iNextBucket.fetch_add(1, std::memory_order_relaxed);
      if (k >= CBUCKETS) return;
      ULONG b = pOrder[k];
      ULONG iBegin = pStarts[b], iEnd = pStarts[b + 1];
      if (iBegin == iEnd) return;  // the rest are empty too
      std::sort(pTmp + iBegin, pTmp + iEnd, less);
      memcpy(pItems + iBegin, pTmp + iBegin, (size_t)(iEnd - iBegin) * sizeof(SORTITEM));
    }
  });
  SearchFree(pTmp);
  SearchFree(pCounts);
  SearchFree(pStarts);
  return TRUE;
}
