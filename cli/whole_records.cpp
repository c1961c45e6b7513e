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
#include "cli/whole_records.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

constexpr size_t kLargePiece = 1u << 20;

sigset_t gCaught;  // the stop signals caught; set before any thread starts

void OnStopSignal(int sig) {
  gInterrupted = sig;
}

}  // namespace

void CatchStopSignals() {
  // SIGPIPE is left out: the reader is gone, so no record can be cut for it.
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGTERM,   SIGALRM,   SIGUSR1, SIGUSR2,
                              SIGPOLL, SIGPROF, SIGVTALRM, SIGSTKFLT, SIGPWR};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) signals.push_back(sig);
  sigemptyset(&gCaught);
  for (int sig : signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) == 0) sigaddset(&gCaught, sig);
  }
}

void AddStopSignals(sigset_t* set) {
  for (int sig = 1; sig < NSIG; sig++)
    if (sigismember(&gCaught, sig) == 1) sigaddset(set, sig);
}

RecordWriter::RecordWriter() {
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

void RecordWriter::Write(const char* text, size_t cb, const std::vector<size_t>& ends) {
  size_t done = 0;
  auto next = ends.begin();  // the first record end after done
  while (done < cb && !failed_ && !interrupted_) {
    size_t end = *next++;
    while (next != ends.end() && *next - done <= cbPiece_) end = *next++;
    WritePiece(text, ends, done, end);
  }
}

int RecordWriter::Finish() const {
  errno = errno_;
  int sig = gInterrupted;
  return sig ? 128 + sig : failed_ ? 1 : 0;
}

// Writes text[done, end) and advances done; on an interrupt it stops at the first
// record end it reaches.
void RecordWriter::WritePiece(const char* text, const std::vector<size_t>& ends, size_t& done,
                              size_t end) {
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
bool RecordWriter::WaitForRoom() {
  pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
  if (poll(&pfd, 1, 0) != 0) return true;  // room, or an error that the write reports
  sigset_t stop, old;
  sigemptyset(&stop);
  AddStopSignals(&stop);
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  int n = -1;
  errno = EINTR;
  if (!gInterrupted) {
    sigset_t waiting = old;
    for (int sig = 1; sig < NSIG; sig++)
      if (sigismember(&stop, sig) == 1) sigdelset(&waiting, sig);
    n = ppoll(&pfd, 1, nullptr, &waiting);
  }
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n > 0 || (n < 0 && err != EINTR);
}
