// Parallel sort of the name keys. A sample of the items, sorted, gives splitters in
// the sort's own order (key, whole name, walk order), so the buckets between them are
// of about equal size whatever the names: names that share a long prefix, or are all
// the same, spread over every thread. Each thread finds the buckets of its part, the
// items move to their buckets in place, and the buckets are sorted, largest first, by
// whichever thread is free.
#include "engine/name_sort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/name_fold.h"

namespace {

const ULONG COVERSAMPLE = 64;   // sample items per bucket
const ULONG CSTOPSTEPS = 4096;  // steps between two looks at the stop request

thread_local ULONG cStopSteps = 0;

// Runs fn(iThread) on cThreads threads, the calling one among them; fewer when no
// thread can be started. A stop thrown in one part ends that part.
template <typename Fn>
void OnThreads(ULONG cThreads, Fn fn) {
  const void* pToken = DosStopToken();
  auto part = [&fn, pToken](ULONG i, bool fHelper) {
    if (fHelper) DosShareStop(pToken);
    try {
      fn(i);
    } catch (const SearchStopped&) {
    }
    if (fHelper) DosShareStop(nullptr);
  };
  std::vector<std::thread> threads;
  ULONG i = 1;
  try {
    threads.reserve(cThreads);
    for (; i < cThreads; i++) threads.emplace_back(part, i, true);
  } catch (...) {
    // The parts of threads that did not start are done by the calling one.
    for (; i < cThreads; i++) part(i, false);
  }
  part(0, false);
  for (std::thread& th : threads) th.join();
}

}  // namespace

void StopPoint(void) {
  if (++cStopSteps % CSTOPSTEPS == 0 && DosStopRequested()) throw SearchStopped();
}

void SearchOnThreads(ULONG cThreads, const std::function<void(ULONG)>& fn) {
  OnThreads(cThreads, fn);
}

uint64_t FoldedNameKey(const char* pszName) {
  const UCHAR* pb = (const UCHAR*)(pszName ? pszName : "");
  uint64_t ull = 0;
  int i = 0;
  for (; i < 8 && pb[i]; i++) ull = (ull << 8) | FoldNameByte(pb[i]);
  return i == 0 ? 0 : ull << (8 * (8 - i));
}

BOOL SortItemsParallel(SORTITEM* pItems, ULONG c, const FileRecord* pTable, ULONG cThreads) {
  if (cThreads < 1 || c < CFILES_THREADED) return FALSE;
  const ULONG cBuckets = std::min<ULONG>(cThreads * 8, 256);
  const ULONG cSample = cBuckets * COVERSAMPLE;
  UCHAR* pBucketOf = (UCHAR*)SearchAllocRaw(c, 0);
  ULONG* pCounts = (ULONG*)SearchAlloc(sizeof(ULONG) * cBuckets * cThreads, 0);
  ULONG* pStarts = (ULONG*)SearchAlloc(sizeof(ULONG) * (cBuckets + 1), 0);
  ULONG* pOrder = (ULONG*)SearchAlloc(sizeof(ULONG) * cBuckets, 0);
  SORTITEM* pSample = (SORTITEM*)SearchAllocRaw(sizeof(SORTITEM) * cSample, 0);
  auto FreeAll = [&] {
    SearchFree(pBucketOf);
    SearchFree(pCounts);
    SearchFree(pStarts);
    SearchFree(pOrder);
    SearchFree(pSample);
  };
  if (!pBucketOf || !pCounts || !pStarts || !pOrder || !pSample) {
    FreeAll();
    return FALSE;
  }
  StoppableLess less{pTable};
  // Evenly spaced items, sorted: every COVERSAMPLE-th is a splitter. The items are all
  // different (their indices are), so the buckets hold c / cBuckets items each, give
  // or take the sampling error.
  const SORTITEM* pSplit = pSample;  // cBuckets - 1 splitters, taken from the sample
  try {
    for (ULONG j = 0; j < cSample; j++) pSample[j] = pItems[(uint64_t)j * c / cSample];
    std::sort(pSample, pSample + cSample, less);
    for (ULONG b = 0; b + 1 < cBuckets; b++) pSample[b] = pSample[(b + 1) * COVERSAMPLE];
  } catch (const SearchStopped&) {
    FreeAll();
    return TRUE;
  }
  std::atomic<bool> fStopped{false};
  auto Part = [c, cThreads](ULONG i, ULONG* piBegin, ULONG* piEnd) {
    *piBegin = (ULONG)((uint64_t)c * i / cThreads);
    *piEnd = (ULONG)((uint64_t)c * (i + 1) / cThreads);
  };
  auto Stopped = [&] {
    if (DosStopRequested()) fStopped.store(true, std::memory_order_relaxed);
    return fStopped.load(std::memory_order_relaxed);
  };
  OnThreads(cThreads, [&](ULONG iThread) {
    ULONG iBegin, iEnd;
    Part(iThread, &iBegin, &iEnd);
    ULONG* pCount = pCounts + (size_t)iThread * cBuckets;
    for (ULONG i = iBegin; i < iEnd; i++) {
      if ((i & 8191) == 0 && Stopped()) return;
      ULONG b = (ULONG)(std::upper_bound(pSplit, pSplit + cBuckets - 1, pItems[i],
                                         [pTable](const SORTITEM& a, const SORTITEM& s) {
                                           return ItemLess(pTable, a, s);
                                         }) -
                        pSplit);
      pBucketOf[i] = (UCHAR)b;
      pCount[b]++;
    }
  });
  if (Stopped()) {
    FreeAll();
    return TRUE;
  }
  // Each thread's place in each bucket, the threads' parts in their order.
  ULONG iSum = 0;
  for (ULONG b = 0; b < cBuckets; b++) {
    pStarts[b] = iSum;
    for (ULONG t = 0; t < cThreads; t++) {
      ULONG n = pCounts[(size_t)t * cBuckets + b];
      pCounts[(size_t)t * cBuckets + b] = iSum;
      iSum += n;
    }
  }
  pStarts[cBuckets] = iSum;
  // The items move to their buckets in place, cycle by cycle, so that the sort needs no
  // second copy of them. The order inside a bucket does not matter: it is sorted next.
  ULONG* pNext = pCounts;  // the next unfilled place of each bucket
  for (ULONG b = 0; b < cBuckets; b++) pNext[b] = pStarts[b];
  for (ULONG b = 0; b < cBuckets; b++) {
    while (pNext[b] < pStarts[b + 1]) {
      if ((pNext[b] & 65535) == 0 && Stopped()) {
        FreeAll();
        return TRUE;
      }
      ULONG i = pNext[b];
      while (pBucketOf[i] != b) {
        ULONG j = pNext[pBucketOf[i]]++;
        std::swap(pItems[i], pItems[j]);
        std::swap(pBucketOf[i], pBucketOf[j]);
      }
      pNext[b]++;
    }
  }
  // The buckets, largest first, to whichever thread is free.
  std::atomic<ULONG> iNextBucket{0};
  for (ULONG b = 0; b < cBuckets; b++) pOrder[b] = b;
  std::sort(pOrder, pOrder + cBuckets, [pStarts](ULONG a, ULONG b) {
    return pStarts[a + 1] - pStarts[a] > pStarts[b + 1] - pStarts[b];
  });
  OnThreads(cThreads, [&](ULONG) {
    for (;;) {
      ULONG k = iNextBucket.fetch_add(1, std::memory_order_relaxed);
      if (k >= cBuckets || fStopped.load(std::memory_order_relaxed)) return;
      ULONG b = pOrder[k];
      ULONG iBegin = pStarts[b], iEnd = pStarts[b + 1];
      if (iBegin == iEnd) return;  // the rest are empty too
      try {
        std::sort(pItems + iBegin, pItems + iEnd, less);
      } catch (const SearchStopped&) {
        fStopped.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  FreeAll();
  return TRUE;
}
