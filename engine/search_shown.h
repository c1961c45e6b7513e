// What the steps after the sort share: the marks of the file table's records and the
// pieces of a table that the threads take one after the other.
#pragma once
#include <algorithm>
#include <atomic>

#include "engine/search_internal.h"

// Marks of the file table's records, by index in the table.
enum : UCHAR { MARK_HIDDEN = 0, MARK_SHOWN = 1, MARK_DROPPED = 2 };

// Pieces of [0, c) for whichever thread asks next, so that a thread that the machine
// holds up delays no other.
class Pieces {
 public:
  explicit Pieces(ULONG c, ULONG cPiece = 8192) : c_(c), cPiece_(cPiece) {}
  bool Next(ULONG* piBegin, ULONG* piEnd) {
    uint64_t iBegin = (uint64_t)next_.fetch_add(1, std::memory_order_relaxed) * cPiece_;
    if (iBegin >= c_) return false;
    *piBegin = (ULONG)iBegin;
    *piEnd = (ULONG)std::min<uint64_t>(c_, iBegin + cPiece_);
    return true;
  }

 private:
  ULONG c_, cPiece_;
  std::atomic<ULONG> next_{0};
};

// Reads the status of every shown record (pbMark), directory by directory, on cThreads
// threads, or more for a large table (its reads may wait on the disk). A record whose
// status cannot be read, that became a directory or whose size pRun leaves out is
// marked dropped (*pfDropped then tells so); the failure text, or null.
PCSZ ReadShownStatus(const SEARCHRUN* pRun, FileRecord* pTable, ULONG c, UCHAR* pbMark,
                     ULONG cThreads, bool* pfDropped);
