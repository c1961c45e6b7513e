// Storage of the parallel walk: nodes and record slots come from mapped blocks, so
// that their pages go back to the system once the records are in the file table
// (freed heap blocks may stay with the process).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/walk_parallel_internal.h"
#include "platform/dos/tree.h"

namespace pwalk {

void* MapBlock(size_t cb) {
  if (SearchFailsStep(SALLOC_WALK)) return nullptr;
  void* pv = TreeMapBlock(cb);
  if (!pv) return nullptr;
  SearchCountBlocks(1);
  return pv;
}

WALKNODE* NewNode(WORKER* pw, WALKNODE* pParent, const char* pchName, size_t cchName) {
  size_t cb = (sizeof(WALKNODE) + cchName + 1 + 7) & ~(size_t)7;
  if (cb > pw->cbNodeLeft) {
    char* pBlock = (char*)MapBlock(CB_NODEBLOCK);
    if (!pBlock) return nullptr;
    *(void**)pBlock = pw->pNodeBlocks;
    pw->pNodeBlocks = pBlock;
    pw->pNodeFree = pBlock + 16;
    pw->cbNodeLeft = CB_NODEBLOCK - 16;
  }
  WALKNODE* pn = new (pw->pNodeFree) WALKNODE;
  pw->pNodeFree += cb;
  pw->cbNodeLeft -= cb;
  pn->pParent = pParent;
  pn->pFirstChild = pn->pNextSibling = nullptr;
  pn->pRecs = nullptr;
  pn->pNames = nullptr;
  pn->pChunk = nullptr;
  pn->cSlots = 0;
  pn->cchLevel = 0;
  pn->cDepth = pParent ? pParent->cDepth + 1 : 0;
  pn->cRecs.store(0, std::memory_order_relaxed);
  pn->cchName = (USHORT)cchName;
  memcpy((char*)pn->Name(), pchName, cchName);
  ((char*)pn->Name())[cchName] = '\0';
  return pn;
}

// Adds cbDelta (or takes it away) to the live bytes of the pages that [off, off + cb)
// of a shared chunk covers; pages left without live bytes are given back.
void CountPages(CHUNK* pChunk, size_t off, size_t cb, bool fAdd) {
  static const bool fPages = CB_PAGE % TreePageSize() == 0;
  while (cb > 0) {
    size_t iPage = off / CB_PAGE, cbHere = std::min(cb, (iPage + 1) * CB_PAGE - off);
    if (fAdd) {
      pChunk->acbLive[iPage] += (uint32_t)cbHere;
    } else if (std::atomic_ref<uint32_t>(pChunk->acbLive[iPage])
                       .fetch_sub((uint32_t)cbHere, std::memory_order_relaxed) == cbHere &&
               fPages && iPage * CB_PAGE >= sizeof(CHUNK)) {  // the header's pages stay
      TreeDiscardPages((char*)pChunk + iPage * CB_PAGE, CB_PAGE);
    }
    off += cbHere;
    cb -= cbHere;
  }
}

void* NewSlots(WORKER* pw, ULONG c, size_t cbSlot, CHUNK** ppChunk) {
  size_t cb = (size_t)c * cbSlot;
  if (cb > pw->cbChunkLeft) {
    size_t cbMap = cb + sizeof(CHUNK) > CB_CHUNK / 2 ? cb + sizeof(CHUNK) : CB_CHUNK;
    CHUNK* pChunk = (CHUNK*)MapBlock(cbMap);
    if (!pChunk) return nullptr;
    pChunk->pNext = pw->pChunks;
    pChunk->cbMap = cbMap;
    pChunk->cLive = 0;
    pw->pChunks = pChunk;
    if (cbMap != CB_CHUNK) {  // a block of its own
      pChunk->cLive = c;
      *ppChunk = pChunk;
      return pChunk + 1;
    }
    pw->pChunkCur = pChunk;
    pw->pChunkFree = (char*)(pChunk + 1);
    pw->cbChunkLeft = cbMap - sizeof(CHUNK);
  }
  void* p = pw->pChunkFree;
  // Not pChunks: a block of its own may have been put in front of the list meanwhile.
  CHUNK* pChunk = pw->pChunkCur;
  CountPages(pChunk, (size_t)(pw->pChunkFree - (char*)pChunk), cb, true);
  pw->pChunkFree += cb;
  pw->cbChunkLeft -= cb;
  pChunk->cLive += c;
  *ppChunk = pChunk;
  return p;
}

// Pages go back as soon as nothing else lives in them, so that the slots and the
// table are never both held in full.
void ReleaseSlots(WALKNODE* pn) {
  CHUNK* pChunk = pn->pChunk;
  if (!pChunk) return;
  pn->pChunk = nullptr;
  size_t cLeft = std::atomic_ref<size_t>(pChunk->cLive).fetch_sub(pn->cSlots) - pn->cSlots;
  if (pChunk->cbMap == CB_CHUNK) {
    const char* pSlots = pn->pNames ? (const char*)pn->pNames : (const char*)pn->pRecs;
    size_t cbSlot = pn->pNames ? sizeof(PCSZ) : sizeof(FileRecord);
    CountPages(pChunk, (size_t)(pSlots - (char*)pChunk), (size_t)pn->cSlots * cbSlot, false);
  } else if (cLeft == 0 && pChunk->cbMap > 2 * CB_PAGE) {
    // A block of its own: all but the header's page.
    size_t off = (sizeof(CHUNK) + CB_PAGE - 1) / CB_PAGE * CB_PAGE;
    TreeDiscardPages((char*)pChunk + off, pChunk->cbMap - off);
  }
}

void FreeWorker(WORKER* pw) {
  SearchFree(pw->pDents);
  BufFree(&pw->names);
  BufFree(&pw->cands);
  BufFree(&pw->chain);
  DayCacheFree(pw->pDays);
  pw->pDays = nullptr;
  while (pw->pNodeBlocks) {
    void* pNext = *(void**)pw->pNodeBlocks;
    TreeUnmapBlock(pw->pNodeBlocks, CB_NODEBLOCK);
    SearchCountBlocks(-1);
    pw->pNodeBlocks = pNext;
  }
  while (pw->pChunks) {
    CHUNK* pNext = pw->pChunks->pNext;
    TreeUnmapBlock(pw->pChunks, pw->pChunks->cbMap);
    SearchCountBlocks(-1);
    pw->pChunks = pNext;
  }
  pw->pDents = nullptr;
}

}  // namespace pwalk
