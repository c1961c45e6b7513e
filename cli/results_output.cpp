#include "cli/results_output.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/count_line.h"
#include "engine/walk_parallel.h"
#include "platform/dos/dos.h"
#include "platform/dos/text.h"

namespace {

// Written in whole records only, so that a reader never gets a cut path (xargs -0
// would act on another name). Records go out in pieces that end at a record's end;
// into a pipe a piece is at most PIPE_BUF bytes, which the pipe takes whole or not
// at all, so an interrupt never cuts one. Where a write still stops in the middle
// of a record (a record longer than that, a socket), the record is completed
// before the interrupt is obeyed.
//
// An interrupt that comes between the last look at it and a write that then blocks
// on a full pipe would be missed: into a pipe, the wait for room lets the interrupt
// through only while waiting. The interrupt reaches the writing thread because the
// other threads of the output block it.
class Out {
 public:
  Out() {
    struct stat st;
    bool whole = false;
    if (fstat(STDOUT_FILENO, &st) == 0) {
      // A file takes what it is given; the null device drops it at once.
      whole = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ||
              (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
      pipe_ = S_ISFIFO(st.st_mode);
    }
    cbPiece_ = whole ? kLargePiece : PIPE_BUF;
  }
  // Writes text[0, cb), whose records end at the offsets in ends (the last one at cb).
  void Write(const char* text, size_t cb, const std::vector<size_t>& ends) {
    size_t done = 0;
    auto next = ends.begin();  // the first record end after done
    while (done < cb && !failed_ && !interrupted_) {
      size_t end = *next++;
      while (next != ends.end() && *next - done <= cbPiece_) end = *next++;
      WritePiece(text, ends, done, end);
    }
  }
  // 0 when everything was written, 130 when interrupted, 1 on a write error (errno
  // tells which).
  int Finish() const {
    errno = errno_;
    return interrupted_ || gInterrupted ? 130 : failed_ ? 1 : 0;
  }
  bool Stopped() const { return failed_ || interrupted_ || gInterrupted; }

 private:
  static constexpr size_t kLargePiece = 1u << 20;

  // Writes text[done, end) and advances done; on an interrupt it stops at the first
  // record end it reaches.
  void WritePiece(const char* text, const std::vector<size_t>& ends, size_t& done, size_t end) {
    while (done < end) {
      if (gInterrupted && !interrupted_) {
        interrupted_ = true;
        auto it = std::lower_bound(ends.begin(), ends.end(), done);
        if (done == 0 || *it == done) return;
        end = *it;
      }
      // Once interrupted, the record being written is completed as it comes.
      if (pipe_ && !interrupted_ && !WaitForRoom()) continue;
      ssize_t n = write(STDOUT_FILENO, text + done, end - done);
      if (n > 0) {
        done += (size_t)n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        errno_ = n < 0 ? errno : EIO;
        failed_ = true;
        return;
      }
    }
  }

  // Whether the pipe takes a piece now, else waits for room; false when a signal came
  // instead. Room for one is a free page of the pipe, so the write does not block.
  static bool WaitForRoom() {
    pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
    if (poll(&pfd, 1, 0) != 0) return true;  // room, or an error that the write reports
    sigset_t intr, old;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    pthread_sigmask(SIG_BLOCK, &intr, &old);
    int n = -1;
    errno = EINTR;
    if (!gInterrupted) {
      sigset_t waiting = old;
      sigdelset(&waiting, SIGINT);
      n = ppoll(&pfd, 1, nullptr, &waiting);
    }
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n > 0 || (n < 0 && err != EINTR);
  }

  bool failed_ = false;
  bool interrupted_ = false;
  bool pipe_ = false;
  int errno_ = 0;
  size_t cbPiece_;
};

// Growing text that is written into in place: Room gives space for n more bytes,
// Done marks how far it was filled.
class Text {
 public:
  char* Room(size_t n) {
    if (cap_ - size_ < n) Grow(n);
    return data_.get() + size_;
  }
  void Done(char* end) { size_ = (size_t)(end - data_.get()); }
  void Put(std::string_view s) {
    if (s.empty()) return;
    char* o = Room(s.size());
    memcpy(o, s.data(), s.size());
    size_ += s.size();
  }
  void Clear() { size_ = 0; }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  void Grow(size_t n) {
    size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (size_) memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, cap_ = 0;
};

// v in decimal, at least width characters, filled with pad on the left.
char* PutNumber(char* o, uint64_t v, int width, char pad) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int k = n; k < width; k++) *o++ = pad;
  while (n) *o++ = digits[--n];
  return o;
}

// "yyyy-mm-dd" sep "hh:mm:ss".
char* PutDateTime(char* o, const FileRecord& r, char sep) {
  o = PutNumber(o, r.cdateCreated.year, 4, '0');
  *o++ = '-';
  o = PutNumber(o, r.cdateCreated.month, 2, '0');
  *o++ = '-';
  o = PutNumber(o, r.cdateCreated.day, 2, '0');
  *o++ = sep;
  o = PutNumber(o, r.ctimeCreated.hours, 2, '0');
  *o++ = ':';
  o = PutNumber(o, r.ctimeCreated.minutes, 2, '0');
  *o++ = ':';
  return PutNumber(o, r.ctimeCreated.seconds, 2, '0');
}
const size_t kCbDateTime = 3 * 5 + 3 * 3 + 2;  // the widest the fields can be

// Formatted records, with the offsets in text where each one ends.
struct Chunk {
  Text text;
  std::vector<size_t> ends;
};

// Formats the records of a range of the result table into a chunk. Each thread has
// its own, with the mount points of the drives it has met.
class Formatter {
 public:
  Formatter(const SEARCHREQUEST& req, Format format, const CONTENTENTRY* pContent)
      : req_(req), format_(format), pContent_(pContent) {}

  // Results iFirst .. iLast (1 ..) into chunk, after head (a record of its own when
  // not empty).
  void Run(LONG iFirst, LONG iLast, std::string_view head, Chunk& chunk) {
    text_ = &chunk.text;
    ends_ = &chunk.ends;
    text_->Clear();
    ends_->clear();
    if (!head.empty()) {
      text_->Put(head);
      ends_->push_back(text_->size());
    }
    const FileRecord* table = req_.pResultTable;
    // The strings of records in name order lie all over the string store: asked for
    // early, they are in the cache when their turn comes.
    const LONG kAhead = 8;
    for (LONG i = iFirst; i <= std::min(iLast, iFirst + kAhead - 1); i++) Prefetch(table[i]);
    for (LONG i = iFirst; i <= iLast; i++) {
      if (i + kAhead <= iLast) Prefetch(table[i + kAhead]);
      if (pContent_) {
        PutContent(table, i);
        ends_->push_back(text_->size());
        continue;
      }
      switch (format_) {
        case Format::kNull:
          PutNull(table[i]);
          break;
        case Format::kTsv:
          PutTsv(table[i]);
          break;
        case Format::kHuman:
          // Groups of equal names stand apart; in matching mode the list is one block.
          PutHuman(table[i],
                   i == 1 || (req_.fDuplicates && CompareFileNames(&table[i - 1], &table[i]) != 0));
          break;
      }
      ends_->push_back(text_->size());
    }
  }

 private:
  static void Prefetch(const FileRecord& r) {
    __builtin_prefetch(r.szName);
    __builtin_prefetch(r.szPath);
  }

  // Native directory of a record's szPath (program form, canonical, ending in a
  // backslash) is the drive's mount point, asked once per drive, and the rest with
  // slashes.
  const std::string& Mount(const char* szPath) {
    ULONG drive = DosDriveOfPath(szPath);
    if (drive > 26) drive = 0;
    if (!known_[drive]) {
      std::string root = std::string(1, szPath[0]) + ":\\";
      if (!DosNativePath(root.c_str(), mounts_[drive]) &&
          !DosQueryDriveMount(drive, mounts_[drive]))
        mounts_[drive].clear();
      if (mounts_[drive] == "/") mounts_[drive].clear();
      known_[drive] = true;
    }
    return mounts_[drive];
  }

  // The native path of r's file; the room it needs is NativeSize.
  struct Parts {
    const std::string* mount;
    const char* rest;  // szPath after the drive's root
    size_t cbRest, cbName;
  };
  Parts Split(const FileRecord& r) {
    Parts p;
    p.mount = &Mount(r.szPath);
    size_t cbPath = strlen(r.szPath);
    p.rest = r.szPath + std::min<size_t>(cbPath, 3);
    p.cbRest = cbPath - (size_t)(p.rest - r.szPath);
    p.cbName = strlen(r.szName);
    return p;
  }
  static size_t NativeSize(const Parts& p) { return p.mount->size() + 1 + p.cbRest + p.cbName; }
  static char* PutNative(char* o, const Parts& p, const char* szName) {
    memcpy(o, p.mount->data(), p.mount->size());
    o += p.mount->size();
    *o++ = '/';
    for (size_t k = 0; k < p.cbRest; k++) o[k] = p.rest[k] == '\\' ? '/' : p.rest[k];
    o += p.cbRest;
    memcpy(o, szName, p.cbName);
    return o + p.cbName;
  }

  void PutNull(const FileRecord& r) {
    Parts p = Split(r);
    char* o = PutNative(text_->Room(NativeSize(p) + 1), p, r.szName);
    *o++ = '\0';
    text_->Done(o);
  }

  // The native path in native_.
  void MakeNative(const FileRecord& r) {
    Parts p = Split(r);
    native_.resize(NativeSize(p));
    PutNative(native_.data(), p, r.szName);
  }

  // Text in its shown form (see platform/text_->h); plain printable ASCII is copied
  // here, anything else is left to the one rule.
  void PutShown(std::string_view s, unsigned flText) {
    bool table = (flText & TEXT_TABLE) != 0;
    size_t cbSlashes = 0;
    for (char c : s) {
      auto u = (unsigned char)c;
      if (u < 0x20 || u >= 0x7F) {
        shown_.clear();
        TextAppendShown(shown_, s, flText);
        text_->Put(shown_);
        return;
      }
      cbSlashes += c == '\\';
    }
    if (!table || cbSlashes == 0) {
      text_->Put(s);
      return;
    }
    char* o = text_->Room(s.size() + cbSlashes);
    for (char c : s) {
      *o++ = c;
      if (c == '\\') *o++ = '\\';
    }
    text_->Done(o);
  }

  void PutTsv(const FileRecord& r) {
    MakeNative(r);
    PutShown(r.szName, TEXT_TABLE);
    text_->Put("\t");
    PutShown(r.szPath, TEXT_TABLE);
    text_->Put("\t");
    PutShown(native_, TEXT_TABLE);
    char* o = text_->Room(1 + 20 + 1 + kCbDateTime + 1);
    *o++ = '\t';
    o = PutNumber(o, r.cbFile, 0, ' ');
    *o++ = '\t';
    o = PutDateTime(o, r, '\t');
    if (!pContent_) *o++ = '\n';
    text_->Done(o);
  }

  void PutHuman(const FileRecord& r, bool groupStarts) {
    MakeNative(r);
    char* o = text_->Room(1 + 20 + 2 + kCbDateTime + 2);
    if (groupStarts) *o++ = '\n';
    o = PutNumber(o, r.cbFile, 14, ' ');
    *o++ = ' ';
    *o++ = ' ';
    o = PutDateTime(o, r, ' ');
    *o++ = ' ';
    *o++ = ' ';
    text_->Done(o);
    PutShown(native_, 0);
    if (!pContent_) text_->Put("\n");
  }

  // ---- with content classes (--content) ----------------------------------------------
  void PutContent(const FileRecord* table, LONG i) {
    switch (format_) {
      case Format::kNull:
        PutNull(table[i]);
        PutContentNull(i);
        break;
      case Format::kTsv:
        PutTsv(table[i]);
        PutContentTsv(i);
        break;
      case Format::kHuman:
        PutContentHuman(table, i);
        break;
    }
  }

  // Human: each class under a line of its own, the rows not compared last with why.
  void PutContentHuman(const FileRecord* table, LONG i) {
    const CONTENTENTRY& e = pContent_[i];
    if (e.fsFlags & CONTENTF_CLASS_START) {
      if (e.fsFlags & CONTENTF_GROUP_START) text_->Put("\n");
      if (e.iClass) {
        char line[64];
        snprintf(line, sizeof line, "  content %lu: %s\n", (unsigned long)e.iClass,
                 (e.fsFlags & CONTENTF_IDENTICAL) ? "identical"
                 : NextInClass(i)                 ? "one file"
                                                  : "unique");
        text_->Put(line);
      } else if ((e.fsFlags & CONTENTF_GROUP_START) || pContent_[i - 1].iClass) {
        text_->Put("  not compared\n");
      }
    }
    PutHuman(table[i], false);
    if (e.bState != CONTENT_COMPARED) {
      text_->Put("  (");
      text_->Put(Reason(e));
      text_->Put(")");
    } else if (e.fsFlags & CONTENTF_LINK) {
      LONG k = i - 1;  // the file's first name is above it, in its class
      while (k > 1 && pContent_[k].iFile != e.iFile) k--;
      MakeNative(table[k]);
      text_->Put("  (same file as ");
      PutShown(native_, 0);
      text_->Put(")");
    }
    text_->Put("\n");
  }

  // TSV: group, class (0: not compared), file (rows of one file share it) and content.
  void PutContentTsv(LONG i) {
    const CONTENTENTRY& e = pContent_[i];
    char* o = text_->Room(3 * 21);
    for (ULONG v : {e.iGroup, e.iClass, e.iFile}) {
      *o++ = '\t';
      o = PutNumber(o, v, 0, ' ');
    }
    *o++ = '\t';
    text_->Done(o);
    if (e.bState != CONTENT_COMPARED)
      text_->Put(Reason(e));
    else
      text_->Put((e.fsFlags & CONTENTF_IDENTICAL) ? "identical" : "unique");
    text_->Put("\n");
  }

  // NUL: an empty record after the last path of each class; a row not compared is a
  // class of its own.
  void PutContentNull(LONG i) {
    if (i + 1 >= cResults || (pContent_[i + 1].fsFlags & CONTENTF_CLASS_START))
      text_->Put(std::string_view("", 1));
  }

  bool NextInClass(LONG i) const {
    return i + 1 < cResults && !(pContent_[i + 1].fsFlags & CONTENTF_CLASS_START);
  }

  static std::string Reason(const CONTENTENTRY& e) {
    switch (e.bState) {
      case CONTENT_UNREADABLE:
        return std::string("unreadable: ") + strerror(e.bErr);
      case CONTENT_CHANGED:
        return "changed";
      default:
        return "not a regular file";
    }
  }

  const SEARCHREQUEST& req_;
  Format format_;
  const CONTENTENTRY* pContent_;
  Text* text_ = nullptr;
  std::vector<size_t>* ends_ = nullptr;
  std::string native_, shown_;
  std::string mounts_[27];
  bool known_[27] = {};
};

// The results are formatted in chunks of this many records on several threads into a
// ring of slots, twice as many as threads, and written in order by the calling
// thread, which formats too while the next chunk is not ready. A thread waits only
// for its own slot, so one slow thread does not hold up the others. The calling
// thread alone writes because an interrupt is delivered to it: a write blocked on a
// pipe that nobody reads is broken off by it.
const LONG kChunkRecords = 2048;

struct alignas(64) Slot {
  std::atomic<uint32_t> freeFor{0};  // the chunk that may be formatted into it next
  std::atomic<uint32_t> ready{0};    // one more than the chunk it holds
  bool formatted = false;            // false: skipped (stopped), nothing to write
  Chunk chunk;
};

class Printer {
 public:
  Printer(const SEARCHREQUEST& req, Format format, const CONTENTENTRY* pContent, LONG count,
          std::string_view head, uint32_t cChunks, ULONG cThreads)
      : req_(req),
        format_(format),
        pContent_(pContent),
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
    std::unique_ptr<Formatter> f;
    try {
      f = std::make_unique<Formatter>(req_, format_, pContent_);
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
  // of its own while the next is not ready. Returns as Out::Finish does.
  int Write() {
    Formatter f(req_, format_, pContent_);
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
        Fill(f, mine, m);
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
  void Fill(Formatter& f, uint32_t k, Slot& s) {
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

  const SEARCHREQUEST& req_;
  Format format_;
  const CONTENTENTRY* pContent_;
  LONG count_;
  std::string_view head_;
  uint32_t cChunks_, cSlots_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<uint32_t> nextChunk_{0};
  std::atomic<bool> stop_{false}, noMemory_{false};
  Out out_;  // used by the calling thread only
};

}  // namespace

int PrintResults(const SEARCHREQUEST& req, Format format, const CONTENTENTRY* pContent) {
  LONG count = cResults - 1;
  char head[128] = "";
  if (format == Format::kHuman) {
    FormatCountLine(head, sizeof head - 1, req.fDuplicates != 0, count);
    strcat(head, "\n");
  } else if (format == Format::kTsv) {
    strcpy(head, pContent ? "name\tpath\tnative\tsize\tdate\ttime\tgroup\tclass\tfile\tcontent\n"
                          : "name\tpath\tnative\tsize\tdate\ttime\n");
  }
  auto cChunks = (uint32_t)std::max<LONG>(1, (count + kChunkRecords - 1) / kChunkRecords);
  ULONG cThreads = std::min<ULONG>(SearchThreadCount(), cChunks);
  Printer printer(req, format, pContent, count, head, cChunks, cThreads);
  std::vector<std::thread> helpers;
  // The helpers start with the interrupt blocked, so that it goes to this thread.
  sigset_t intr, old;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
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
