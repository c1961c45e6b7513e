#include "cli/chunk_ring.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "cli/whole_records.h"

namespace {

// The results are formatted in chunks of this many records on several threads into a
// ring of slots, twice as many as threads, and written in order by the calling
// thread, which formats too while the next chunk is not ready. A thread waits only
// for its own slot, so one slow thread does not hold up the others. The calling
// thread alone writes because an interrupt is delivered to it: a write blocked on a
// pipe that nobody reads is broken off by it.

struct alignas(64) Slot {
  std::atomic<uint32_t> freeFor{0};  // the chunk that may be formatted into it next
  std::atomic<uint32_t> ready{0};    // one more than the chunk it holds
  bool formatted = false;            // false: skipped (stopped), nothing to write
  Chunk chunk;
};

class Printer {
 public:
  Printer(const MakeFormatter& make, LONG count, std::string_view head, uint32_t cChunks,
          ULONG cThreads)
      : make_(make),
        count_(count),
        head_(head),
        cChunks_(cChunks),
        cSlots_(2 * cThreads),
        slots_(new Slot[cSlots_]) {
    for (uint32_t s = 0; s < cSlots_; s++) slots_[s].freeFor.store(s, std::memory_order_relaxed);
  }

  // A helper's share: chunks in the order they are taken. A chunk once taken is made
  // ready, formatted or not, so that the writing goes on past it.
  void Help() {
    std::unique_ptr<ChunkFormatter> f;
    try {
      f = make_();
    } catch (const std::bad_alloc&) {
      noMemory_ = stop_ = true;
      return;
    }
    while (!stop_.load(std::memory_order_relaxed)) {
      uint32_t k = nextChunk_.fetch_add(1, std::memory_order_relaxed);
      if (k >= cChunks_) return;
      Slot& s = slots_[k % cSlots_];
      for (uint32_t seen; (seen = s.freeFor.load(std::memory_order_acquire)) != k;)
        s.freeFor.wait(seen, std::memory_order_acquire);
      Fill(*f, k, s);
      s.ready.store(k + 1, std::memory_order_release);
      s.ready.notify_all();
    }
  }

  // The calling thread's share: writes every chunk taken, in order, and formats one
  // of its own while the next is not ready. Returns as RecordWriter::Finish does.
  int Write() {
    std::unique_ptr<ChunkFormatter> f = make_();
    uint32_t end = cChunks_;  // the chunks taken, once the taking is stopped
    bool taking = true;
    const uint32_t kNone = UINT32_MAX;
    uint32_t mine = kNone;  // the chunk this thread took
    for (uint32_t j = 0;;) {
      // The interrupt flag is this thread's: the handler runs here.
      if (gInterrupted) stop_ = true;
      if (stop_ && taking) {
        end = std::min(end, nextChunk_.exchange(kNoMoreChunks));
        taking = false;
      }
      if (j >= end) break;
      Slot& s = slots_[j % cSlots_];
      uint32_t seen = s.ready.load(std::memory_order_acquire);
      if (seen == j + 1) {
        if (s.formatted && !stop_) {
          out_.Write(s.chunk.text.data(), s.chunk.text.size(), s.chunk.ends);
          if (out_.Stopped()) stop_ = true;
        }
        j++;
        s.freeFor.store(j - 1 + cSlots_, std::memory_order_release);
        s.freeFor.notify_all();
        continue;
      }
      if (mine == kNone && taking && !stop_) {
        uint32_t k = nextChunk_.fetch_add(1, std::memory_order_relaxed);
        if (k < cChunks_) mine = k;
      }
      // Its slot is free once the chunk before it in the ring is out.
      if (mine != kNone && slots_[mine % cSlots_].freeFor.load(std::memory_order_acquire) == mine) {
        Slot& m = slots_[mine % cSlots_];
        Fill(*f, mine, m);
        m.ready.store(mine + 1, std::memory_order_release);
        mine = kNone;
        continue;
      }
      s.ready.wait(seen, std::memory_order_acquire);
    }
    if (noMemory_) throw std::bad_alloc();
    return out_.Finish();
  }

  void Stop() { stop_ = true; }

 private:
  static constexpr uint32_t kNoMoreChunks = 1u << 31;

  // Formats chunk k into its slot unless the output has stopped.
  void Fill(ChunkFormatter& f, uint32_t k, Slot& s) {
    s.formatted = false;
    if (stop_) return;
    try {
      LONG iFirst = (LONG)k * kChunkRecords + 1;
      f.Run(iFirst, std::min(count_, iFirst + kChunkRecords - 1),
            k == 0 ? head_ : std::string_view(), s.chunk);
      s.formatted = true;
    } catch (const std::bad_alloc&) {
      noMemory_ = stop_ = true;
    }
  }

  const MakeFormatter& make_;
  LONG count_;
  std::string_view head_;
  uint32_t cChunks_, cSlots_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<uint32_t> nextChunk_{0};
  std::atomic<bool> stop_{false}, noMemory_{false};
  RecordWriter out_;  // used by the calling thread only
};

}  // namespace

int PrintInChunks(LONG count, std::string_view head, ULONG cThreadsMost,
                  const MakeFormatter& make) {
  auto cChunks = (uint32_t)std::max<LONG>(1, (count + kChunkRecords - 1) / kChunkRecords);
  ULONG cThreads = std::min<ULONG>(cThreadsMost, cChunks);
  Printer printer(make, count, head, cChunks, cThreads);
  std::vector<std::thread> helpers;
  // The helpers start with the stop signals blocked, so that they go to this thread.
  sigset_t intr, old;
  sigemptyset(&intr);
  AddStopSignals(&intr);
  pthread_sigmask(SIG_BLOCK, &intr, &old);
  for (ULONG t = 1; t < cThreads; t++) {
    try {
      helpers.emplace_back([&printer] { printer.Help(); });
    } catch (...) {
      break;  // fewer threads do the same work
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  int rc = 0;
  try {
    rc = printer.Write();
  } catch (...) {
    printer.Stop();
    for (std::thread& th : helpers) th.join();
    throw;
  }
  for (std::thread& th : helpers) th.join();
  return rc;
}
