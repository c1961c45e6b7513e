// Parallel sort of the name keys. A sample of the items, sorted, gives splitters in
// the sort's own order (key, whole name, walk order), so the buckets between them are
// of about equal size whatever the names: names that share a long prefix, or are all
// the same, spread over every thread. Each thread finds the buckets of its part, the
// items move to their buckets in place, and the buckets are sorted, largest first, by
// whichever thread is free. One thread sorts the whole table as one bucket.
//
// A bucket is sorted by a radix sort in place, a byte of the key at a time, most
// significant first: counts per byte, then cycles of swaps. Items whose keys are all
// equal and whose names go on past the key take the next eight bytes of their names
// as a key for the time of their own sort, so that even names with a long common
// prefix are ordered without comparing them; the walk's order breaks the last ties.
#include "engine/name_sort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"

namespace {

const ULONG COVERSAMPLE = 64;  // sample items per bucket
const ULONG CSMALLRANGE = 64;  // ranges below this are sorted by insertion

// Runs fn(i) for i from iBegin to iEnd with a step of the stop count for each, in
// stretches without a look at the stop request between.
template <typename Fn>
inline void StoppableFor(ULONG iBegin, ULONG iEnd, Fn fn) {
  while (iBegin < iEnd) {
    ULONG iStretch = iBegin + std::min(iEnd - iBegin, cStopStepsLeft);
    for (ULONG i = iBegin; i < iStretch; i++) fn(i);
    cStopStepsLeft -= iStretch - iBegin;
    iBegin = iStretch;
    if (cStopStepsLeft == 0) StopAsk();
  }
}

// Orders a small range by key and walk order. A step is one insertion, so that a stop
// never finds an item out of the table.
void InsertionSort(SORTITEM* p, ULONG n) {
  for (ULONG i = 1; i < n; i++) {
    StopPoint();
    SORTITEM v = p[i];
    ULONG j = i;
    for (; j > 0; j--) {
      const SORTITEM& u = p[j - 1];
      if (u.ullKey < v.ullKey || (u.ullKey == v.ullKey && u.iRec < v.iRec)) break;
      p[j] = u;
    }
    p[j] = v;
  }
}

void RadixSortBucket(SORTITEM* p, ULONG n, int iByte, bool fIndices = false);

// Items of one key whose names end within it, by walk order: the radix sort of the
// walk's indices as keys, the key given back afterwards, also after a stop.
void SortByIndex(SORTITEM* p, ULONG n) {
  const uint64_t ullKey = p[0].ullKey;
  try {
    StoppableFor(0, n, [p](ULONG i) { p[i].ullKey = (uint64_t)p[i].iRec << 32; });
    RadixSortBucket(p, n, 0, true);
    StoppableFor(0, n, [&](ULONG i) { p[i].ullKey = ullKey; });
  } catch (const SearchStopped&) {
    for (ULONG i = 0; i < n; i++) p[i].ullKey = ullKey;
    throw;
  }
}

// Sorts items by key, those of equal keys by walk order where the names end within the
// key (else in no particular order: SortTies orders them). The keys are equal in their
// first iByte bytes; fIndices: they are walk indices, not names.
void RadixSortBucket(SORTITEM* p, ULONG n, int iByte, bool fIndices) {
  if (n < CSMALLRANGE) {
    InsertionSort(p, n);
    return;
  }
  const uint64_t ullFirst = p[0].ullKey;
  if (iByte == 8) {  // all keys equal
    if ((ullFirst & 0xFF) == 0) SortByIndex(p, n);
    return;
  }
  ULONG aStart[257] = {};
  ULONG* aCount = aStart + 1;
  int iShift = 56 - 8 * iByte;
  // Bytes that every key has in common need no pass of their own.
  uint64_t ullDiffer = 0;
  StoppableFor(0, n, [&](ULONG i) {
    uint64_t ull = p[i].ullKey;
    ullDiffer |= ull ^ ullFirst;
    aCount[(ull >> iShift) & 0xFF]++;
  });
  if (ullDiffer == 0) {
    RadixSortBucket(p, n, 8);
    return;
  }
  int iFirstDiffering = __builtin_clzll(ullDiffer) / 8;
  if (iFirstDiffering > iByte) {
    RadixSortBucket(p, n, iFirstDiffering, fIndices);
    return;
  }
  for (int d = 0; d < 256; d++) aStart[d + 1] += aStart[d];
  ULONG aNext[256];
  memcpy(aNext, aStart, sizeof aNext);
  // Each item goes to the next free place of its byte, and the item that was there
  // goes on the same way, until the cycle comes back to the place it started from.
  for (int d = 0; d < 256; d++) {
    while (aNext[d] < aStart[d + 1]) {
      SORTITEM v = p[aNext[d]];
      for (;;) {
        ULONG b = (ULONG)(v.ullKey >> iShift) & 0xFF;
        if (b == (ULONG)d) break;
        std::swap(v, p[aNext[b]++]);
        if (--cStopStepsLeft == 0) {
          p[aNext[d]] = v;  // the place the cycle began at holds a stale copy
          StopAsk();
        }
      }
      p[aNext[d]++] = v;
    }
  }
  // A zero byte ends the names: the rest of those keys is zero too.
  for (int d = 0; d < 256; d++) {
    ULONG c = aStart[d + 1] - aStart[d];
    if (c > 1)
      RadixSortBucket(p + aStart[d], c, (d == 0 && !fIndices) || iByte == 7 ? 8 : iByte + 1,
                      fIndices);
  }
}

void SortTies(NAMEVIEW names, SORTITEM* p, ULONG n, size_t off);

// Items of one key, which holds the bytes from offset off of their names, and names
// longer than it: sorted by their next eight bytes, then the ties of those, and given
// their key back afterwards, also after a stop.
void SortEqualKeys(NAMEVIEW names, SORTITEM* p, ULONG n, size_t off) {
  const uint64_t ullKey = p[0].ullKey;
  try {
    StoppableFor(0, n, [&](ULONG i) { p[i].ullKey = NameKey(names.Name(p[i].iRec) + off + 8); });
    RadixSortBucket(p, n, 0);
    SortTies(names, p, n, off + 8);
    StoppableFor(0, n, [&](ULONG i) { p[i].ullKey = ullKey; });
  } catch (const SearchStopped&) {
    for (ULONG i = 0; i < n; i++) p[i].ullKey = ullKey;
    throw;
  }
}

// Items sorted by RadixSortBucket: the runs of equal keys whose names go on past the key
// are sorted by the rest of their names. Their records and names are fetched ahead,
// for they are scattered over the table.
void SortTies(NAMEVIEW names, SORTITEM* p, ULONG n, size_t off) {
  const ULONG CAHEADRECORD = 64, CAHEADNAME = 32;
  // In the loop itself: a function that only prefetches counts as one without effects,
  // and its calls are dropped.
  ULONG iRun = 0;  // where the run of equal keys up to k began
  for (ULONG k = 0; k < n; k++) {
    StopPoint();
    ULONG kRecord = k + CAHEADRECORD, kName = k + CAHEADNAME;
    if (kRecord + 1 < n && (p[kRecord].ullKey & 0xFF) != 0 &&
        (p[kRecord].ullKey == p[kRecord - 1].ullKey || p[kRecord].ullKey == p[kRecord + 1].ullKey))
      __builtin_prefetch(names.Record(p[kRecord].iRec));
    if (kName + 1 < n && (p[kName].ullKey & 0xFF) != 0 &&
        (p[kName].ullKey == p[kName - 1].ullKey || p[kName].ullKey == p[kName + 1].ullKey))
      __builtin_prefetch(names.Name(p[kName].iRec) + off + 8);
    if (k + 1 == n || p[k + 1].ullKey != p[k].ullKey) {
      if (k > iRun && (p[k].ullKey & 0xFF) != 0) SortEqualKeys(names, p + iRun, k + 1 - iRun, off);
      iRun = k + 1;
    }
  }
}

// The whole order over n items.
void SortRange(NAMEVIEW names, SORTITEM* p, ULONG n) {
  RadixSortBucket(p, n, 0);
  SortTies(names, p, n, 0);
}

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

void StopAsk(void) {
  cStopStepsLeft = CSTOPSTEPS;
  if (DosStopRequested()) throw SearchStopped();
}

void SearchOnThreads(ULONG cThreads, const std::function<void(ULONG)>& fn) {
  OnThreads(cThreads, fn);
}

namespace {

// One parallel sort: the items go to buckets between splitters taken from a sample,
// then each bucket is sorted on whichever thread is free.
class BucketSort {
 public:
  BucketSort(SORTITEM* pItems, ULONG c, NAMEVIEW names, ULONG cThreads)
      : pItems(pItems),
        c(c),
        names(names),
        cThreads(cThreads),
        cBuckets(std::min<ULONG>(cThreads * 8, 256)),
        cSample(cBuckets * COVERSAMPLE) {}
  ~BucketSort() {
    SearchFree(pBucketOf);
    SearchFree(pCounts);
    SearchFree(pStarts);
    SearchFree(pOrder);
    SearchFree(pSample);
  }
  BOOL Allocate() {
    pBucketOf = (UCHAR*)SearchAllocRaw(c, 0);
    pCounts = (ULONG*)SearchAlloc(sizeof(ULONG) * cBuckets * cThreads, 0);
    pStarts = (ULONG*)SearchAlloc(sizeof(ULONG) * (cBuckets + 1), 0);
    pOrder = (ULONG*)SearchAlloc(sizeof(ULONG) * cBuckets, 0);
    pSample = (SORTITEM*)SearchAllocRaw(sizeof(SORTITEM) * cSample, 0);
    return pBucketOf && pCounts && pStarts && pOrder && pSample;
  }
  // Each step returns FALSE when the sort was stopped; the items are whole either way.
  BOOL ChooseSplitters();
  BOOL CountBuckets();
  BOOL MoveToBuckets();
  void SortBuckets();

 private:
  bool Stopped() {
    if (DosStopRequested()) fStopped.store(true, std::memory_order_relaxed);
    return fStopped.load(std::memory_order_relaxed);
  }
  ULONG BucketOf(const SORTITEM& item) const;

  SORTITEM* const pItems;
  const ULONG c;
  const NAMEVIEW names;
  const ULONG cThreads, cBuckets, cSample;
  UCHAR* pBucketOf = nullptr;
  ULONG* pCounts = nullptr;  // per thread and bucket: the count, then the thread's place
  ULONG* pStarts = nullptr;  // where each bucket begins, and the end
  ULONG* pOrder = nullptr;   // the buckets, largest first
  SORTITEM* pSample = nullptr;
  uint64_t aSplitKey[256];
  std::atomic<bool> fStopped{false};
};

// Evenly spaced items, sorted: every COVERSAMPLE-th is a splitter, kept at the front
// of the sample. The items are all different (their indices are), so the buckets hold
// c / cBuckets items each, give or take the sampling error.
BOOL BucketSort::ChooseSplitters() {
  try {
    for (ULONG j = 0; j < cSample; j++) pSample[j] = pItems[(uint64_t)j * c / cSample];
    std::sort(pSample, pSample + cSample, StoppableLess{names});
    for (ULONG b = 0; b + 1 < cBuckets; b++) pSample[b] = pSample[(b + 1) * COVERSAMPLE];
  } catch (const SearchStopped&) {
    return FALSE;
  }
  for (ULONG b = 0; b + 1 < cBuckets; b++) aSplitKey[b] = pSample[b].ullKey;
  return TRUE;
}

// The splitters' keys alone find the bucket of nearly every item, without a branch to
// mispredict; only an item with a splitter's key needs the whole order.
ULONG BucketSort::BucketOf(const SORTITEM& item) const {
  const ULONG cSplit = cBuckets - 1;
  const uint64_t* pk = aSplitKey;
  for (ULONG n = cSplit; n > 1;) {
    ULONG half = n / 2;
    pk = pk[half] < item.ullKey ? pk + half : pk;
    n -= half;
  }
  ULONG b = (ULONG)(pk - aSplitKey) + (*pk < item.ullKey);
  if (b < cSplit && aSplitKey[b] == item.ullKey)
    b = (ULONG)(std::upper_bound(pSample, pSample + cSplit, item,
                                 [this](const SORTITEM& a, const SORTITEM& s) {
                                   return ItemLess(names, a, s);
                                 }) -
                pSample);
  return b;
}

// Every thread counts the buckets of its part; then each thread's place in each
// bucket, the threads' parts in their order.
BOOL BucketSort::CountBuckets() {
  OnThreads(cThreads, [&](ULONG iThread) {
    ULONG iBegin = (ULONG)((uint64_t)c * iThread / cThreads);
    ULONG iEnd = (ULONG)((uint64_t)c * (iThread + 1) / cThreads);
    ULONG aCount[256] = {};  // here, not next to another thread's counts
    for (ULONG i = iBegin; i < iEnd; i++) {
      if ((i & (CSTOPSTEPS - 1)) == 0 && Stopped()) return;
      ULONG b = BucketOf(pItems[i]);
      pBucketOf[i] = (UCHAR)b;
      aCount[b]++;
    }
    memcpy(pCounts + (size_t)iThread * cBuckets, aCount, sizeof(ULONG) * cBuckets);
  });
  if (Stopped()) return FALSE;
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
  return TRUE;
}

// The items move to their buckets in place, cycle by cycle, so that the sort needs no
// second copy of them. The order inside a bucket does not matter: it is sorted next.
BOOL BucketSort::MoveToBuckets() {
  ULONG aNext[256];  // the next unfilled place of each bucket
  for (ULONG b = 0; b < cBuckets; b++) aNext[b] = pStarts[b];
  ULONG cLeft = CSTOPSTEPS;
  for (ULONG b = 0; b < cBuckets; b++) {
    while (aNext[b] < pStarts[b + 1]) {
      ULONG i = aNext[b];
      SORTITEM v = pItems[i];
      UCHAR bv = pBucketOf[i];
      while (bv != b) {
        if (--cLeft == 0) {
          cLeft = CSTOPSTEPS;
          if (Stopped()) {
            pItems[i] = v;  // the items stay whole
            return FALSE;
          }
        }
        ULONG j = aNext[bv]++;
        std::swap(v, pItems[j]);
        std::swap(bv, pBucketOf[j]);
      }
      pItems[i] = v;
      aNext[b]++;
    }
  }
  return TRUE;
}

// The buckets, largest first, to whichever thread is free.
void BucketSort::SortBuckets() {
  std::atomic<ULONG> iNextBucket{0};
  for (ULONG b = 0; b < cBuckets; b++) pOrder[b] = b;
  const ULONG* pS = pStarts;
  std::sort(pOrder, pOrder + cBuckets,
            [pS](ULONG a, ULONG b) { return pS[a + 1] - pS[a] > pS[b + 1] - pS[b]; });
  OnThreads(cThreads, [&](ULONG) {
    for (;;) {
      ULONG k = iNextBucket.fetch_add(1, std::memory_order_relaxed);
      if (k >= cBuckets || fStopped.load(std::memory_order_relaxed)) return;
      ULONG b = pOrder[k];
      ULONG iBegin = pStarts[b], iEnd = pStarts[b + 1];
      if (iBegin == iEnd) return;  // the rest are empty too
      try {
        SortRange(names, pItems + iBegin, iEnd - iBegin);
      } catch (const SearchStopped&) {
        fStopped.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
}

}  // namespace

BOOL SortItemsParallel(SORTITEM* pItems, ULONG c, NAMEVIEW names, ULONG cThreads) {
  if (cThreads < 1 || c < CFILES_THREADED) return FALSE;
  if (cThreads == 1) {
    try {
      SortRange(names, pItems, c);
    } catch (const SearchStopped&) {
    }
    return TRUE;
  }
  BucketSort sort(pItems, c, names, cThreads);
  if (!sort.Allocate()) return FALSE;
  if (sort.ChooseSplitters() && sort.CountBuckets() && sort.MoveToBuckets()) sort.SortBuckets();
  return TRUE;
}
