// The search dialog driven through the window layer: real controls offscreen, real
// search threads over temporary directories installed as drives C:, D: and F:.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "drives/drives.h"
#include "engine/search_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/testing.h"
#include "platform/pm/testing.h"
#include "resources/container.h"
#include "shell/shell.h"
#include "tests/common/drives.h"
#include "tests/common/hooks.h"
#include "tests/common/keys.h"
#include "tests/common/temp_tree.h"

namespace fs = std::filesystem;

namespace {

using korvel_test::kKeyEscape;
using korvel_test::kKeyReturn;

// Run fills this and DialogHook empties it, so a body runs in the first search dialog that opens
// after Run sets it. Bodies often capture locals of a test by reference, which is why TearDown
// clears it along with the other two.
std::function<void(HWND)> fnSearchBody;  // what the test does inside the search dialog
// Unlike fnSearchBody this stays installed, so it runs for each results dialog until a test
// replaces it. It must end the dialog itself, or the modal loop goes on waiting.
std::function<void(HWND)> fnResults;     // inside the results dialog
std::function<void(HWND)> fnDriveInfo;   // inside the drive information dialog
// The search dialog's own id goes in first. A size of 2 therefore means one more dialog followed,
// and a list equal to {DLG_SEARCH} proves that none did.
std::vector<ULONG> aidDialogs;           // every modal loop that started, by template id

// Runs inside the modal loop of the dialog it is given. The id is recorded before a body is
// called, so a body already finds its own dialog in aidDialogs. A results dialog opened while a
// search body processes events comes through here again, nested in that body.
void DialogHook(HWND hwnd, ULONG idDlg) {
  aidDialogs.push_back(idDlg);
  if (idDlg == DLG_SEARCH && fnSearchBody) {
    auto fn = std::move(fnSearchBody);  // once per run; the body may open the dialog again
    // A moved-from std::function has an unspecified state, so it is emptied explicitly; otherwise
    // the test for a body above could succeed again for a nested dialog.
    fnSearchBody = nullptr;
    fn(hwnd);
  }
  if (idDlg == DLG_RESULTS && fnResults) fnResults(hwnd);
  if (idDlg == DLG_DRIVEINFO && fnDriveInfo) fnDriveInfo(hwnd);
}

struct MessageBoxCall {
  std::string text, title;
  ULONG id, style;
  std::string status;  // the status line of hwndStatusShown while the box is up
};
std::vector<MessageBoxCall> aBoxes;
HWND hwndStatusShown = NULLHANDLE;
ULONG MessageBoxHook(HWND, PCSZ pszText, PCSZ pszTitle, ULONG id, ULONG fl) {
  char szStatus[CCHMAXPATH] = "";
  if (hwndStatusShown) WinQueryDlgItemText(hwndStatusShown, IDC_STATUS, sizeof(szStatus), szStatus);
  aBoxes.push_back({pszText ? pszText : "", pszTitle ? pszTitle : "", id, fl, szStatus});
  return MBID_OK;
}

std::vector<std::pair<ULONG, ULONG>> aBeeps;
void BeepHook(ULONG ulFreq, ULONG ulMs) {
  aBeeps.push_back({ulFreq, ulMs});
}

// Holds the search thread at its first directory entry until it is stopped or
// released, so that a search is certainly still running when the test acts.
std::atomic<bool> fSearchHeld{false};
// Atomic like fSearchHeld: the test's thread sets it while the search thread polls it. Once it is
// true, later calls of HoldSearch pass straight through.
std::atomic<bool> fSearchReleased{false};
// The flag is set before waiting, so a test that sees it knows the search thread has arrived here.
// A test that wants to detect a second search must first set the flag back to false. The stop
// request is checked as well as the release, so CANCEL and END can free a held search that no test
// releases.
void HoldSearch(ULONG) {
  fSearchHeld = true;
  while (!DosStopRequested() && !fSearchReleased)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Told when the search thread that announced its end has ended: a thread-local's
// destructor runs once the thread's function has returned, after its last post.
std::promise<void>* pSearchEnded = nullptr;
struct EndNotice {
  std::promise<void>* p = nullptr;
  ~EndNotice() {
    if (p) p->set_value();
  }
};
void NoteSearchEnd(ULONG msg, PCSZ) {
  thread_local EndNotice notice;
  if (msg == UM_SEARCHDONE) notice.p = pSearchEnded;
}

std::string ItemText(HWND hwnd, ULONG id) {
  char sz[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, id, sizeof(sz), sz);
  return sz;
}

// The comparison reduces the answer to 0 or 1, which lets a test use inequality of two results as
// an exclusive or.
BOOL Checked(HWND hwnd, ULONG id) {
  return LONGFROMMR(WinSendDlgItemMsg(hwnd, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
}

HWND Item(HWND hwnd, ULONG id) {
  return WinWindowFromID(hwnd, id);
}

// The enabling of the controls that the dialog switches, as "+start -cancel ...".
std::string Enabling(HWND hwnd) {
  // The order here is the order in the text. Tests compare the whole string, so adding, removing
  // or moving an entry changes every expected value.
  static const struct {
    ULONG id;
    const char* psz;
  } aItems[] = {{IDC_START, "start"},    {IDC_CANCEL, "cancel"},  {IDC_ALLDRIVES, "all"},
                {IDC_DUPLICATES, "dup"}, {IDC_MATCHING, "match"}, {IDC_DRIVES, "drives"},
                {IDC_PATH, "path"}};
  std::string s;
  for (const auto& item : aItems) {
    if (!s.empty()) s += ' ';
    s += WinIsWindowEnabled(Item(hwnd, item.id)) ? '+' : '-';
    s += item.psz;
  }
  return s;
}

// Processing events on this thread is what delivers the search's messages, and a results dialog
// may open and close within one such call. The limit counts nominal 10 ms slices, not clock time:
// 2000 gives 200 rounds, however long their handlers take. The last check catches a condition that
// came true in the final slice.
bool WaitFor(const std::function<bool()>& fnDone, ULONG ms = 10000) {
  for (ULONG waited = 0; waited < ms; waited += 10) {
    if (fnDone()) return true;
    PmTestProcessEvents(10);
  }
  return fnDone();
}

// WinSendMsg returns only after the dialog procedure has handled the command, so messages already
// posted to the queue stay there. The cancel test depends on that.
void Command(HWND hwnd, ULONG id) {
  WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

// Indexed by drive number, with 1 for A:, so C: is 3. The slot of a drive that is not listed is
// null, so check the result before using it for such a number.
DriveRecord* RecordOf(ULONG ulDrive) {
  return (DriveRecord*)SearchRequest.apDriveRecords[ulDrive];
}

class SearchDialog : public ::testing::Test {
 protected:
  korvel_test::TempTree tree{"shell"};
  // Must stay below tree: members are initialised in the order of declaration, and this one reads
  // tree.
  fs::path root = tree.path();

  void SetUp() override {
    // Every drive holds one pair of equal names and one name of its own.
    for (const char* psz : {"c", "d", "f"}) {
      Touch(std::string(psz) + "/one/" + psz + "-pair.txt");
      // The pair differs in case and lies in two folders, so it counts as a duplicate only when
      // names are compared without regard to case. A duplicate search of one whole drive thus
      // gives 2 rows, and one of all three drives gives 6.
      Touch(std::string(psz) + "/two/" + psz + "-PAIR.txt");
      Touch(std::string(psz) + "/one/" + psz + "-single.txt");
    }
    // C: is current at its root unless a test installs the drives again. The resets below are
    // needed because these globals outlive the fixture object that GoogleTest makes for each test.
    InstallDrives(3, "");
    aidDialogs.clear();
    aBoxes.clear();
    aBeeps.clear();
    fSearchHeld = false;
    fSearchReleased = false;
    PmTestSetDialogHook(DialogHook);
    PmTestSetMessageBoxHook(MessageBoxHook);
    PmTestSetBeepHook(BeepHook);
    // By default a results dialog is ended with its END button.
    fnResults = [](HWND hwnd) { PmTestClick(Item(hwnd, IDC_RESULTSEND)); };
    fnDriveInfo = [](HWND hwnd) { WinDismissDlg(hwnd, 0); };
  }

  void TearDown() override {
    // The search thread goes first: it may still be waiting in HoldSearch or filling the result
    // table, and both the hook and the table are given up further down.
    DosKillThread(tidSearch);
    pfnSearchEntryHook = nullptr;
    flSearchFailAlloc = 0;
    fnSearchBody = nullptr;
    fnResults = nullptr;
    fnDriveInfo = nullptr;
    PmTestSetDialogHook(nullptr);
    PmTestSetMessageBoxHook(nullptr);
    PmTestSetBeepHook(nullptr);
    FreeResultTable(&SearchRequest);
    PmTestTakeQuit();
  }

  void Touch(const std::string& rel) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // search starts. Its content is its own relative path: "c/one/c-pair.txt" gives a file of 16
    // bytes.
    std::ofstream(p) << rel;
  }

  void InstallDrives(ULONG ulCurrent, const char* pszCurDir) {
    std::vector<DriveEntry> drives;
    for (auto [ulDrive, psz] : {std::pair<ULONG, const char*>{3, "c"}, {4, "d"}, {6, "f"}})
      drives.push_back(korvel_test::FolderDrive(ulDrive, (root / psz).string()));
    DosTestSetDriveTable(drives, ulCurrent, pszCurDir);
  }

  // Runs the search dialog with body as what the user does; the dialog is ended with
  // END afterwards unless the body ended it. Returns the dialog's result.
  ULONG Run(std::function<void(HWND)> body) {
    // Called from inside WinDlgBox, once the modal loop has started. A failed ASSERT in body
    // returns from body alone, so the END click below still closes the dialog and the test cannot
    // hang there.
    fnSearchBody = [body](HWND hwnd) {
      body(hwnd);
      if (WinIsWindowVisible(hwnd)) PmTestClick(Item(hwnd, IDC_END));
    };
    PmTestTakeQuit();  // a quit left by an earlier run would stop this one's loop
    return WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, SearchDlgProc, NULLHANDLE, DLG_SEARCH, nullptr);
  }

  // Starts a one-path search and waits until the dialog is idle again.
  static void SearchAndWait(HWND hwnd, const char* pszPath) {
    WinSetDlgItemText(hwnd, IDC_PATH, pszPath);
    PmTestClick(Item(hwnd, IDC_START));
    // WaitFor tests its condition before it handles any event, so this relies on the click having
    // disabled START already. Any results dialog opens and closes within the wait, through
    // fnResults.
    EXPECT_TRUE(WaitFor([hwnd] { return WinIsWindowEnabled(Item(hwnd, IDC_START)) != FALSE; }))
        << "the search did not end";
  }
};

// WM_QUIT was posted to the thread's own queue (the main loop ends on it).
bool QuitPosted() {
  // Asking also removes the message, so a second call without a new quit gives false.
  return PmTestTakeQuit() != FALSE;
}

TEST_F(SearchDialog, OpensAtTheCurrentDirectoryWithTheCurrentDriveSelected) {
  struct Case {
    ULONG ulCurrent;
    const char* pszCurDir;
    const char* pszPath;
  } aCases[] = {{3, "", "C:\\"}, {6, "one", "F:\\one"}, {4, "two", "D:\\two"}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszPath);
    InstallDrives(c.ulCurrent, c.pszCurDir);
    ULONG ulAfter = 0;
    ULONG ulResult = Run([&](HWND hwnd) {
      DosQueryCurrentDisk(&ulAfter, nullptr);
      EXPECT_EQ(ItemText(hwnd, IDC_PATH), c.pszPath);
      EXPECT_EQ(ItemText(hwnd, IDC_FILESPEC), "*.*");
      EXPECT_TRUE(Checked(hwnd, IDC_DUPLICATES));
      EXPECT_FALSE(Checked(hwnd, IDC_MATCHING));
      EXPECT_FALSE(Checked(hwnd, IDC_ALLDRIVES));
      EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives +path");
      EXPECT_EQ(SearchRequest.fAllDrives, 0u);
      EXPECT_EQ(SearchRequest.fDuplicates, 1u);

      // Slot 0 of ausDrives holds no listed drive, so the count is one more than the number of
      // drives: three drives give 4, and the valid indexes are 1 to 3.
      EXPECT_EQ(SearchRequest.cDrives, 4u);
      EXPECT_EQ(SearchRequest.ausDrives[1], 3);
      EXPECT_EQ(SearchRequest.ausDrives[2], 4);
      EXPECT_EQ(SearchRequest.ausDrives[3], 6);
      // Covers slot 0 and then A: to Z:, so a record stored under a wrong number, such as the list
      // position 1 instead of drive 3, is found too.
      for (ULONG d = 0; d <= 26; d++) {
        DriveRecord* pdr = RecordOf(d);
        if (d == 3 || d == 4 || d == 6) {
          ASSERT_NE(pdr, nullptr) << "drive " << d;
          EXPECT_EQ(pdr->ulDrive, d);
        } else {
          EXPECT_EQ(pdr, nullptr) << "drive " << d;
        }
      }
      HWND hwndCnr = Item(hwnd, IDC_DRIVES);
      PRECORDCORE precSel = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(
          hwndCnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED)));
      PRECORDCORE precCur = (PRECORDCORE)PVOIDFROMMR(WinSendMsg(
          hwndCnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_CURSORED)));
      // Compares addresses, not contents: the container must hold the very record that
      // apDriveRecords points to.
      EXPECT_EQ(precSel, &RecordOf(c.ulCurrent)->core);
      EXPECT_EQ(precCur, &RecordOf(c.ulCurrent)->core);
    });
    EXPECT_EQ(ulAfter, c.ulCurrent) << "the drive current before the opening is current again";
    EXPECT_EQ(ulResult, 105u);
    EXPECT_TRUE(QuitPosted());
  }
}

TEST_F(SearchDialog, CurrentDriveNotListedGetsNoEmphasis) {
  // A: is current, but only C: to Z: are listed: the dialog sets no emphasis, so the
  // container keeps its own (its first record, here D:).
  std::vector<DriveEntry> drives;
  for (auto [ulDrive, psz] : {std::pair<ULONG, const char*>{1, "c"}, {4, "d"}, {6, "f"}})
    drives.push_back(
        korvel_test::FolderDrive(ulDrive, (root / psz).string(), ulDrive == 1 ? "vfat" : "ext4"));
  DosTestSetDriveTable(drives, 1, "one");
  Run([](HWND hwnd) {
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "A:\\one");
    EXPECT_EQ(SearchRequest.cDrives, 3u);
    EXPECT_EQ(SearchRequest.ausDrives[1], 4);
    EXPECT_EQ(SearchRequest.ausDrives[2], 6);
    EXPECT_EQ(SearchRequest.apDriveRecords[1], nullptr);
    EXPECT_EQ(SearchRequest.apDriveRecords[3], nullptr);
    ASSERT_NE(RecordOf(4), nullptr);
    for (ULONG flEmphasis : {CRA_SELECTED, CRA_CURSORED}) {
      PRECORDCORE prec = (PRECORDCORE)PVOIDFROMMR(
          WinSendDlgItemMsg(hwnd, IDC_DRIVES, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST),
                            MPFROMSHORT(flEmphasis)));
      EXPECT_EQ(prec, &RecordOf(4)->core) << "emphasis " << flEmphasis;
    }
    ULONG ulCurrent = 0;
    DosQueryCurrentDisk(&ulCurrent, nullptr);
    EXPECT_EQ(ulCurrent, 1u);
  });
}

TEST_F(SearchDialog, ModeBoxesAlwaysHaveExactlyOneChecked) {
  Run([](HWND hwnd) {
    // Repeated ids matter: a click on the box that is already checked must neither clear both
    // boxes nor leave both set. The test does not say which box wins, only that fDuplicates
    // follows it.
    for (ULONG id : {IDC_DUPLICATES, IDC_DUPLICATES, IDC_MATCHING, IDC_MATCHING, IDC_MATCHING,
                     IDC_DUPLICATES}) {
      PmTestClick(Item(hwnd, id));
      BOOL fDup = Checked(hwnd, IDC_DUPLICATES), fMatch = Checked(hwnd, IDC_MATCHING);
      EXPECT_NE(fDup, fMatch) << "after a click on " << id;
      EXPECT_EQ(SearchRequest.fDuplicates, fDup ? 1u : 0u);
    }
  });
}

TEST_F(SearchDialog, AllHardDrivesSavesAndRestoresThePathButNotTheField) {
  Run([](HWND hwnd) {
    // The stored path and the field get different texts, so the test can tell them apart: the
    // second click must bring back "C:\before" and not what the field shows.
    snprintf(SearchRequest.szPath, sizeof(SearchRequest.szPath), "%s", "C:\\before");
    WinSetDlgItemText(hwnd, IDC_PATH, "C:\\shown");
    PmTestClick(Item(hwnd, IDC_ALLDRIVES));
    EXPECT_TRUE(Checked(hwnd, IDC_ALLDRIVES));
    EXPECT_EQ(SearchRequest.fAllDrives, 1u);
    EXPECT_STREQ(SearchRequest.szPath, "\\");
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "C:\\shown");
    EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match -drives -path");

    PmTestClick(Item(hwnd, IDC_ALLDRIVES));
    EXPECT_EQ(SearchRequest.fAllDrives, 0u);
    EXPECT_STREQ(SearchRequest.szPath, "C:\\before");
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "C:\\shown");
    EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives +path");
  });
}

TEST_F(SearchDialog, StartMakesTheDriveOfThePathCurrent) {
  struct Case {
    ULONG ulInitial;
    const char* pszPath;
    ULONG ulSearched;  // drive that the search must run on
  } aCases[] = {{3, "D:\\", 4}, {3, "d:\\", 4}, {3, "f:\\", 6}, {6, "\\", 6}, {4, "\\", 4}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszPath);
    // Installed afresh for each case, since the START of the case before changed the current
    // drive. A path of "\" names no drive, so the search must then stay on this one.
    InstallDrives(c.ulInitial, "");
    std::string strFirstPath;
    fnResults = [&](HWND hwndRes) {
      // Results start at index 1, so cResults is 1 when there are none. The path then stays empty
      // and the comparison at the end fails instead of reading past the rows.
      if (cResults > 1) strFirstPath = SearchRequest.pResultTable[1].szPath;
      PmTestClick(Item(hwndRes, IDC_RESULTSEND));
    };
    Run([&](HWND hwnd) {
      WinSetDlgItemText(hwnd, IDC_PATH, c.pszPath);
      PmTestClick(Item(hwnd, IDC_START));
      ULONG ulCurrent = 0;
      DosQueryCurrentDisk(&ulCurrent, nullptr);
      EXPECT_EQ(ulCurrent, c.ulSearched);
      EXPECT_STREQ(SearchRequest.szPath, c.pszPath);
      EXPECT_EQ(SearchRequest.hwndSearch, hwnd);
      EXPECT_TRUE(WaitFor([hwnd] { return WinIsWindowEnabled(Item(hwnd, IDC_START)) != FALSE; }));
    });
    // 64 is the character before 'A', so drive 4 gives 68, which is 'D'.
    std::string strDrive = std::string(1, (char)(64 + c.ulSearched)) + ":\\";
    EXPECT_EQ(strFirstPath.substr(0, 3), strDrive) << "results come from the searched drive";
  }
}

TEST_F(SearchDialog, OnePathSearchShowsResultsWhileHiddenThenReturnsFocused) {
  HWND hwndSearch = NULLHANDLE;
  bool fHiddenDuringResults = false;
  LONG cSeen = 0;
  fnResults = [&](HWND hwndRes) {
    fHiddenDuringResults = !WinIsWindowVisible(hwndSearch);
    cSeen = cResults - 1;
    PmTestClick(Item(hwndRes, IDC_RESULTSEND));
  };
  pfnSearchEntryHook = HoldSearch;
  Run([&](HWND hwnd) {
    hwndSearch = hwnd;
    WinSetDlgItemText(hwnd, IDC_PATH, "C:\\");
    PmTestClick(Item(hwnd, IDC_START));
    // During the search only the path, the drives and CANCEL stay usable.
    EXPECT_TRUE(WaitFor([] { return fSearchHeld.load(); }));
    EXPECT_EQ(Enabling(hwnd), "-start +cancel -all -dup -match +drives +path");
    fSearchReleased = true;
    // The count is set inside the nested results dialog, but WaitFor looks at it only after the
    // event call has returned. By then that dialog has closed, so the visibility check that
    // follows sees the search dialog after its return.
    EXPECT_TRUE(WaitFor([&] { return cSeen != 0; })) << "no results dialog";
    EXPECT_TRUE(WinIsWindowVisible(hwnd));
    // Window activation arrives through the event loop; give it a moment.
    auto fnFocusInDialog = [hwnd] {
      HWND hwndFocus = WinQueryFocus(HWND_DESKTOP);
      if (hwndFocus == hwnd) return true;
      for (ULONG id : {IDC_PATH, IDC_START, IDC_CANCEL, IDC_END, IDC_FILESPEC, IDC_ALLDRIVES,
                       IDC_DUPLICATES, IDC_MATCHING, IDC_DRIVES})
        if (hwndFocus == Item(hwnd, id)) return true;
      return false;
    };
    EXPECT_TRUE(WaitFor(fnFocusInDialog, 2000)) << "the search dialog has the focus again";
    EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives +path");
    EXPECT_EQ(ItemText(hwnd, IDC_STATUS), " ");
  });
  EXPECT_TRUE(fHiddenDuringResults);
  EXPECT_EQ(cSeen, 2) << "the pair of C:";
}

TEST_F(SearchDialog, EnterPressesStartAndEscapeIsIgnored) {
  ULONG ulResult = Run([](HWND hwnd) {
    PmTestKey(hwnd, kKeyEscape);
    PmTestProcessEvents(50);
    EXPECT_TRUE(WinIsWindowVisible(hwnd)) << "Escape must not close the dialog";
    EXPECT_TRUE(aidDialogs.size() == 1);

    WinSetDlgItemText(hwnd, IDC_PATH, "C:\\");
    PmTestKey(hwnd, kKeyReturn);
    EXPECT_TRUE(WaitFor([] { return aidDialogs.size() == 2; })) << "Enter did not start";
    EXPECT_EQ(aidDialogs.back(), (ULONG)DLG_RESULTS);
  });
  EXPECT_EQ(ulResult, 105u);
}

// Enter after what a user does with the mouse never ends the program: it presses START
// while START is enabled and nothing while it is not, wherever Qt would have moved the
// focus from the button that was disabled.
TEST_F(SearchDialog, EnterAfterMouseActionsNeverEndsTheProgram) {
  struct Case {
    const char* pszName;
    bool fHold;    // the search is held running
    bool fCancel;  // CANCEL clicked after START
    bool fStarts;  // Enter starts a new search
  } aCases[] = {{"START held", true, false, false},
                {"START, then END of its results", false, false, true},
                {"START, then CANCEL", true, true, true}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    aidDialogs.clear();
    pfnSearchEntryHook = c.fHold ? HoldSearch : nullptr;
    fSearchHeld = false;
    // Hides the global cResults within this loop: here it counts results dialogs opened, not rows.
    int cResults = 0;
    fnResults = [&](HWND hwnd) {
      cResults++;
      PmTestClick(Item(hwnd, IDC_RESULTSEND));
    };
    ULONG ulResult = Run([&](HWND hwnd) {
      WinSetDlgItemText(hwnd, IDC_PATH, "C:\\");
      PmTestClick(Item(hwnd, IDC_START));
      if (c.fHold)
        EXPECT_TRUE(WaitFor([] { return fSearchHeld.load(); }));
      else
        EXPECT_TRUE(
            WaitFor([&] { return cResults == 1 && WinIsWindowEnabled(Item(hwnd, IDC_START)); }));
      if (c.fCancel) PmTestClick(Item(hwnd, IDC_CANCEL));
      // Cleared before Enter, so that a true value seen afterwards comes from a newly started
      // search and not from the one held earlier.
      fSearchHeld = false;
      PmTestKey(hwnd, kKeyReturn);
      PmTestProcessEvents(100);
      EXPECT_TRUE(WinIsWindowVisible(hwnd)) << "Enter ended the search dialog";
      // Must be asked before the body returns, because Run then clicks END, which posts a quit of
      // its own.
      EXPECT_FALSE(QuitPosted()) << "Enter ended the program";
      if (!c.fStarts) {
        EXPECT_EQ(Enabling(hwnd), "-start +cancel -all -dup -match +drives +path");
      } else if (c.fHold) {
        EXPECT_TRUE(WaitFor([] { return fSearchHeld.load(); })) << "Enter did not start";
      } else {
        EXPECT_TRUE(WaitFor([&] { return cResults == 2; })) << "Enter did not start";
      }
    });
    EXPECT_EQ(ulResult, 105u);
  }
}

TEST_F(SearchDialog, CancelStopsTheSearchAndItsResultsNeverShow) {
  struct Case {
    const char* pszName;
    bool fHold;  // held running, or already finished when CANCEL is handled
  } aCases[] = {{"running", true}, {"finished", false}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    aidDialogs.clear();
    pfnSearchEntryHook = c.fHold ? HoldSearch : nullptr;
    fSearchHeld = false;
    std::promise<void> ended;
    pSearchEnded = &ended;
    korvel_test::HookGuard report(pfnSearchReportHook, NoteSearchEnd);
    Run([&](HWND hwnd) {
      WinSetDlgItemText(hwnd, IDC_PATH, "C:\\");
      ULONG cQueued = MqCount(MqQueryCurrent());
      Command(hwnd, IDC_START);  // as the button sends it, with no event handled meanwhile
      if (c.fHold) {
        EXPECT_TRUE(WaitFor([] { return fSearchHeld.load(); }));
      } else {
        // Three status lines and the end of the run, all still queued.
        ASSERT_EQ(ended.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
        ASSERT_GE(MqCount(MqQueryCurrent()), cQueued + 4);
      }
      Command(hwnd, IDC_CANCEL);
      EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives +path");
      // The run is stopped and its messages gone: whatever is left is handled now.
      PmTestProcessEvents(0);
      EXPECT_EQ(ItemText(hwnd, IDC_STATUS), "Search Canceled.. ");
      EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives +path");
    });
    EXPECT_EQ(aidDialogs, std::vector<ULONG>{DLG_SEARCH}) << "no results dialog after CANCEL";
  }
}

TEST_F(SearchDialog, CancelledAllDrivesSearchKeepsPathDisabledAndOpenRecordFillsIt) {
  pfnSearchEntryHook = HoldSearch;
  Run([](HWND hwnd) {
    PmTestClick(Item(hwnd, IDC_ALLDRIVES));
    PmTestClick(Item(hwnd, IDC_START));
    EXPECT_EQ(Enabling(hwnd), "-start +cancel -all -dup -match -drives -path");
    ULONG ulCurrent = 0;
    DosQueryCurrentDisk(&ulCurrent, nullptr);
    EXPECT_EQ(ulCurrent, 3u) << "the first listed drive is current for the start check";
    EXPECT_TRUE(WaitFor([] { return fSearchHeld.load(); }));
    PmTestClick(Item(hwnd, IDC_CANCEL));
    // CANCEL enables the drive list although "All Hard Drives" is still checked, while the path
    // stays disabled. A search that ends normally in this mode leaves both disabled.
    EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives -path");
    EXPECT_TRUE(Checked(hwnd, IDC_ALLDRIVES));

    // Opening a record fills the disabled path field and opens nothing.
    PmTestCnrEnter(Item(hwnd, IDC_DRIVES), &RecordOf(4)->core);
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "D:\\");
    PmTestCnrDoubleClick(Item(hwnd, IDC_DRIVES), &RecordOf(6)->core);
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "F:\\");
    PmTestCnrEnter(Item(hwnd, IDC_DRIVES), nullptr);
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "F:\\");
  });
  EXPECT_EQ(aidDialogs, std::vector<ULONG>{DLG_SEARCH});
}

TEST_F(SearchDialog, AllDrivesSearchWalksEveryListedDrive) {
  // Starts at -1 so that a results dialog with no rows, which gives 0, also ends the wait and
  // fails on the count instead of on the timeout.
  LONG cSeen = -1;
  fnResults = [&](HWND hwndRes) {
    cSeen = cResults - 1;
    PmTestClick(Item(hwndRes, IDC_RESULTSEND));
  };
  Run([&](HWND hwnd) {
    WinSetDlgItemText(hwnd, IDC_PATH, "C:\\one");  // not read in this mode
    PmTestClick(Item(hwnd, IDC_ALLDRIVES));
    PmTestClick(Item(hwnd, IDC_START));
    EXPECT_TRUE(WaitFor([&] { return cSeen >= 0; }));
    // The container keeps its state: disabled while "All Hard Drives" is checked.
    EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match -drives -path");
  });
  EXPECT_EQ(cSeen, 6) << "one pair on each of C:, D: and F:";
}

TEST_F(SearchDialog, DragOnADriveOpensItsInformation) {
  std::vector<std::string> aTitles;
  fnDriveInfo = [&](HWND hwndInfo) {
    aTitles.push_back(ItemText(hwndInfo, IDC_DRIVETITLE));
    PmTestClick(Item(hwndInfo, IDC_CLOSE));
  };
  Run([](HWND hwnd) {
    // F: and D: are dragged while C: is the current drive, so the titles show that the dragged
    // record decides which drive is described.
    PmTestCnrDrag(Item(hwnd, IDC_DRIVES), &RecordOf(6)->core);
    PmTestCnrDrag(Item(hwnd, IDC_DRIVES), nullptr);  // empty space: nothing
    PmTestCnrDrag(Item(hwnd, IDC_DRIVES), &RecordOf(4)->core);
    EXPECT_EQ(ItemText(hwnd, IDC_PATH), "C:\\") << "a drag does not touch the path";
  });
  EXPECT_EQ(aTitles, (std::vector<std::string>{"Drive F:", "Drive D:"}));
}

// Every failure, of the search thread or of a start folder that cannot be entered: a
// beep, the box titled "ERROR", the status line saying how the search ended (also while
// the box is up, never "Please Wait"), the mode boxes disabled until a search ends with
// results. A start folder that cannot be entered starts no search.
TEST_F(SearchDialog, FailedSearchBeepsShowsTheTextAndKeepsTheModeBoxesDisabled) {
  LONG cSeen = -1;
  fnResults = [&](HWND hwndRes) {
    cSeen = cResults - 1;
    PmTestClick(Item(hwndRes, IDC_RESULTSEND));
  };
  const std::string kAccess = "Error Accessing Drive ";
  struct Case {
    const char* pszPath;
    ULONG flFail;
    std::string box;  // the box's text; the status line shows its first line
    bool fThread;     // the search thread ran
  } aCases[] = {
      {"C:\\", SALLOC_FILETABLE, "Error Allocating Memory ", true},
      {"C:\\", SALLOC_SHRINK, "Error   Reallocating Memory ", true},
      {"C:\\", SALLOC_RESIZE, "Error Allocating Memory ", true},
      {"C:\\no\\such\\dir", 0, kAccess + "\nC:\\no\\such\\dir\nno such directory", false},
      {"c:/no/such", 0, kAccess + "\nc:/no/such\nno such directory", false},
      {"Q:\\stuff", 0, kAccess + "\nQ:\\stuff\nthere is no drive Q:", false},
      {"C:\\one\\c-pair.txt", 0, kAccess + "\nC:\\one\\c-pair.txt\nnot a directory", false},
      {"nowhere", 0, kAccess + "\nnowhere\nno such directory", false},
      // D: lost its folder after the dialog opened.
      {"D:\\", 0, kAccess + "\nD:\\\nno such directory", false},
  };
  Run([&](HWND hwnd) {
    hwndStatusShown = hwnd;
    fs::remove_all(root / "d");
    for (const Case& c : aCases) {
      SCOPED_TRACE(c.pszPath);
      aBoxes.clear();
      aBeeps.clear();
      TID tidBefore = tidSearch;
      flSearchFailAlloc = c.flFail;
      SearchAndWait(hwnd, c.pszPath);
      flSearchFailAlloc = 0;
      ASSERT_EQ(aBoxes.size(), 1u);
      EXPECT_EQ(aBoxes[0].text, c.box);
      EXPECT_EQ(aBoxes[0].title, "ERROR");
      EXPECT_EQ(aBoxes[0].id, 1u);
      EXPECT_EQ(aBoxes[0].style, MB_OK | MB_INFORMATION | MB_MOVEABLE);
      std::string first = c.box.substr(0, c.box.find('\n'));
      EXPECT_EQ(aBoxes[0].status, first) << "the status line while the box is up";
      EXPECT_EQ(ItemText(hwnd, IDC_STATUS), first);
      EXPECT_EQ(aBeeps, (std::vector<std::pair<ULONG, ULONG>>{{900, 50}}));
      EXPECT_EQ(Enabling(hwnd), "+start -cancel +all -dup -match +drives +path");
      EXPECT_EQ(tidSearch != tidBefore, c.fThread);
      ULONG ulDrive = 0;
      DosQueryCurrentDisk(&ulDrive, nullptr);
      char szDir[CCHMAXPATH];
      ULONG cb = sizeof(szDir);
      EXPECT_EQ(DosQueryCurrentDir(3, szDir, &cb), 0u);
      EXPECT_STREQ(szDir, "") << "a folder that was only checked is not made current";
    }
    // The next search that ends with results frees the mode boxes again.
    SearchAndWait(hwnd, "C:\\");
    EXPECT_EQ(cSeen, 2);
    EXPECT_EQ(Enabling(hwnd), "+start -cancel +all +dup +match +drives +path");
    hwndStatusShown = NULLHANDLE;
  });
  EXPECT_EQ(aidDialogs, (std::vector<ULONG>{DLG_SEARCH, DLG_RESULTS}));
}

TEST_F(SearchDialog, LongSpecificationIsCutToTheField) {
  pfnSearchEntryHook = HoldSearch;
  Run([](HWND hwnd) {
    const char* pszSpec = "abcdefghijklmnopqrstuvwxyz0123456789.txt";  // 40 characters
    ASSERT_EQ(strlen(pszSpec), 40u);
    WinSetDlgItemText(hwnd, IDC_FILESPEC, pszSpec);
    PmTestClick(Item(hwnd, IDC_START));
    // The 26 letters and "012" make the 29 characters that are kept; the rest, with the extension,
    // is dropped. The held search is ended by the END click in Run.
    EXPECT_EQ(std::string(SearchRequest.szFileSpec), std::string(pszSpec, 29));
  });
}

TEST_F(SearchDialog, EndAndCloseDuringASearchStopItAndQuit) {
  struct Case {
    const char* pszName;
    std::function<void(HWND)> fnEnd;
  } aCases[] = {
      {"END", [](HWND hwnd) { PmTestClick(Item(hwnd, IDC_END)); }},
      {"Close",
       [](HWND hwnd) {
         WinSendMsg(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
       }},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    aidDialogs.clear();
    pfnSearchEntryHook = HoldSearch;
    fSearchHeld = false;
    ULONG ulResult = Run([&](HWND hwnd) {
      WinSetDlgItemText(hwnd, IDC_PATH, "C:\\");
      PmTestClick(Item(hwnd, IDC_START));
      EXPECT_TRUE(WaitFor([] { return fSearchHeld.load(); }));
      c.fnEnd(hwnd);
    });
    EXPECT_EQ(ulResult, 105u);
    EXPECT_TRUE(QuitPosted());
    // ESRCH means there is no such thread to stop. It is asked right after the dialog has
    // returned, so ending the dialog must itself have finished the held search, before TearDown
    // could do it.
    EXPECT_EQ(DosKillThread(tidSearch), (APIRET)ESRCH) << "the search thread has ended";
    EXPECT_EQ(aidDialogs, std::vector<ULONG>{DLG_SEARCH});
  }
}

}  // namespace
