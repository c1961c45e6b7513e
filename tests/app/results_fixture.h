// Shared setup of the results tests: a temporary folder as drive D:, searches run by
// the real engine, and scripted dialogs and message boxes.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/search.h"
#include "platform/dos/testing.h"
#include "platform/pm/testing.h"
#include "resources/container.h"
#include "results/results.h"
#include "tests/common/drives.h"
#include "tests/common/keys.h"
#include "tests/common/temp_tree.h"
#include "tests/engine/fake_recorder.h"

namespace results_test {

namespace fs = std::filesystem;

using korvel_test::kKeyEscape;
using korvel_test::kKeyReturn;

// A message box as BoxHook received it, with the texts copied into strings so that tests can
// compare them after the dialog has closed.
struct BOXCALL {
  HWND hwndOwner;
  std::string strText, strTitle;
  ULONG idWindow, flStyle;
};

// RunResults stores a lambda here that refers to its own parameters, so the script is good only
// until that call returns.
inline std::function<void(HWND, ULONG)> fnDialogScript;  // every modal dialog
inline std::vector<BOXCALL> vBoxes;                      // message boxes shown
inline std::vector<ULONG> vBoxAnswers;                   // answers, in order (then MBID_OK)

inline void DialogHook(HWND hwnd, ULONG idDlg) {
  if (fnDialogScript) fnDialogScript(hwnd, idDlg);
}
// Records the call first, then takes the front answer. With {MBID_YES, MBID_OK} the confirmation
// gets YES, a failure box after it gets OK, and further boxes get MBID_OK from the empty list.
inline ULONG BoxHook(HWND hwndOwner, PCSZ pszText, PCSZ pszTitle, ULONG idWindow, ULONG fl) {
  vBoxes.push_back({hwndOwner, pszText ? pszText : "", pszTitle ? pszTitle : "", idWindow, fl});
  if (vBoxAnswers.empty()) return MBID_OK;
  ULONG ul = vBoxAnswers.front();
  vBoxAnswers.erase(vBoxAnswers.begin());
  return ul;
}

inline std::string ItemText(HWND hwnd, ULONG id) {
  char sz[512] = {0};
  WinQueryDlgItemText(hwnd, id, sizeof(sz), sz);
  return sz;
}
inline bool Enabled(HWND hwnd, ULONG id) {
  return WinIsWindowEnabled(WinWindowFromID(hwnd, id));
}
// Row and column count from 0, while the result table starts at 1: row 0 shows pResultTable[1].
inline std::string Cell(HWND hwndCnr, ULONG row, ULONG col) {
  char sz[1024] = {0};
  PmTestCnrCellText(hwndCnr, row, col, sz, sizeof(sz));
  return sz;
}
// Gives null when no row is selected.
inline PRECORDCORE Selected(HWND hwndCnr) {
  return (PRECORDCORE)PVOIDFROMMR(WinSendMsg(hwndCnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                                             MPFROMSHORT(CRA_SELECTED)));
}
// Events are processed before it returns, so a caller can check the outcome at once; after
// IDC_DELETE the delete dialog's script has already run.
inline void Click(HWND hwndDlg, ULONG id) {
  PmTestClick(WinWindowFromID(hwndDlg, id));
  PmTestProcessEvents(0);
}

class ResultsTest : public ::testing::Test {
 protected:
  korvel_test::TempTree tree{"results"};
  // Initialised from tree, which therefore has to be declared first.
  fs::path dirTop = tree.path(), dirDrive, dirBin;
  SEARCHREQUEST req = {};
  std::string strSavedPath;

  void SetUp() override {
    dirDrive = dirTop / "drive";
    dirBin = dirTop / "bin";
    fs::create_directories(dirDrive);
    fs::create_directories(dirBin);
    korvel_test::UseRootAndFolder(dirDrive.string());
    const char* pszPath = getenv("PATH");
    // Copied before setenv, which may invalidate the pointer from getenv.
    strSavedPath = pszPath ? pszPath : "";
    // Programs are looked up in dirBin alone, so a test decides what exists there, for instance by
    // linking the fake recorder as "gedit".
    setenv("PATH", dirBin.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dirTop / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dirTop / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", (dirTop / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dirTop / "none").c_str(), 1);
    PmTestSetDialogHook(DialogHook);
    PmTestSetMessageBoxHook(BoxHook);
    vBoxes.clear();
    vBoxAnswers.clear();
  }

  void TearDown() override {
    PmTestSetDialogHook(nullptr);
    PmTestSetMessageBoxHook(nullptr);
    fnDialogScript = nullptr;
    // Covers tests that search but never open the dialog; after a dialog the table pointer is
    // already null.
    FreeResultTable(&req);
    setenv("PATH", strSavedPath.c_str(), 1);
    unsetenv("KORVEL_FAKE_LOG");
  }

  fs::path Write(const std::string& strRel, const std::string& strData = "x\n",
                 mode_t mode = 0644) {
    fs::path p = dirDrive / strRel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << strData;
    // Set explicitly because the umask limits the mode a new file gets.
    chmod(p.c_str(), mode);
    return p;
  }

  // Runs a search of all of D: through the engine, as the search dialog would.
  void Search(bool fDuplicates) {
    // Forgets any earlier table without freeing it, so a second Search in a test must follow a
    // RunResults, which releases the table.
    memset(&req, 0, sizeof(req));
    req.fDuplicates = fDuplicates ? 1 : 0;
    strcpy(req.szPath, "D:\\");
    strcpy(req.szFileSpec, "*.*");
    std::thread(SearchThread, &req).join();
    // A failure here leaves only Search; the calling test runs on.
    ASSERT_NE(req.pResultTable, nullptr);
  }

  // Runs the results dialog with script as its hook; returns its result.
  ULONG RunResults(std::function<void(HWND hwndDlg, HWND hwndCnr)> script,
                   std::function<void(HWND)> deleteScript = nullptr) {
    fnDialogScript = [&](HWND hwnd, ULONG idDlg) {
      if (idDlg == DLG_RESULTS) {
        script(hwnd, WinWindowFromID(hwnd, IDC_RESULTS));
        // Ends the modal loop, which would otherwise keep WinDlgBox from returning; the 999 then
        // shows up as the result.
        if (WinIsWindowVisible(hwnd)) WinDismissDlg(hwnd, 999);  // a script that forgot
      } else if (idDlg == DLG_DELETE && deleteScript) {
        deleteScript(hwnd);
      }
    };
    return WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ResultsDlgProc, NULLHANDLE, DLG_RESULTS, &req);
  }

  // Takes the table index, so row 0 is FullName(1). Call it only while the table exists: names
  // needed after the dialog must be saved earlier.
  std::string FullName(LONG i) const {
    return std::string(req.pResultTable[i].szPath) + req.pResultTable[i].szName;
  }
};

}  // namespace results_test
