// korvel-find: the search engine from the command line. Fills a search request,
// runs the search thread, waits for its messages on a queue of its own and prints
// the result table.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/content_run.h"
#include "cli/find_options.h"
#include "cli/progress_line.h"
#include "cli/results_output.h"
#include "engine/search.h"
#include "platform/dos/dos.h"
#include "platform/dos/queue.h"
#include "platform/dos/text.h"

namespace {

// Static storage starts zeroed, so members that main leaves alone are 0 when the search thread
// receives the request.
SEARCHREQUEST gRequest;

// The folders the walk could not enter or read, said once the walk is over so that
// they do not cut through the progress line. Filled on the walk's threads, one call
// at a time.
struct Unreadable {
  std::vector<std::string> lines;
  bool fMissed = false;  // some could not even be kept for want of memory
};
Unreadable gUnreadable;

void NoteUnreadable(void* pv, const char* pszPath, int iErrno) {
  auto* pu = static_cast<Unreadable*>(pv);
  try {
    std::string native;
    if (!DosNativePath(pszPath, native)) native = pszPath;
    std::string line = "korvel-find: ";
    TextAppendShown(line, native, 0);
    line += ": ";
    // A START that another folder took the place of since it was checked.
    line += iErrno == ESTALE ? "replaced since it was checked, not searched" : strerror(iErrno);
    line += '\n';
    pu->lines.push_back(std::move(line));
  } catch (const std::bad_alloc&) {
    pu->fMissed = true;
  }
}

// Says the folders left out; true when there were any (the run's results are then
// partial: exit status 3).
bool SayUnreadable() {
  // In path order: the walk's threads meet them in any order.
  std::sort(gUnreadable.lines.begin(), gUnreadable.lines.end());
  for (const std::string& line : gUnreadable.lines) fputs(line.c_str(), stderr);
  if (gUnreadable.fMissed) fputs("korvel-find: more folders could not be read\n", stderr);
  return !gUnreadable.lines.empty() || gUnreadable.fMissed;
}

// The drives and path of the search: every listed drive from its root, or START.
// Returns 0, or the exit status of a failure it has reported.
int FillRequest(const Options& opt, SEARCHREQUEST& req) {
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
    // Each START as a start of the request, in the order given; the search walks each
    // folder once.
    static std::vector<Start> starts;
    static std::vector<SEARCHSTART> searchStarts;
    try {
      starts = ResolveStarts(opt);
      for (const Start& st : starts)
        searchStarts.push_back(SEARCHSTART{st.program.c_str(), st.fid});
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "korvel-find: %.*s\n", (int)SearchTextTrimmed(szErrAllocMemory).size(),
              szErrAllocMemory);
      return 1;
    }
    strcpy(req.szPath, ".");
    req.pStarts = searchStarts.data();
    req.cStarts = (ULONG)searchStarts.size();
  }
  req.fDuplicates = opt.matching ? 0 : 1;
  req.fReferenceWalk = opt.referenceWalk ? 1 : 0;
  req.fHidden = opt.hidden ? 1 : 0;
  req.flTypes = opt.types;
  req.ulMaxDepth = opt.maxDepth;
  static std::vector<const char*> excludes;
  for (const std::string& e : opt.excludes) excludes.push_back(e.c_str());
  req.apszExclude = excludes.data();
  req.cExclude = (ULONG)excludes.size();
  req.pfnUnreadable = NoteUnreadable;
  req.pvUnreadable = &gUnreadable;
  req.ulNameRule = opt.nameRule;
  req.fSizeRange = opt.sizeRange ? 1 : 0;
  req.ullMinSize = opt.minSize;
  req.ullMaxSize = opt.maxSize;
  // A list of paths needs no file's size or time: reading them is most of a run's cost
  // where most files are shown.
  req.fNoStatus = opt.format == Format::kNull && !opt.content ? 1 : 0;
  memcpy(req.szFileSpec, opt.spec.c_str(), opt.spec.size() + 1);
  return 0;
}

// The search ended: its results printed, split into content classes first when
// asked. Returns the exit status.
int Done(SEARCHREQUEST& req, const Options& opt, ProgressLine& progress) {
  CONTENTENTRY* pContent = nullptr;
  int rc = opt.content ? CompareContent(req, progress, &pContent) : 0;
  if (rc == 0) try {
      rc = PrintResults(req, opt, pContent);
      if (rc == 1) fprintf(stderr, "korvel-find: cannot write the results: %s\n", strerror(errno));
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "korvel-find: %.*s\n", (int)SearchTextTrimmed(szErrAllocMemory).size(),
              szErrAllocMemory);
      rc = 1;
    }
  delete[] pContent;
  FreeResultTable(&req);
  return rc;
}

// The search failed: its status text said. Returns the exit status.
int Failed(SEARCHREQUEST& req) {
  char status[CCHSTATUS];
  QuerySearchStatus(&req, status, sizeof status);
  std::string text = status;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  fprintf(stderr, "korvel-find: %s\n", text.c_str());
  return 1;
}

// Waits for the search thread's messages, showing the progress, until the search
// ends or is interrupted. Returns the exit status.
int WaitForSearch(HMQ hmq, TID tid, SEARCHREQUEST& req, const Options& opt,
                  ProgressLine& progress) {
  unsigned waits = 0;
  for (;;) {
    QMSG qmsg;
    if (int sig = gInterrupted) {
      DosKillThread(tid);
      FreeResultTable(&req);
      progress.Clear();
      return 128 + sig;
    }
    progress.CheckResize();
    // A short wait: a stop signal or a resize is seen within it.
    if (!MqGetTimeout(hmq, &qmsg, 20)) {
      if (++waits % 5 == 0) progress.Show();
      continue;
    }
    if (qmsg.msg == UM_STATUS) {
      progress.Show();
    } else if (qmsg.msg == UM_SEARCHFAILED || qmsg.msg == UM_SEARCHDONE) {
      DosWaitThread(tid);
      progress.Clear();
      bool fPartial = SayUnreadable();
      int rc = qmsg.msg == UM_SEARCHDONE ? Done(req, opt, progress) : Failed(req);
      return rc == 0 && fPartial ? 3 : rc;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseArgs(argc, argv);
  SEARCHREQUEST& req = gRequest;
  if (int rc = FillRequest(opt, req)) return rc;

  HMQ hmq = MqCreate();
  HWND hwnd = hmq ? MqCreateHandle(hmq) : NULLHANDLE;
  if (!hwnd) {
    fprintf(stderr, "korvel-find: cannot create a message queue\n");
    return 1;
  }
  req.hwndSearch = hwnd;

  // Ctrl-C, SIGTERM and the like stop the search, or the output after the record
  // being written.
  CatchStopSignals();
  ProgressLine progress(isatty(STDERR_FILENO) != 0);

  TID tid = 0;
  if (DosCreateThread(&tid, SearchThread, &req, 0, CB_SEARCH_STACK) != 0) {
    fprintf(stderr, "korvel-find: cannot start the search thread\n");
    return 1;
  }
  int rc = WaitForSearch(hmq, tid, req, opt, progress);
  if (gInterrupted) return rc;
  MqDestroyHandle(hwnd);
  MqDestroy(hmq);
  return rc;
}
