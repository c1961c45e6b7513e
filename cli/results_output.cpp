#include "cli/results_output.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/count_line.h"
#include "engine/walk_parallel.h"
#include "platform/dos.h"
#include "platform/text.h"

namespace {

// Written in whole records only, so that a reader never gets a cut path (xargs -0
// would act on another name). Records go out in pieces that end at a record's end;
// into a pipe a piece is at most PIPE_BUF bytes, which the pipe takes whole or not
// at all, so an interrupt never cuts one. Where a write still stops in the middle
// of a record (a record longer than that, a socket), the record is completed
// before the interrupt is obeyed.
// Records formatted ahead of their turn to be written, with the offsets where each
// one ends.
struct Block {
  std::string text;
  std::vector<size_t> ends;
  void Put(std::string_view sv) { text.append(sv); }
  void Put(char c) { text.push_back(c); }
  void PutShown(std::string_view sv, unsigned flText) { TextAppendShown(text, sv, flText); }
  void EndRecord() { ends.push_back(text.size()); }
};

class Out {
 public:
  Out() {
    struct stat st;
    bool file = fstat(STDOUT_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    cbPiece_ = file ? kFlushAt : PIPE_BUF;
  }
  void Put(std::string_view s) { buf_.append(s); }
  void Put(char c) { buf_.push_back(c); }
  // Text in its shown form (see platform/text.h).
  void PutShown(std::string_view s, unsigned flText) { TextAppendShown(buf_, s, flText); }
  void EndRecord() {
    ends_.push_back(buf_.size());
    if (buf_.size() >= kFlushAt) Flush();
  }
  // Appends the records of a block (and empties it).
  void Take(Block& b) {
    size_t base = buf_.size();
    if (base == 0) {
      buf_.swap(b.text);
      ends_.swap(b.ends);
    } else {
      buf_.append(b.text);
      for (size_t end : b.ends) ends_.push_back(base + end);
    }
    b.text.clear();
    b.ends.clear();
    if (buf_.size() >= kFlushAt) Flush();
  }
  // 0 when everything was written, 130 when interrupted, 1 on a write error (errno
  // tells which).
  int Finish() {
    Flush();
    errno = errno_;
    return interrupted_ || gInterrupted ? 130 : failed_ ? 1 : 0;
  }
  bool Stopped() const { return failed_ || interrupted_ || gInterrupted; }

 private:
  static constexpr size_t kFlushAt = 1u << 20;

  void Flush() {
    if (ends_.empty() || ends_.back() != buf_.size()) ends_.push_back(buf_.size());
    size_t done = 0;
    auto next = ends_.begin();  // the first record end after done
    while (done < buf_.size() && !failed_ && !interrupted_) {
      size_t end = *next++;
      while (next != ends_.end() && *next - done <= cbPiece_) end = *next++;
      Write(done, end);
    }
    buf_.clear();
    ends_.clear();
  }

  // Writes buf_[done, end) and advances done; on an interrupt it stops at the first
  // record end it reaches.
  void Write(size_t& done, size_t end) {
    while (done < end) {
      if (gInterrupted && !interrupted_) {
        interrupted_ = true;
        auto it = std::lower_bound(ends_.begin(), ends_.end(), done);
        if (done == 0 || *it == done) return;
        end = *it;
      }
      ssize_t n = write(STDOUT_FILENO, buf_.data() + done, end - done);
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

  std::string buf_;
  std::vector<size_t> ends_;  // offsets in buf_ where a record ends
  bool failed_ = false;
  bool interrupted_ = false;
  int errno_ = 0;
  size_t cbPiece_;
};

// Native directory of a record's szPath (program form, canonical, ending in a
// backslash): the drive's mount point, asked once per drive, and the rest with
// slashes. Kept for the last directory, as records of one directory often follow
// each other.
class NativePaths {
 public:
  const std::string& Dir(const char* szPath) {
    if (szPath == last_) return native_;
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
    native_ = mounts_[drive];
    size_t base = native_.size();
    native_.push_back('/');
    native_.append(szPath + 3);
    std::replace(native_.begin() + (long)base, native_.end(), '\\', '/');
    last_ = szPath;
    return native_;
  }

 private:
  const char* last_ = nullptr;
  std::string native_;
  std::string mounts_[27];
  bool known_[27] = {};
};

void PutDateTime(Block& out, const FileRecord& r, char sep) {
  char text[64];
  int n = snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", r.cdateCreated.year,
                   r.cdateCreated.month, r.cdateCreated.day, sep, r.ctimeCreated.hours,
                   r.ctimeCreated.minutes, r.ctimeCreated.seconds);
  out.Put(std::string_view(text, (size_t)n));
}

// Formats result i (1 ..) of the table into out.
void FormatResult(const SEARCHREQUEST& req, Format format, LONG i, NativePaths& natives,
                  std::string& full, Block& out) {
  const FileRecord* table = req.pResultTable;
  const FileRecord& r = table[i];
  full = natives.Dir(r.szPath);
  full += r.szName;
  switch (format) {
    case Format::kNull:
      out.Put(full);
      out.Put('\0');
      break;
    case Format::kTsv: {
      out.PutShown(r.szName, TEXT_TABLE);
      out.Put('\t');
      out.PutShown(r.szPath, TEXT_TABLE);
      out.Put('\t');
      out.PutShown(full, TEXT_TABLE);
      out.Put('\t');
      char size[24];
      int n = snprintf(size, sizeof size, "%llu\t", (unsigned long long)r.cbFile);
      out.Put(std::string_view(size, (size_t)n));
      PutDateTime(out, r, '\t');
      out.Put('\n');
      break;
    }
    case Format::kHuman: {
      // Groups of equal names stand apart; in matching mode the list is one block.
      if (i == 1 || (req.fDuplicates && CompareFileNames(&table[i - 1], &r) != 0)) out.Put('\n');
      char size[32];
      snprintf(size, sizeof size, "%14llu  ", (unsigned long long)r.cbFile);
      out.Put(size);
      PutDateTime(out, r, ' ');
      out.Put("  ");
      out.PutShown(full, 0);
      out.Put('\n');
      break;
    }
  }
  out.EndRecord();
}

// The results are formatted in blocks on several threads and written in order, each
// block by the thread that formatted it once the one before is out.
const LONG kBlockRecords = 1024;

}  // namespace

int PrintResults(const SEARCHREQUEST& req, Format format) {
  Out out;
  LONG count = cResults - 1;
  if (format == Format::kHuman) {
    char line[96];
    FormatCountLine(line, sizeof line, req.fDuplicates != 0, count);
    out.Put(line);
    out.Put('\n');
    out.EndRecord();
  } else if (format == Format::kTsv) {
    out.Put("name\tpath\tnative\tsize\tdate\ttime\n");
    out.EndRecord();
  }
  LONG cBlocks = (count + kBlockRecords - 1) / kBlockRecords;
  ULONG cThreads =
      count < 4 * kBlockRecords ? 1 : std::min<ULONG>(SearchThreadCount(), (ULONG)cBlocks);
  std::mutex mtx;
  std::condition_variable cv;
  LONG nextToWrite = 0;
  std::atomic<LONG> nextToFormat{0};
  bool stop = false, noMemory = false;
  auto work = [&] {
    try {
      NativePaths natives;
      std::string full;
      Block block;
      for (;;) {
        LONG k = nextToFormat.fetch_add(1);
        if (k >= cBlocks) return;
        LONG iEnd = std::min(count, (k + 1) * kBlockRecords);
        for (LONG i = k * kBlockRecords + 1; i <= iEnd; i++)
          FormatResult(req, format, i, natives, full, block);
        std::unique_lock<std::mutex> lk(mtx);
        cv.wait(lk, [&] { return nextToWrite == k || stop; });
        if (stop) return;
        out.Take(block);
        if (out.Stopped()) stop = true;
        nextToWrite++;
        cv.notify_all();
      }
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lk(mtx);
      stop = noMemory = true;
      cv.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  for (ULONG t = 1; t < cThreads; t++) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads do the same work
    }
  }
  work();
  for (std::thread& th : helpers) th.join();
  if (noMemory) throw std::bad_alloc();
  return out.Finish();
}
