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

#include "cli/content_run.h"
#include "cli/find_options.h"
#include "cli/results_output.h"
#include "engine/search.h"
#include "engine/search_progress.h"
#include "platform/dos/dos.h"
#include "platform/dos/queue.h"
#include "platform/dos/text.h"

volatile sig_atomic_t gInterrupted = 0;

namespace {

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
      fprintf(stderr, "korvel-find: %.*s\n", (int)SearchTextTrimmed(szErrAllocMemory).size(),
              szErrAllocMemory);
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
      case UM_SEARCHDONE: {
        DosWaitThread(tid);
        progress.Clear();
        CONTENTENTRY* pContent = nullptr;
        rc = opt.content ? CompareContent(req, isatty(STDERR_FILENO) != 0, &pContent) : 0;
        if (rc == 0) try {
            rc = PrintResults(req, opt.format, pContent);
            if (rc == 1)
              fprintf(stderr, "korvel-find: cannot write the results: %s\n", strerror(errno));
          } catch (const std::bad_alloc&) {
            fprintf(stderr, "korvel-find: %.*s\n", (int)SearchTextTrimmed(szErrAllocMemory).size(),
                    szErrAllocMemory);
            rc = 1;
          }
        delete[] pContent;
        FreeResultTable(&req);
        break;
      }
      default:
        break;
    }
  }
  MqDestroyHandle(hwnd);
  MqDestroy(hmq);
  return rc;
}
