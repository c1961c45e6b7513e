// The engine's memory: allocation with the tests' failure steps, growing buffers and
// the string store that names and directory paths live in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/search_internal.h"
#include "platform/dos/tree.h"

static BOOL FailNow(ULONG flStep) {
  return SearchFailsStep(flStep);
}

void* SearchAlloc(size_t cb, ULONG flStep) {
  if (FailNow(flStep)) return nullptr;
  void* pv = calloc(1, cb ? cb : 1);
  if (pv) SearchCountBlocks(1);
  return pv;
}

void* SearchAllocRaw(size_t cb, ULONG flStep) {
  if (FailNow(flStep)) return nullptr;
  void* pv = malloc(cb ? cb : 1);
  if (pv) SearchCountBlocks(1);
  return pv;
}

// Keeps the old block untouched when it fails.
void* SearchRealloc(void* pv, size_t cb, ULONG flStep) {
  if (FailNow(flStep)) return nullptr;
  void* pvNew = realloc(pv, cb ? cb : 1);
  if (pvNew && !pv) SearchCountBlocks(1);
  return pvNew;
}

void SearchFree(void* pv) {
  if (!pv) return;
  free(pv);
  SearchCountBlocks(-1);
}

BOOL BufReserve(GROWBUF* pBuf, size_t cbNeed) {
  if (cbNeed <= pBuf->cbAlloc) return TRUE;
  size_t cbNew = pBuf->cbAlloc ? pBuf->cbAlloc * 2 : 512;
  while (cbNew < cbNeed) cbNew *= 2;
  char* pchNew = (char*)SearchRealloc(pBuf->pch, cbNew, SALLOC_WALK);
  if (!pchNew) return FALSE;
  pBuf->pch = pchNew;
  pBuf->cbAlloc = cbNew;
  return TRUE;
}

BOOL BufAppend(GROWBUF* pBuf, const void* pv, size_t cb) {
  if (!BufReserve(pBuf, pBuf->cb + cb)) return FALSE;
  memcpy(pBuf->pch + pBuf->cb, pv, cb);
  pBuf->cb += cb;
  return TRUE;
}

BOOL BufAppendText(GROWBUF* pBuf, const char* pch, size_t cch) {
  if (!BufReserve(pBuf, pBuf->cb + cch + 1)) return FALSE;
  memcpy(pBuf->pch + pBuf->cb, pch, cch);
  pBuf->cb += cch;
  pBuf->pch[pBuf->cb] = '\0';
  return TRUE;
}

void BufFree(GROWBUF* pBuf) {
  SearchFree(pBuf->pch);
  *pBuf = GROWBUF{};
}

// ---- string store -------------------------------------------------------------
#define CBSTRBLOCK (256 * 1024)

struct _STRBLOCK {
  STRBLOCK* pNext;
};

// The pages of a block are made present a few at a time, just ahead of the strings
// (one call instead of a fault per page), never much beyond them.
#define CBREADYSTEP (64 * 1024)

static void MakeReady(STRSTORE* pStore, size_t cbNeed) {
  const uintptr_t cbPage = (uintptr_t)TreePageSize();
  size_t cb = std::min(pStore->cbLeft, cbNeed + CBREADYSTEP);
  uintptr_t uBegin = ((uintptr_t)pStore->pchFree + pStore->cbReady) & ~(cbPage - 1);
  uintptr_t uEnd = ((uintptr_t)pStore->pchFree + cb + cbPage - 1) & ~(cbPage - 1);
  if (uEnd > uBegin) TreePreparePages((void*)uBegin, uEnd - uBegin);
  pStore->cbReady = cb;
}

PCSZ StoreString(STRSTORE* pStore, const char* pch, size_t cch) {
  if (cch + 1 > pStore->cbLeft) {
    size_t cbData = cch + 1 > CBSTRBLOCK / 4 ? cch + 1 : CBSTRBLOCK;
    STRBLOCK* pBlock = (STRBLOCK*)SearchAllocRaw(sizeof(STRBLOCK) + cbData, SALLOC_STRINGS);
    if (!pBlock) return nullptr;
    pBlock->pNext = pStore->pHead;
    pStore->pHead = pBlock;
    char* pchData = (char*)(pBlock + 1);
    if (cbData != CBSTRBLOCK) {
      // A long string gets a block of its own; the current block stays in use.
      memcpy(pchData, pch, cch);
      pchData[cch] = '\0';
      return pchData;
    }
    pStore->pchFree = pchData;
    pStore->cbLeft = cbData;
    pStore->cbReady = 0;
  }
  if (cch + 1 > pStore->cbReady) MakeReady(pStore, cch + 1);
  char* pszOut = pStore->pchFree;
  memcpy(pszOut, pch, cch);
  pszOut[cch] = '\0';
  pStore->pchFree += cch + 1;
  pStore->cbLeft -= cch + 1;
  pStore->cbReady -= cch + 1;
  return pszOut;
}

void StoreAdopt(STRSTORE* pInto, STRSTORE* pFrom) {
  STRBLOCK* pHead = pFrom->pHead;
  if (!pHead) return;
  STRBLOCK* pTail = pHead;
  while (pTail->pNext) pTail = pTail->pNext;
  // Behind the first block of pInto, so that pInto's free space stays where it is.
  if (pInto->pHead) {
    pTail->pNext = pInto->pHead->pNext;
    pInto->pHead->pNext = pHead;
  } else {
    pInto->pHead = pHead;
  }
  pFrom->pHead = nullptr;
  pFrom->pchFree = nullptr;
  pFrom->cbLeft = 0;
  pFrom->cbReady = 0;
}

void StoreFree(STRSTORE* pStore) {
  if (!pStore) return;
  STRBLOCK* pBlock = pStore->pHead;
  while (pBlock) {
    STRBLOCK* pNext = pBlock->pNext;
    SearchFree(pBlock);
    pBlock = pNext;
  }
  SearchFree(pStore);
}
