// A details-view container filled with 1,000,000 records: allocation, filling,
// insertion and the first painting, each timed. Runs offscreen unless told otherwise.
//   cnr_bench [records [picture.png]]
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/pm/pm.h"
#include "platform/pm/testing.h"

namespace {

// Times a container's handling of many records. Field offsets into this struct tell the columns
// where to read, one allocation yields a linked chain of records, the chain is filled in place and
// then inserted in a single call. The core must stay the first member, because the container's
// record pointers are cast straight to this type and back.
struct FileRec {
  MINIRECORDCORE core;
  uint64_t cbFile;
  CDATE date;
  CTIME time;
  PSZ pszName;
  PSZ pszPath;
};

const DLGITEM items[] = {
    {WC_CONTAINER, nullptr, 10, 24, 23, 343, 125,
     WS_VISIBLE | WS_TABSTOP | CCS_SINGLESEL | CCS_READONLY | CCS_MINIRECORDCORE, nullptr, 0},
};
const DLGTEMPLATE dlg = {
    200,     "Bench", 3,     7, 392, 172, WS_VISIBLE | FS_BORDER, FCF_TITLEBAR | FCF_SYSMENU,
    nullptr, 0,       items, 1};

MRESULT EXPENTRY Proc(HWND h, ULONG m, MPARAM a, MPARAM b) {
  return WinDefDlgProc(h, m, a, b);
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

const DLGTEMPLATE* FindBenchDialog(ULONG id) {
  return id == 200 ? &dlg : nullptr;
}

int main(int argc, char** argv) {
  // The final 0 keeps a value already set in the environment, so a run on a real display stays
  // possible.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  PmSetTemplates(FindBenchDialog);
  ULONG n = argc > 1 ? ULONG(strtoul(argv[1], nullptr, 10)) : 1000000;
  HAB hab = WinInitialize(0);
  if (!hab) return 1;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  HWND hwnd = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, Proc, NULLHANDLE, 200, nullptr);
  HWND cnr = WinWindowFromID(hwnd, 10);
  PmTestProcessEvents(50);

  CNRINFO ci{};
  ci.cb = sizeof ci;
  ci.pszCnrTitle = const_cast<PSZ>("    KORVEL \nFile Search Results");
  ci.flWindowAttr = CV_DETAIL | CA_CONTAINERTITLE | CA_TITLESEPARATOR | CA_DETAILSVIEWTITLES;
  auto* f = static_cast<PFIELDINFO>(
      PVOIDFROMMR(WinSendMsg(cnr, CM_ALLOCDETAILFIELDINFO, MPFROMSHORT(5), MPVOID)));
  const struct {
    PCSZ title;
    ULONG fl;
    size_t off;
  } defs[] = {{"File Name", CFA_STRING, offsetof(FileRec, pszName)},
              {"Path", CFA_STRING, offsetof(FileRec, pszPath)},
              {"Size In Bytes", CFA_ULONG, offsetof(FileRec, cbFile)},
              {"Date Created", CFA_DATE, offsetof(FileRec, date)},
              {"Time Created", CFA_TIME, offsetof(FileRec, time)}};
  PFIELDINFO p = f;
  for (const auto& d : defs) {
    p->pTitleData = const_cast<PSZ>(d.title);
    p->flData = d.fl | CFA_SEPARATOR | CFA_HORZSEPARATOR;
    p->offStruct = ULONG(d.off);
    // Path becomes the last column left of the split bar; the three after it go to the right side.
    if (d.off == offsetof(FileRec, pszPath)) ci.pFieldInfoLast = p;
    p = p->pNextFieldInfo;
  }
  SWP swp;
  WinQueryWindowPos(cnr, &swp);
  // Multiplying before dividing keeps the integer result exact to the pixel: a width of 400 gives
  // 140.
  ci.xVertSplitbar = swp.cx * 35 / 100;
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&ci),
             MPFROMLONG(CMA_CNRTITLE | CMA_FLWINDOWATTR | CMA_PFIELDINFOLAST | CMA_XVERTSPLITBAR));
  // CMA_END is a position code carried in a pointer field, not an address; the 5 must match the
  // number allocated and the entries in defs.
  FIELDINFOINSERT fii{sizeof fii, reinterpret_cast<PFIELDINFO>(CMA_END), TRUE, 5};
  WinSendMsg(cnr, CM_INSERTDETAILFIELDINFO, MPFROMP(f), MPFROMP(&fii));

  // The strings live outside the container, as the program's table keeps them.
  std::vector<char> names(size_t(n) * 16);
  // Every record points at this one string, so path storage does not grow with the record count.
  static char path[] = "C:\\home\\user\\music\\";

  auto t0 = std::chrono::steady_clock::now();
  auto* first = static_cast<FileRec*>(PVOIDFROMMR(WinSendMsg(
      cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(FileRec) - sizeof(MINIRECORDCORE)), MPFROMLONG(n))));
  auto t1 = std::chrono::steady_clock::now();
  ULONG i = 0;
  // Follows the chain to its null end, while i numbers the records from 0 and picks each one's
  // name slot.
  for (FileRec* r = first; r; r = reinterpret_cast<FileRec*>(r->core.preccNextRecord), ++i) {
    char* nm = &names[size_t(i) * 16];
    // The name takes 12 characters and a terminator, within the 16-byte slot. The modulo holds the
    // number to seven digits, so record 10,000,000 is f0000000.txt again.
    snprintf(nm, 16, "f%07u.txt", i % 10000000u);
    r->pszName = nm;
    r->pszPath = path;
    r->cbFile = uint64_t(i) * 4096;
    // Days stop at 28, so each date exists in its month: i = 40 gives day 13, month 5, 1995.
    r->date = {UCHAR(1 + i % 28), UCHAR(1 + i % 12), USHORT(1990 + i % 35)};
    r->time = {UCHAR(i % 24), UCHAR(i % 60), UCHAR(i % 60), 0};
  }
  auto t2 = std::chrono::steady_clock::now();
  // A null parent puts the records at the top level, and n makes one message insert the whole
  // chain.
  RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_FIRST), nullptr, TRUE, CMA_BOTTOM,
                  n};
  ULONG shown = LONGFROMMR(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(first), MPFROMP(&ri)));
  auto t3 = std::chrono::steady_clock::now();
  PmTestPaintNow(hwnd);
  auto t4 = std::chrono::steady_clock::now();
  // Scrolling: the cursor moves to the last record, which the view brings into sight.
  PVOID last = PVOIDFROMMR(WinSendMsg(cnr, CM_QUERYRECORD, MPVOID, MPFROM2SHORT(CMA_LAST, 0)));
  WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(last),
             MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
  PmTestPaintNow(hwnd);
  auto t5 = std::chrono::steady_clock::now();

  printf("records      %u (container holds %u)\n", n, shown);
  printf("allocate     %8.1f ms\n", Ms(t0, t1));
  printf("fill fields  %8.1f ms\n", Ms(t1, t2));
  printf("insert       %8.1f ms\n", Ms(t2, t3));
  printf("first paint  %8.1f ms\n", Ms(t3, t4));
  // Ends at the first paint; the scroll is reported separately.
  printf("total        %8.1f ms\n", Ms(t0, t4));
  printf("scroll to end and paint %8.1f ms\n", Ms(t4, t5));
  // Grabbed after the last timestamp, so it costs no measured time and shows the view scrolled to
  // the end.
  if (argc > 2) PmTestGrab(hwnd, argv[2]);
  WinDestroyWindow(hwnd);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  // A container count other than n makes the run fail.
  return shown == n ? 0 : 1;
}
