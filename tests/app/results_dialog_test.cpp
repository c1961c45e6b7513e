// The results dialog and the delete confirmation over real search results.
#include <grp.h>
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <optional>

#include "engine/search_internal.h"
#include "tests/app/results_fixture.h"
#include "tests/common/unprivileged.h"

namespace results_test {
namespace {

const char* const kDuplicates = "There are [ %d ] Possible duplicates ";
const char* const kMatching = "There are [ %d ]  Matching Files ";

std::string CountText(const char* pszFormat, int n) {
  char sz[80];
  snprintf(sz, sizeof(sz), pszFormat, n);
  return sz;
}

// Count line, action buttons and rows after opening, for both modes around the
// size of the first insertion.
TEST_F(ResultsTest, OpensWithCountButtonsAndRowsInTableOrder) {
  struct Case {
    bool fDuplicates;
    int cFiles;  // files "f00".."fNN"; in duplicate mode each also in sub\ (2 rows each)
    int cRows;
  } aCases[] = {{false, 0, 0}, {false, 1, 1},  {false, 20, 20}, {false, 21, 21},
                {true, 0, 0},  {true, 10, 20}, {true, 1, 2}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(testing::Message() << "duplicates " << c.fDuplicates << ", rows " << c.cRows);
    for (const fs::directory_entry& e : fs::directory_iterator(dirDrive)) fs::remove_all(e.path());
    for (int i = 0; i < c.cFiles; i++) {
      char szName[16];
      snprintf(szName, sizeof(szName), "f%02d", i);
      Write(szName);
      if (c.fDuplicates) Write(std::string("sub/") + szName);
    }
    if (c.fDuplicates) Write("single");  // a name without a partner is no result
    Search(c.fDuplicates);
    ASSERT_EQ(cResults - 1, c.cRows);
    FileRecord* pTable = req.pResultTable;

    ULONG ulResult = RunResults([&](HWND hwnd, HWND hwndCnr) {
      EXPECT_EQ(ItemText(hwnd, IDC_COUNT),
                CountText(c.fDuplicates ? kDuplicates : kMatching, c.cRows));
      EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
      for (ULONG id : {IDC_VIEW, IDC_DELETE, IDC_EXECUTE})
        EXPECT_EQ(Enabled(hwnd, id), c.cRows > 0);
      EXPECT_TRUE(Enabled(hwnd, IDC_RESULTSEND));
      ASSERT_EQ(PmTestCnrRowCount(hwndCnr), (ULONG)c.cRows);
      for (int i = 0; i < c.cRows; i++) {
        EXPECT_EQ(Cell(hwndCnr, i, 0), pTable[i + 1].szName) << i;
        EXPECT_EQ(Cell(hwndCnr, i, 1), pTable[i + 1].szPath) << i;
        auto* prec = (ResultRecord*)PmTestCnrRecordAt(hwndCnr, i);
        ASSERT_NE(prec, nullptr);
        EXPECT_EQ(prec->pszName, pTable[i + 1].szName);  // borrowed, not copied
      }
      char szTitle[128];
      ASSERT_TRUE(PmTestCnrTitle(hwndCnr, szTitle, sizeof(szTitle)));
      EXPECT_STREQ(szTitle, "    KORVEL \nFile Search Results");
      Click(hwnd, IDC_RESULTSEND);
    });
    EXPECT_EQ(ulResult, (ULONG)RESULTS_END);
    EXPECT_EQ(req.pResultTable, nullptr);
    EXPECT_EQ(cSearchBlocks.load(), 0);
  }
}

// The columns: sizes past 4 GiB, the split after the path column, the date and time
// of the last write.
TEST_F(ResultsTest, ColumnsShowSizesDatesAndSplit) {
  fs::path p = Write("big.iso", "");
  ASSERT_EQ(truncate(p.c_str(), 5368709120LL), 0);  // sparse
  Search(false);
  RunResults([&](HWND hwnd, HWND hwndCnr) {
    std::string strSize = Cell(hwndCnr, 0, 2);
    std::string strDigits;
    for (char ch : strSize)
      if (ch >= '0' && ch <= '9') strDigits += ch;
    EXPECT_EQ(strDigits, "5368709120") << strSize;
    EXPECT_FALSE(Cell(hwndCnr, 0, 3).empty());
    EXPECT_FALSE(Cell(hwndCnr, 0, 4).empty());
    CNRINFO cnri = {};
    WinSendMsg(hwndCnr, CM_QUERYCNRINFO, MPFROMP(&cnri), MPFROMLONG(sizeof(cnri)));
    SWP swp;
    WinQueryWindowPos(hwndCnr, &swp);
    EXPECT_EQ(cnri.xVertSplitbar, swp.cx * 35 / 100);
    ASSERT_NE(cnri.pFieldInfoLast, nullptr);
    EXPECT_STREQ((const char*)cnri.pFieldInfoLast->pTitleData, "Path");
    Click(hwnd, IDC_RESULTSEND);
  });
}

// In the dialog's own size the names of 1 to 30 characters show whole, also beside a
// name of 255 bytes (cut, its heading and the path still in reach); Path is reached by
// scrolling the name pane or by moving the split bar, and End and Home never scroll
// sideways.
TEST_F(ResultsTest, NamesShowWholeAndPathIsInReach) {
  const std::string kBase = "Family_Holiday_2023_PHOTO_0001";
  ASSERT_EQ(kBase.size(), 30u);
  for (bool fLong : {false, true}) {
    SCOPED_TRACE(fLong ? "with a 255-byte name" : "names of 1 to 30 characters");
    for (const fs::directory_entry& e : fs::directory_iterator(dirDrive)) fs::remove_all(e.path());
    for (size_t n = 1; n <= kBase.size(); n++) Write("Pictures/2023/" + kBase.substr(0, n));
    std::string strLong = std::string(251, 'L') + ".jpg";
    if (fLong) Write("Pictures/2023/" + strLong);
    Search(false);
    RunResults([&](HWND hwnd, HWND hwndCnr) {
      PmTestProcessEvents(20);
      ULONG cRows = PmTestCnrRowCount(hwndCnr);
      ASSERT_EQ(cRows, kBase.size() + (fLong ? 1 : 0));
      PMTESTCOLUMN name, path;
      for (ULONG i = 0; i < cRows; i++) {
        ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 0, i, &name));
        EXPECT_EQ(name.fCellCut, Cell(hwndCnr, i, 0) == strLong) << Cell(hwndCnr, i, 0);
      }
      EXPECT_EQ(name.x, 0);
      EXPECT_TRUE(name.fHeadingShown);
      ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 1, 0, &path));
      EXPECT_LT(path.x, 2 * path.cxPane) << "one long name pushes Path within a page";
      // End and Home move the cursor, never the pane.
      for (int iKey : {korvel_test::kKeyEnd, korvel_test::kKeyHome}) {
        PmTestKey(hwndCnr, iKey);
        PmTestProcessEvents(5);
        ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 0, 0, &name));
        EXPECT_EQ(name.x, 0) << std::hex << iKey;
      }
      // Scrolled to its end, the pane shows Path with its heading, the names' heading
      // still in view for as long as a part of their column is.
      PmTestCnrScrollAcross(hwndCnr, 1, TRUE);
      ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 1, 0, &path));
      EXPECT_GE(path.x, 0);
      EXPECT_TRUE(path.fHeadingShown);
      EXPECT_FALSE(path.fCellCut);
      ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 0, 0, &name));
      if (name.x + name.cx > 60) {
        EXPECT_TRUE(name.fHeadingShown) << name.x << " " << name.cx;
      }
      PmTestCnrScrollAcross(hwndCnr, 1, FALSE);
      // The split bar moved to the right by the mouse: Path starts in view.
      ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 1, 0, &path));
      LONG cxPane = path.cxPane;
      PmTestCnrDragSplit(hwndCnr, 200);
      ASSERT_TRUE(PmTestCnrColumn(hwndCnr, 1, 0, &path));
      EXPECT_GT(path.cxPane, cxPane + 150);
      EXPECT_LT(path.x + 40, path.cxPane);
      EXPECT_TRUE(path.fHeadingShown);
      Click(hwnd, IDC_RESULTSEND);
    });
  }
}

// Escape and Close end the dialog with DID_CANCEL and release the table too, once.
TEST_F(ResultsTest, EveryWayOutReleasesTheTable) {
  for (int iWay = 0; iWay < 2; iWay++) {
    Write("a");
    Write("d/a");
    Search(true);
    ULONG ulResult = RunResults([&](HWND hwnd, HWND) {
      if (iWay == 0)
        PmTestKey(hwnd, kKeyEscape);
      else
        WinSendMsg(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      PmTestProcessEvents(0);
    });
    EXPECT_EQ(ulResult, (ULONG)DID_CANCEL) << iWay;
    EXPECT_EQ(req.pResultTable, nullptr) << iWay;
    EXPECT_EQ(cResults, 0) << iWay;
    EXPECT_EQ(cSearchBlocks.load(), 0) << iWay;
  }
}

// View, Delete and Execute with no row selected do nothing; the dialog stays.
TEST_F(ResultsTest, ActionsWithoutSelectionDoNothing) {
  Write("one.txt");
  fake::Record rec;
  Search(false);
  fs::create_symlink(fake::SelfPath(), dirBin / "gedit");
  std::string strLog = (dirTop / "log").string();
  bool fDeleteOpened = false;
  RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        PRECORDCORE prec = PmTestCnrRecordAt(hwndCnr, 0);
        WinSendMsg(hwndCnr, CM_SETRECORDEMPHASIS, MPFROMP(prec), MPFROM2SHORT(FALSE, CRA_SELECTED));
        setenv("KORVEL_FAKE_LOG", strLog.c_str(), 1);
        for (ULONG id : {IDC_VIEW, IDC_DELETE, IDC_EXECUTE}) Click(hwnd, id);
        unsetenv("KORVEL_FAKE_LOG");
        EXPECT_TRUE(WinIsWindowVisible(hwnd));
        EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 1u);
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        fDeleteOpened = true;
        Click(hwnd, IDC_DELETECANCEL);
      });
  EXPECT_FALSE(fDeleteOpened);
  EXPECT_TRUE(vBoxes.empty());
  EXPECT_TRUE(fs::exists(dirDrive / "one.txt"));
  EXPECT_FALSE(fake::StartedFor(strLog));
}

// The delete confirmation: its list, CANCEL (also Enter), NO, and YES on a file that
// goes: the row leaves, the count drops, the partners stay.
TEST_F(ResultsTest, DeleteCancelNoAndYes) {
  std::string strOdd = "two  blanks \xff\x01.txt";
  Write("dup.txt");
  Write("x/dup.txt");
  Write("y/dup.txt");
  Write(strOdd);
  Write("z/" + strOdd);
  Search(true);
  ASSERT_EQ(cResults - 1, 5);
  std::string strFirst = FullName(1);
  std::vector<std::string> vPartners;  // the table goes with the dialog
  for (LONG i = 2; i <= 5; i++) vPartners.push_back(FullName(i));
  std::string strFirstNative;
  ASSERT_TRUE(DosNativePath(strFirst.c_str(), strFirstNative));
  int iStep = 0;
  std::vector<ULONG> vDeleteResults;
  ULONG ulResult = RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        ASSERT_EQ(PmTestCnrRecordAt(hwndCnr, 0), Selected(hwndCnr));
        for (iStep = 0; iStep < 3; iStep++) Click(hwnd, IDC_DELETE);
        EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 5u);
        EXPECT_EQ(ItemText(hwnd, IDC_COUNT), CountText(kDuplicates, 5));
        EXPECT_TRUE(fs::exists(strFirstNative));

        iStep = 3;  // YES
        Click(hwnd, IDC_DELETE);
        EXPECT_FALSE(fs::exists(strFirstNative));
        EXPECT_EQ(ItemText(hwnd, IDC_COUNT), CountText(kDuplicates, 4));
        ASSERT_EQ(PmTestCnrRowCount(hwndCnr), 4u);
        for (ULONG i = 0; i < 4; i++) {
          std::string strRow = Cell(hwndCnr, i, 1) + Cell(hwndCnr, i, 0);
          char szShown[1024];
          PmDisplayText(FullName(i + 2).c_str(), szShown, sizeof(szShown));
          EXPECT_EQ(strRow, szShown);
        }
        for (ULONG id : {IDC_VIEW, IDC_DELETE, IDC_EXECUTE}) EXPECT_TRUE(Enabled(hwnd, id));
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        char szShown[1024], szListed[1024] = {0};
        PmDisplayText(strFirst.c_str(), szShown, sizeof(szShown));
        EXPECT_TRUE(
            PmTestListText(WinWindowFromID(hwnd, IDC_DELETELIST), 0, szListed, sizeof(szListed)));
        EXPECT_STREQ(szListed, szShown);
        switch (iStep) {
          case 0:
            Click(hwnd, IDC_DELETECANCEL);
            break;
          case 1:  // Enter presses the default button, CANCEL
            PmTestKey(hwnd, kKeyReturn);
            PmTestProcessEvents(0);
            break;
          case 2:  // NO: the dialog stays until CANCEL
            vBoxAnswers = {MBID_NO};
            Click(hwnd, IDC_DELETECONFIRM);
            EXPECT_TRUE(WinIsWindowVisible(hwnd));
            Click(hwnd, IDC_DELETECANCEL);
            break;
          case 3:
            vBoxAnswers = {MBID_YES};
            Click(hwnd, IDC_DELETECONFIRM);
            break;
        }
      });
  EXPECT_EQ(ulResult, (ULONG)RESULTS_END);
  ASSERT_EQ(vBoxes.size(), 2u);
  for (const BOXCALL& box : vBoxes) {
    EXPECT_EQ(box.strText, " THE LISTED FILE WILL BE DELETED IF YOU CHOOSE YES..");
    EXPECT_EQ(box.strTitle, "!!!!! WARNING  !!!!!");
    EXPECT_EQ(box.flStyle, 0x4024u);
    EXPECT_EQ(box.idWindow, 0u);
    EXPECT_NE(box.hwndOwner, HWND_DESKTOP);  // owned by the delete dialog
  }
  for (const std::string& strPartner : vPartners) {
    std::string strNative;
    ASSERT_TRUE(DosNativePath(strPartner.c_str(), strNative));
    EXPECT_TRUE(fs::exists(strNative)) << strNative;
  }
}

// YES on a file that this user may not delete: the failure box, the dialog stays,
// CANCEL, and the row and the file stay. Root is made an ordinary user for the
// deletion (the effective id only, so that it can come back).
TEST_F(ResultsTest, DeleteRefusedKeepsTheRow) {
  chmod(dirTop.c_str(), 0755);
  fs::path p = Write("locked/kept.dat");
  Write("kept.dat");
  chmod(p.parent_path().c_str(), 0755);
  bool fRoot = geteuid() == 0;
  if (!fRoot) chmod(p.parent_path().c_str(), 0555);
  Search(true);
  ASSERT_EQ(cResults - 1, 2);
  int iLocked = std::string(req.pResultTable[1].szPath).find("locked") != std::string::npos ? 0 : 1;
  RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, iLocked));
        Click(hwnd, IDC_DELETE);
        EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 2u);
        EXPECT_EQ(ItemText(hwnd, IDC_COUNT), CountText(kDuplicates, 2));
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        vBoxAnswers = {MBID_YES, MBID_OK};
        // Groups and group id too, so that no group of root's lets the deletion pass.
        {
          std::optional<korvel_test::ActAsNobody> asNobody;
          if (fRoot) {
            asNobody.emplace();
            ASSERT_TRUE(asNobody->ok());
          }
          Click(hwnd, IDC_DELETECONFIRM);
        }
        EXPECT_TRUE(WinIsWindowVisible(hwnd));
        Click(hwnd, IDC_DELETECANCEL);
      });
  EXPECT_TRUE(fs::exists(p));
  ASSERT_EQ(vBoxes.size(), 2u);
  EXPECT_EQ(vBoxes[1].strText,
            " THE LISTED FILE WAS NOT DELETED !\n POSSIBLE CAUSES...                \n"
            " 1. FILE IN USE BY ANOTHER PROCESS.\n 2. ACCESS DENIED.");
  EXPECT_EQ(vBoxes[1].strTitle, "FILE DELETION ERROR");
  EXPECT_EQ(vBoxes[1].flStyle, 0x4020u);
}

// Delete acts on the entry that the row names: a link goes as the link, its target
// stays; a directory that took a listed file's place is never deleted.
TEST_F(ResultsTest, DeleteActsOnTheNamedEntryOnly) {
  fs::path pTarget = Write("target/data.bin");
  fs::create_symlink(pTarget, dirDrive / "link.bin");
  Write("gone.txt");
  Search(false);
  fs::remove(dirDrive / "gone.txt");
  fs::create_directory(dirDrive / "gone.txt");
  RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        for (const char* psz : {"link.bin", "gone.txt"}) {
          bool fFound = false;
          for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr) && !fFound; i++)
            if ((fFound = Cell(hwndCnr, i, 0) == psz))
              PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, i));
          ASSERT_TRUE(fFound) << psz;
          Click(hwnd, IDC_DELETE);
        }
        EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 2u);  // data.bin and the directory's row
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        vBoxAnswers = {MBID_YES, MBID_OK};
        Click(hwnd, IDC_DELETECONFIRM);
        if (WinIsWindowVisible(hwnd)) Click(hwnd, IDC_DELETECANCEL);
      });
  EXPECT_FALSE(fs::is_symlink(dirDrive / "link.bin"));
  EXPECT_TRUE(fs::exists(pTarget));
  EXPECT_TRUE(fs::is_directory(dirDrive / "gone.txt"));
  ASSERT_EQ(vBoxes.size(), 3u);  // two confirmations, one failure
  EXPECT_EQ(vBoxes[2].strTitle, "FILE DELETION ERROR");
}

// Every entry below dir (links as links, files with their bytes), for "nothing
// changed" checks.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    if (it->is_symlink())
      m[p.string()] = "link:" + fs::read_symlink(p).string();
    else if (it->is_directory())
      m[p.string()] = "dir";
    else
      m[p.string()] = "file:" + korvel_test::FileBytes(p.string());
  }
  return m;
}

// Between the search and YES the tree changes so that the row's name no longer
// reaches the listed file: nothing at all is deleted (outside the drive, the new
// file, the file that moved away), the failure box shows and the row stays.
TEST_F(ResultsTest, DeleteRefusesAnythingButTheListedFile) {
  fs::path dirOutside = dirTop / "outside";
  struct Case {
    const char* pszWhat;
    const char* pszListed;  // below the drive
    std::function<void(const fs::path& d)> fnChange;
  } aCases[] = {
      {"parent folder swapped for a link", "tree/beta/victim.txt",
       [&](const fs::path& d) {
         fs::rename(d / "tree/beta", d / "tree/beta.moved");
         fs::create_directory_symlink(dirOutside, d / "tree/beta");
       }},
      {"grandparent folder swapped for a link", "tree/beta/deep/victim.txt",
       [&](const fs::path& d) {
         fs::rename(d / "tree/beta", d / "tree/beta.moved");
         fs::create_directory_symlink(dirOutside, d / "tree/beta");
       }},
      {"file replaced by another file", "tree/beta/victim.txt",
       [&](const fs::path& d) {
         fs::rename(d / "tree/beta/victim.txt", d / "tree/beta/victim.old");
         std::ofstream(d / "tree/beta/victim.txt") << "new, never listed\n";
       }},
      {"file replaced by a link", "tree/beta/victim.txt",
       [&](const fs::path& d) {
         fs::rename(d / "tree/beta/victim.txt", d / "tree/beta/victim.old");
         fs::create_symlink(dirOutside / "victim.txt", d / "tree/beta/victim.txt");
       }},
      {"file replaced by a folder", "tree/beta/victim.txt",
       [&](const fs::path& d) {
         fs::remove(d / "tree/beta/victim.txt");
         fs::create_directory(d / "tree/beta/victim.txt");
       }},
      {"file removed", "tree/beta/victim.txt",
       [&](const fs::path& d) { fs::remove(d / "tree/beta/victim.txt"); }},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    for (const auto& e : fs::directory_iterator(dirDrive)) fs::remove_all(e.path());
    fs::remove_all(dirOutside);
    for (const char* psz : {"tree/alpha/victim.txt", "tree/beta/victim.txt",
                            "tree/alpha/deep/victim.txt", "tree/beta/deep/victim.txt"})
      Write(psz, std::string("listed ") + psz);
    fs::create_directories(dirOutside / "deep");
    std::ofstream(dirOutside / "victim.txt") << "outside";
    std::ofstream(dirOutside / "deep/victim.txt") << "outside, deep";
    Search(true);
    std::string strListed = "D:\\" + std::string(c.pszListed);
    std::replace(strListed.begin(), strListed.end(), '/', '\\');
    int iRow = -1;
    for (LONG i = 1; i < cResults; i++)
      if (FullName(i) == strListed) iRow = (int)i - 1;
    ASSERT_GE(iRow, 0);
    c.fnChange(dirDrive);
    std::map<std::string, std::string> before = Snapshot(dirTop);
    vBoxes.clear();
    RunResults(
        [&](HWND hwnd, HWND hwndCnr) {
          ULONG cRows = PmTestCnrRowCount(hwndCnr);
          PmTestCnrSelect(hwndCnr, PmTestCnrRecordAt(hwndCnr, (ULONG)iRow));
          Click(hwnd, IDC_DELETE);
          EXPECT_EQ(PmTestCnrRowCount(hwndCnr), cRows);
          EXPECT_EQ(ItemText(hwnd, IDC_COUNT), CountText(kDuplicates, (int)cRows));
          Click(hwnd, IDC_RESULTSEND);
        },
        [&](HWND hwnd) {
          vBoxAnswers = {MBID_YES, MBID_OK};
          Click(hwnd, IDC_DELETECONFIRM);
          EXPECT_TRUE(WinIsWindowVisible(hwnd));
          Click(hwnd, IDC_DELETECANCEL);
        });
    EXPECT_EQ(Snapshot(dirTop), before);
    ASSERT_EQ(vBoxes.size(), 2u);
    EXPECT_EQ(vBoxes[1].strTitle, "FILE DELETION ERROR");
  }
}

// Deleting the only row leaves the count at 0 and only END usable.
TEST_F(ResultsTest, DeletingTheLastRowDisablesTheActions) {
  Write("only.txt");
  Search(false);
  RunResults(
      [&](HWND hwnd, HWND hwndCnr) {
        Click(hwnd, IDC_DELETE);
        EXPECT_EQ(PmTestCnrRowCount(hwndCnr), 0u);
        EXPECT_EQ(ItemText(hwnd, IDC_COUNT), CountText(kMatching, 0));
        for (ULONG id : {IDC_VIEW, IDC_DELETE, IDC_EXECUTE}) EXPECT_FALSE(Enabled(hwnd, id));
        Click(hwnd, IDC_RESULTSEND);
      },
      [&](HWND hwnd) {
        vBoxAnswers = {MBID_YES};
        Click(hwnd, IDC_DELETECONFIRM);
      });
  EXPECT_FALSE(fs::exists(dirDrive / "only.txt"));
}

// The dialog over a real duplicate search: every name that occurs more than once, a
// row each in name order, with the count; its picture is kept as an artifact.
TEST_F(ResultsTest, ScreenshotOfRealResults) {
  for (const char* psz : {"Music/track01.mp3", "Backup/Music/track01.mp3", "Documents/report.pdf",
                          "Backup/report.pdf", "Downloads/report.pdf", "Photos/IMG_0001.JPG",
                          "Phone/img_0001.jpg", "Notes/todo.txt"})
    Write(psz, std::string(std::strlen(psz) * 1111, 'k'));
  Search(true);
  std::string strPng = std::string(KORVEL_ARTIFACT_DIR) + "/results-dialog.png";
  RunResults([&](HWND hwnd, HWND hwndCnr) {
    PmTestProcessEvents(50);
    EXPECT_EQ(ItemText(hwnd, IDC_COUNT), CountText(kDuplicates, 7));
    std::vector<std::string> vRows;
    for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr); i++)
      vRows.push_back(Cell(hwndCnr, i, 1) + Cell(hwndCnr, i, 0));
    // Within a name the order is the walk's; the groups come in folded name order.
    std::vector<std::string> vNames;
    for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr); i++) vNames.push_back(Cell(hwndCnr, i, 0));
    EXPECT_TRUE(vNames == (std::vector<std::string>{"IMG_0001.JPG", "img_0001.jpg", "report.pdf",
                                                    "report.pdf", "report.pdf", "track01.mp3",
                                                    "track01.mp3"}) ||
                vNames == (std::vector<std::string>{"img_0001.jpg", "IMG_0001.JPG", "report.pdf",
                                                    "report.pdf", "report.pdf", "track01.mp3",
                                                    "track01.mp3"}))
        << ::testing::PrintToString(vRows);
    std::sort(vRows.begin(), vRows.end());
    EXPECT_EQ(vRows,
              (std::vector<std::string>{"D:\\Backup\\Music\\track01.mp3", "D:\\Backup\\report.pdf",
                                        "D:\\Documents\\report.pdf", "D:\\Downloads\\report.pdf",
                                        "D:\\Music\\track01.mp3", "D:\\Phone\\img_0001.jpg",
                                        "D:\\Photos\\IMG_0001.JPG"}));
    EXPECT_TRUE(PmTestGrab(hwnd, strPng.c_str()));
    Click(hwnd, IDC_RESULTSEND);
  });
  EXPECT_TRUE(fs::exists(strPng));
}

}  // namespace
}  // namespace results_test
