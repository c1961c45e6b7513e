// korvel-find: the search engine from the command line. Fills a search request,
// runs the search thread, waits for its messages on a queue of its own and prints
// the result table.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/find_options.h"
#include "engine/count_line.h"
#include "engine/search.h"
#include "engine/search_internal.h"
#include "engine/walk_parallel.h"
#include "platform/dos.h"
#include "platform/queue.h"
#include "platform/text.h"

namespace {

volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

// Ctrl-C stops the search, or the output after the record being written; a second
// one ends the program at once. An interrupt that was ignored when the program
// started (a background job of a script) stays ignored.
void CatchInterrupt() {
  struct sigaction old;
  if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

// ---- output ------------------------------------------------------------------------
// Written in whole records only, so that a reader never gets a cut path (xargs -0
// would act on another name). Records go out in pieces that end at a record's end;
// into a pipe a piece is at most PIPE_BUF bytes, which the pipe takes whole or not
// at all, so an interrupt never cuts one. Where a write still stops in the middle
// of a record (a record longer than that, a socket), the record is completed
// before the interrupt is obeyed.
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

// Native directory of a record's szPath, computed once per stored directory.
class NativePaths {
 public:
  const std::string& Dir(const char* szPath) {
    auto it = cache_.find(szPath);
    if (it != cache_.end()) return it->second;
    std::string program = szPath;
    if (program.size() > 3 && program.back() == '\\') program.pop_back();
    std::string native;
    if (!DosNativePath(program.c_str(), native)) {
      if (!DosQueryDriveMount(DosDriveOfPath(szPath), native)) native.clear();
      for (size_t i = 3; i < program.size(); i++) {
        if (native.empty() || native.back() != '/') native.push_back('/');
        native.push_back(program[i] == '\\' ? '/' : program[i]);
      }
    }
    if (native.empty() || native.back() != '/') native.push_back('/');
    return cache_.emplace(szPath, std::move(native)).first->second;
  }

 private:
  std::unordered_map<const char*, std::string> cache_;
};

void PutDateTime(Out& out, const FileRecord& r, char sep) {
  char text[64];
  int n = snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", r.cdateCreated.year,
                   r.cdateCreated.month, r.cdateCreated.day, sep, r.ctimeCreated.hours,
                   r.ctimeCreated.minutes, r.ctimeCreated.seconds);
  out.Put(std::string_view(text, (size_t)n));
}

int PrintResults(const SEARCHREQUEST& req, Format format) {
  Out out;
  NativePaths natives;
  const FileRecord* table = req.pResultTable;
  LONG count = cResults - 1;
  std::string full;
  if (format == Format::kHuman) {
    char line[CCH_COUNT];
    FormatCountLine(line, sizeof line, req.fDuplicates != 0, count);
    out.Put(line);
    out.Put('\n');
    out.EndRecord();
  } else if (format == Format::kTsv) {
    out.Put("name\tpath\tnative\tsize\tdate\ttime\n");
    out.EndRecord();
  }
  for (LONG i = 1; i <= count && !out.Stopped(); i++) {
    const FileRecord& r = table[i];
    full = natives.Dir(r.szPath);
    full += r.szName;
    switch (format) {
      case Format::kNull:
        out.Put(full);
        out.Put('\0');
        out.EndRecord();
        break;
      case Format::kTsv: {
        out.PutShown(r.szName, TEXT_TABLE);
        out.Put('\t');
        out.PutShown(r.szPath, TEXT_TABLE);
        out.Put('\t');
        out.PutShown(full, TEXT_TABLE);
        out.Put('\t');
        out.Put(std::to_string(r.cbFile));
        out.Put('\t');
        PutDateTime(out, r, '\t');
        out.Put('\n');
        out.EndRecord();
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
        out.EndRecord();
        break;
      }
    }
  }
  return out.Finish();
}

// ---- progress ------------------------------------------------------------------------
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), t0_(std::chrono::steady_clock::now()) {}
  void Show() {
    if (!enabled_) return;
    ULONG files = 0, dirs = 0;
    QuerySearchProgress(&files, &dirs);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    fprintf(stderr, "\r\033[K%lu files found, %lu directories walked, %.1f s", (unsigned long)files,
            (unsigned long)dirs, secs);
    shown_ = true;
  }
  void Clear() {
    if (shown_) fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point t0_;
};

SEARCHREQUEST gRequest;

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseArgs(argc, argv);
  SEARCHREQUEST& req = gRequest;

  ULONG initialDrive = 0;
  DosQueryCurrentDisk(&initialDrive, nullptr);
  if (opt.all) {
    req.cDrives = 1;
    for (ULONG d = 3; d <= 26; d++)
      if (DosSetDefaultDisk(d) == 0) req.ausDrives[req.cDrives++] = (SHORT)d;
    DosSetDefaultDisk(initialDrive);
    if (req.cDrives > 1) DosSetDefaultDisk((ULONG)req.ausDrives[1]);
    strcpy(req.szPath, "\\");
    req.fAllDrives = 1;
  } else {
    try {
      std::string start = ResolveStart(opt);
      memcpy(req.szPath, start.c_str(), start.size() + 1);
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "korvel-find: Error Allocating Memory\n");
      return 1;
    }
  }
  req.fDuplicates = opt.matching ? 0 : 1;
  memcpy(req.szFileSpec, opt.spec.c_str(), opt.spec.size() + 1);

  HMQ hmq = MqCreate();
  HWND hwnd = hmq ? MqCreateHandle(hmq) : NULLHANDLE;
  if (!hwnd) {
    fprintf(stderr, "korvel-find: cannot create a message queue\n");
    return 1;
  }
  req.hwndSearch = hwnd;

  CatchInterrupt();

  TID tid = 0;
  if (DosCreateThread(&tid, SearchThread, &req, 0, CB_SEARCH_STACK) != 0) {
    fprintf(stderr, "korvel-find: cannot start the search thread\n");
    return 1;
  }

  Progress progress(isatty(STDERR_FILENO) != 0);
  int rc = -1;
  unsigned waits = 0;
  while (rc < 0) {
    QMSG qmsg;
    if (gInterrupted) {
      DosKillThread(tid);
      FreeResultTable(&req);
      progress.Clear();
      return 130;
    }
    // A short wait: Ctrl-C is seen within it.
    if (!MqGetTimeout(hmq, &qmsg, 20)) {
      if (++waits % 5 == 0) progress.Show();
      continue;
    }
    switch (qmsg.msg) {
      case UM_STATUS:
        progress.Show();
        break;
      case UM_SEARCHFAILED: {
        char status[CCHSTATUS];
        QuerySearchStatus(&req, status, sizeof status);
        std::string text = status;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        DosWaitThread(tid);
        progress.Clear();
        fprintf(stderr, "korvel-find: %s\n", text.c_str());
        rc = 1;
        break;
      }
      case UM_SEARCHDONE:
        DosWaitThread(tid);
        progress.Clear();
        try {
          rc = PrintResults(req, opt.format);
          if (rc == 1)
            fprintf(stderr, "korvel-find: cannot write the results: %s\n", strerror(errno));
        } catch (const std::bad_alloc&) {
          fprintf(stderr, "korvel-find: Error Allocating Memory\n");
          rc = 1;
        }
        FreeResultTable(&req);
        break;
      default:
        break;
    }
  }
  MqDestroyHandle(hwnd);
  MqDestroy(hmq);
  return rc;
}
