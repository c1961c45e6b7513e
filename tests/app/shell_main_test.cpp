// The main entry and the main window: placing of the frame in-process, and whole runs
// of KorvelMain in a child process (it takes the window system down when it ends).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/search_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/testing.h"
#include "platform/pm/testing.h"
#include "resources/container.h"
#include "shell/shell.h"
#include "tests/common/child.h"
#include "tests/common/drives.h"
#include "tests/common/temp_tree.h"

namespace fs = std::filesystem;

namespace {

const char kChildVar[] = "KORVEL_SHELL_CHILD";  // "<END|Close> <report file>"

MRESULT EXPENTRY PlainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(MainWindow, PositionFrameTakesItsRectangleAsClientSizes) {
  HAB hab = WinInitialize(0);  // the test program's own anchor block
  ASSERT_TRUE(WinRegisterClass(hab, "KORVEL-PLAIN", PlainWndProc, CS_SIZEREDRAW, 0));
  ULONG flCreate = FCF_TITLEBAR | FCF_BORDER | FCF_TASKLIST | FCF_ICON;
  HWND hwndClient = NULLHANDLE;
  HWND hwndFrame =
      WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, "KORVEL-PLAIN",
                         "KORVEL- Special Edition", WS_VISIBLE, NULLHANDLE, ICO_APP, &hwndClient);
  ASSERT_NE(hwndFrame, NULLHANDLE);
  PositionFrame(hwndFrame);
  PmTestProcessEvents(20);

  // Border widths and title bar height as the frame adds them to a client rectangle.
  RECTL rclEdges = {0, 0, 0, 0};
  WinCalcFrameRect(hwndFrame, &rclEdges, FALSE);
  LONG bx = -rclEdges.xLeft, by = -rclEdges.yBottom, t = rclEdges.yTop - by;

  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(hwndFrame, &swp));
  EXPECT_EQ(swp.x, 200 - bx);
  EXPECT_EQ(swp.y, 200 - by);
  EXPECT_EQ(swp.cx, 249 + bx);
  EXPECT_EQ(swp.cy, 182 + by + t);
  RECTL rclClient;
  ASSERT_TRUE(WinQueryWindowRect(hwndClient, &rclClient));
  EXPECT_EQ(rclClient.xRight - rclClient.xLeft, 249 - bx);
  EXPECT_EQ(rclClient.yTop - rclClient.yBottom, 182 - by);
  WinDestroyWindow(hwndFrame);
}

HWND hwndTitleClient;
fs::path pathGrabs;
void TitleDialogHook(HWND hwnd, ULONG idDlg) {
  if (idDlg != DLG_SEARCH) return;
  PmTestGrab(hwndTitleClient, (pathGrabs / "own.png").c_str());
  WinInvalidateRect(hwndTitleClient, nullptr, FALSE);
  PmTestProcessEvents(50);
  PmTestGrab(hwndTitleClient, (pathGrabs / "stretched.png").c_str());
  PmTestClick(WinWindowFromID(hwnd, IDC_END));
}

HWND CreateFrame(PCSZ pszClass, PHWND phwndClient) {
  ULONG flCreate = FCF_TITLEBAR | FCF_BORDER | FCF_TASKLIST | FCF_ICON;
  HWND hwndFrame =
      WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flCreate, pszClass, "KORVEL- Special Edition",
                         WS_VISIBLE, NULLHANDLE, ICO_APP, phwndClient);
  PositionFrame(hwndFrame);
  return hwndFrame;
}

TEST(MainWindow, TitleIsDrawnAtItsOwnSizeBeforeTheDialogAndStretchedLater) {
  korvel_test::TempTree grabs("title");
  pathGrabs = grabs.path();
  HAB hab = WinInitialize(0);
  ASSERT_TRUE(WinRegisterClass(hab, "KORVEL", ClientWndProc, CS_SIZEREDRAW, 0));
  ASSERT_TRUE(WinRegisterClass(hab, "KORVEL-PLAIN", PlainWndProc, CS_SIZEREDRAW, 0));

  // A client of the same size that draws nothing, for comparison.
  HWND hwndPlainClient = NULLHANDLE;
  HWND hwndPlain = CreateFrame("KORVEL-PLAIN", &hwndPlainClient);
  PmTestProcessEvents(20);
  PmTestGrab(hwndPlainClient, (pathGrabs / "plain.png").c_str());
  WinDestroyWindow(hwndPlain);

  // The client posts itself UM_OPENSEARCH; handling it opens the search dialog.
  PmTestSetDialogHook(TitleDialogHook);
  HWND hwndFrame = CreateFrame("KORVEL", &hwndTitleClient);
  PmTestProcessEvents(100);
  PmTestSetDialogHook(nullptr);
  EXPECT_TRUE(PmTestTakeQuit()) << "END of the search dialog posts WM_QUIT";
  WinDestroyWindow(hwndFrame);

  std::string strPlain = korvel_test::FileBytes(pathGrabs / "plain.png");
  std::string strOwn = korvel_test::FileBytes(pathGrabs / "own.png");
  std::string strStretched = korvel_test::FileBytes(pathGrabs / "stretched.png");
  ASSERT_FALSE(strOwn.empty()) << "the search dialog did not open";
  ASSERT_FALSE(strStretched.empty());
  EXPECT_TRUE(strOwn != strPlain) << "the picture was drawn before the dialog opened";
  EXPECT_TRUE(strStretched != strPlain);
  EXPECT_TRUE(strStretched != strOwn) << "a repaint stretches the picture over the client";
}

// ---- KorvelMain, run as a child process of this test binary ------------------------------

std::atomic<bool> fHeld{false};
void HoldSearch(ULONG) {
  fHeld = true;
  while (!DosStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string strEnd;                // how the child ends the search dialog
std::vector<std::string> aReport;  // what the child saw, one line each

void ChildDialogHook(HWND hwnd, ULONG idDlg) {
  aReport.push_back("dialog " + std::to_string(idDlg));
  if (idDlg != DLG_SEARCH) return;
  WinSetDlgItemText(hwnd, IDC_PATH, "C:\\");
  PmTestClick(WinWindowFromID(hwnd, IDC_START));
  for (int i = 0; i < 1000 && !fHeld; i++) PmTestProcessEvents(10);
  aReport.push_back(fHeld ? "searching" : "not searching");
  if (strEnd == "Close")
    WinSendMsg(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  else
    PmTestClick(WinWindowFromID(hwnd, IDC_END));
}

struct ChildRun {
  int status = -1;
  std::string report;
};

ChildRun RunChild(const std::string& strEndHow) {
  ChildRun run;
  korvel_test::TempTree dir("main");
  std::string strReport = dir / "report";
  std::string strVar = std::string(kChildVar) + "=" + strEndHow + " " + strReport;
  korvel_test::ChildRun child = korvel_test::RunSelf({korvel_test::SelfPath()}, {strVar});
  fputs(child.out.c_str(), stderr);  // the child's own complaints, as before
  run.status = child.status;
  run.report = korvel_test::FileBytes(strReport);
  return run;
}

TEST(MainWindow, EndingTheSearchDialogDuringASearchEndsTheProgramWithZero) {
  for (const char* pszHow : {"END", "Close"}) {
    SCOPED_TRACE(pszHow);
    ChildRun run = RunChild(pszHow);
    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // The search dialog opened once, a search ran, and no results dialog followed.
    EXPECT_EQ(run.report, "dialog 100\nsearching\n");
  }
}

}  // namespace

// The body of the child process that the KorvelMain tests start (app_tests' main runs
// it instead of the tests when KORVEL_SHELL_CHILD is set): a whole run of KorvelMain
// with a search held running, then the report of what it saw.
int ShellMainChild(const char* pszChild) {
  std::istringstream in(pszChild);
  std::string strReport;
  in >> strEnd >> strReport;
  fs::path root = fs::path(strReport).parent_path() / "c";
  fs::create_directories(root / "sub");
  std::ofstream(root / "sub" / "a.txt") << "a";
  korvel_test::UseFolderDrives({root.string()});
  pfnSearchEntryHook = HoldSearch;
  PmTestSetDialogHook(ChildDialogHook);

  int rc = KorvelMain(0, nullptr);

  std::ofstream out(strReport);
  for (const std::string& s : aReport) out << s << "\n";
  out.close();
  _exit(rc);  // the window system is gone; end here with KorvelMain's code
}
