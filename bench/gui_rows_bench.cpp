// Memory of the desktop program per result row: a search of a tree through the engine,
// then the results dialog (offscreen) filled with its rows and painted, in both modes.
//
//   gui_rows_bench TREE
//
// Prints, per mode, the rows, the files walked and the resident memory the results
// take per row: the engine's result table with its strings, the dialog's container
// records, both together, and what is left once the dialog is closed and the table
// released; then the dialog's own times: from its start to filled (its records made
// and inserted, the columns sized), to painted, and its closing (the records freed).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/search.h"
#include "platform/pm/testing.h"
#include "resources/container.h"
#include "resources/templates.h"
#include "results/results.h"
#include "tests/common/drives.h"

namespace {

long ResidentBytes() {
  long cPages = 0, cResident = 0;
  if (FILE* pf = fopen("/proc/self/statm", "r")) {
    if (fscanf(pf, "%ld %ld", &cPages, &cResident) != 2) cResident = 0;
    fclose(pf);
  }
  return cResident * sysconf(_SC_PAGESIZE);
}

long lOpen = 0, lPainted = 0;
using Clock = std::chrono::steady_clock;
Clock::time_point tOpen, tPainted;

void Hook(HWND hwnd, ULONG idDlg) {
  if (idDlg != DLG_RESULTS) return;
  tOpen = Clock::now();
  lOpen = ResidentBytes();
  PmTestPaintNow(hwnd);
  tPainted = Clock::now();
  lPainted = ResidentBytes();
  WinDismissDlg(hwnd, RESULTS_END);
}

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: gui_rows_bench TREE\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ResRegister();
  HAB hab = WinInitialize(0);
  if (!hab) return 1;
  WinCreateMsgQueue(hab, 0);
  korvel_test::UseRootAndFolder(argv[1]);
  PmTestSetDialogHook(Hook);
  // The first round only warms up: it pays for what the window layer sets up once.
  for (int iRound : {0, 1, 2}) {
    int fDuplicates = iRound < 2;
    SEARCHREQUEST req;
    memset(&req, 0, sizeof(req));
    req.fDuplicates = (ULONG)fDuplicates;
    strcpy(req.szPath, "D:\\");
    strcpy(req.szFileSpec, "*.*");
    long lBefore = ResidentBytes();
    std::thread(SearchThread, &req).join();
    if (!req.pResultTable) {
      fprintf(stderr, "the search failed\n");
      return 1;
    }
    long lSearched = ResidentBytes();
    double cRows = (double)(cResults - 1);
    ULONG cWalked = cFiles;
    Clock::time_point tStart = Clock::now();
    WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ResultsDlgProc, NULLHANDLE, DLG_RESULTS, &req);
    Clock::time_point tClosed = Clock::now();
    FreeResultTable(&req);
    PmTestProcessEvents(0);
    long lAfter = ResidentBytes();
    if (iRound == 0) continue;
    printf(
        "%-9s %8.0f rows of %u files: engine %5.0f B/row, dialog %5.0f B/row (painted %5.0f), "
        "together %5.0f B/row; %+.1f MiB left after closing\n",
        fDuplicates ? "duplicate" : "matching", cRows, cWalked, (lSearched - lBefore) / cRows,
        (lOpen - lSearched) / cRows, (lPainted - lSearched) / cRows, (lPainted - lBefore) / cRows,
        (lAfter - lBefore) / 1048576.0);
    printf("%-9s dialog: filled %.1f ms, painted %.1f ms after that, closed %.1f ms\n",
           fDuplicates ? "duplicate" : "matching", Ms(tStart, tOpen), Ms(tOpen, tPainted),
           Ms(tPainted, tClosed));
  }
  return 0;
}
