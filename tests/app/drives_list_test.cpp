// The drive list filled into the search dialog's container, over tables of temporary
// directories installed as drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drives/drives.h"
#include "platform/dos/dos.h"
#include "platform/dos/testing.h"
#include "platform/pm/testing.h"
#include "resources/container.h"
#include "tests/common/drives.h"
#include "tests/common/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Stands in for SearchDlgProc, whose WM_INITDLG would run OpenDialog and so fill the container
// before the test does. Here the test alone decides when FillDriveList runs and over which table.
MRESULT EXPENTRY PlainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) return MRFROMLONG(TRUE);
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The pixel at (x, y) from the top left of a saved picture, as "r,g,b".
std::string PixelAt(const std::string& strPng, int x, int y) {
  // Reads a single pixel by cropping to 1x1 at the offset. The channels come as fractions from 0
  // to 1 and are rounded to 0..255, so 0.749 gives 191.
  std::string strCmd = "/usr/bin/convert '" + strPng + "[1x1+" + std::to_string(x) + "+" +
                       std::to_string(y) +
                       "]' -format '%[fx:int(255*r+.5)],%[fx:int(255*g+.5)],%[fx:int(255*b+.5)]' "
                       "info: 2>/dev/null";
  std::string str;
  FILE* pf = popen(strCmd.c_str(), "r");
  // An empty text also results when convert fails, as its messages are discarded; the caller's
  // comparison then fails.
  if (!pf) return str;
  char ach[64];
  while (fgets(ach, sizeof(ach), pf)) str += ach;
  pclose(pf);
  return str;
}

// Fixture for FillDriveList: Drive makes a folder and its table entry, LoadSearchDialog opens an
// unfilled dialog, and Records reads back what the fill inserted.
class DriveListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Destroys the dialog loaded last. A test that destroys that one itself must set hwndDlg back
    // to NULLHANDLE.
    if (hwndDlg) WinDestroyWindow(hwndDlg);
  }
  // The folder is named after the drive's letter: drive 3 gives 'a' + 2, the folder "c", with
  // "/dev/test3" as its source.
  DriveEntry Drive(ULONG ulDrive, const char* pszType = "ext4") {
    std::string strLetter(1, static_cast<char>('a' + ulDrive - 1));
    tree.Dirs(strLetter);
    return korvel_test::FolderDrive(ulDrive, tree / strLetter, pszType,
                                    "/dev/test" + std::to_string(ulDrive));
  }
  // The search dialog's template with a procedure that leaves the container alone.
  HWND LoadSearchDialog() {
    hwndDlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, PlainDlgProc, NULLHANDLE, DLG_SEARCH, nullptr);
    return hwndDlg;
  }
  // Returns the container's records in row order as pointers, not copies, so they are to be used
  // while the dialog still exists.
  std::vector<DriveRecord*> Records(HWND hwndCnr) {
    std::vector<DriveRecord*> v;
    for (ULONG i = 0; i < PmTestCnrRowCount(hwndCnr); i++)
      v.push_back((DriveRecord*)PmTestCnrRecordAt(hwndCnr, i));
    return v;
  }
  korvel_test::TempTree tree{"drives"};
  std::string root = tree.path();
  HWND hwndDlg = NULLHANDLE;
};

}  // namespace

TEST_F(DriveListTest, OneRecordPerDriveInAscendingOrder) {
  // The gap at drive 5 shows that a missing drive is skipped and the later one keeps its own
  // letter.
  DosTestSetDriveTable({Drive(3), Drive(4, "iso9660"), Drive(6)}, 3);
  ASSERT_NE(LoadSearchDialog(), NULLHANDLE);
  HWND hwndCnr = WinWindowFromID(hwndDlg, IDC_DRIVES);
  ASSERT_NE(hwndCnr, NULLHANDLE);
  FillDriveList(hwndDlg);

  // Probing leaves the last listed drive current.
  ULONG ulCurrent = 0;
  DosQueryCurrentDisk(&ulCurrent, nullptr);
  // The current drive was 3 before the fill. This is why OpenDialog sets the initial disk again
  // after calling FillDriveList.
  EXPECT_EQ(ulCurrent, 6u);

  char szTitle[64];
  ASSERT_TRUE(PmTestCnrTitle(hwndCnr, szTitle, sizeof(szTitle)));
  EXPECT_STREQ(szTitle, "Available\nDrives");

  struct {
    const char* pszCaption;
    const char* pszRoot;
    ULONG ulDrive;
  } aExpected[] = {{"Drive C", "C:\\", 3}, {"Drive D", "D:\\", 4}, {"Drive F", "F:\\", 6}};
  std::vector<DriveRecord*> apdr = Records(hwndCnr);
  ASSERT_EQ(apdr.size(), 3u);
  for (size_t k = 0; k < apdr.size(); k++) {
    SCOPED_TRACE(aExpected[k].pszCaption);
    DriveRecord* pdr = apdr[k];
    ASSERT_NE(pdr, nullptr);
    // The size is that of the small record core, not of the whole DriveRecord with its root and
    // drive number.
    EXPECT_EQ(pdr->core.cb, sizeof(MINIRECORDCORE));
    EXPECT_STREQ(pdr->core.pszIcon, aExpected[k].pszCaption);
    EXPECT_STREQ(pdr->pszRoot, aExpected[k].pszRoot);
    EXPECT_EQ(pdr->ulDrive, aExpected[k].ulDrive);
    EXPECT_NE(pdr->core.hptrIcon, NULLHANDLE);
    char szCell[32];
    ASSERT_TRUE(PmTestCnrCellText(hwndCnr, (ULONG)k, 0, szCell, sizeof(szCell)));
    EXPECT_STREQ(szCell, aExpected[k].pszCaption);
  }
  // The CD drive has the other picture; the two hard drives share theirs.
  EXPECT_EQ(apdr[0]->core.hptrIcon, apdr[2]->core.hptrIcon);
  EXPECT_NE(apdr[1]->core.hptrIcon, apdr[0]->core.hptrIcon);
}

TEST_F(DriveListTest, NeverListsAOrBAndNothingWithoutDrives) {
  // Drives 1 and 2 stay out even when one of them is current, 26 (Z) is the highest that can
  // appear, and an empty table has no current drive, given as 0.
  struct {
    std::vector<ULONG> aulTable;
    ULONG ulCurrent;
    std::vector<ULONG> aulListed;
  } aCases[] = {
      {{1, 2, 3}, 1, {3}},
      {{2, 5, 26}, 2, {5, 26}},
      {{1, 2}, 1, {}},
      {{}, 0, {}},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.aulTable.size());
    std::vector<DriveEntry> table;
    for (ULONG ul : c.aulTable) table.push_back(Drive(ul));
    DosTestSetDriveTable(table, c.ulCurrent);
    ASSERT_NE(LoadSearchDialog(), NULLHANDLE);
    HWND hwndCnr = WinWindowFromID(hwndDlg, IDC_DRIVES);
    FillDriveList(hwndDlg);
    std::vector<DriveRecord*> apdr = Records(hwndCnr);
    ASSERT_EQ(apdr.size(), c.aulListed.size());
    for (size_t k = 0; k < apdr.size(); k++) EXPECT_EQ(apdr[k]->ulDrive, c.aulListed[k]);
    char szTitle[64];
    ASSERT_TRUE(PmTestCnrTitle(hwndCnr, szTitle, sizeof(szTitle)));
    EXPECT_STREQ(szTitle, "Available\nDrives");
    ULONG ulCurrent = 0;
    DosQueryCurrentDisk(&ulCurrent, nullptr);
    // With nothing listed there is no last drive to compare with, so the current one is left
    // unchecked.
    if (!c.aulListed.empty()) {
      EXPECT_EQ(ulCurrent, c.aulListed.back());
    }
    WinDestroyWindow(hwndDlg);
    // Otherwise TearDown would destroy the last dialog a second time.
    hwndDlg = NULLHANDLE;
  }
}

TEST_F(DriveListTest, RecordsOfAnEarlierFillKeepTheirTexts) {
  DosTestSetDriveTable({Drive(3), Drive(4)}, 3);
  ASSERT_NE(LoadSearchDialog(), NULLHANDLE);
  // Kept aside because the second LoadSearchDialog overwrites hwndDlg.
  HWND hwndFirst = hwndDlg;
  FillDriveList(hwndFirst);
  DosTestSetDriveTable({Drive(5), Drive(7)}, 5);
  HWND hwndSecond = LoadSearchDialog();
  FillDriveList(hwndSecond);
  // Read only after the second fill. If the captions lived in one buffer reused by each fill, the
  // first dialog's second record would now say "Drive G" instead of "Drive D".
  std::vector<DriveRecord*> apdr = Records(WinWindowFromID(hwndFirst, IDC_DRIVES));
  ASSERT_EQ(apdr.size(), 2u);
  EXPECT_STREQ(apdr[1]->core.pszIcon, "Drive D");
  EXPECT_STREQ(apdr[1]->pszRoot, "D:\\");
  apdr = Records(WinWindowFromID(hwndSecond, IDC_DRIVES));
  ASSERT_EQ(apdr.size(), 2u);
  EXPECT_STREQ(apdr[1]->core.pszIcon, "Drive G");
  // Only the first dialog is destroyed here; hwndDlg still holds the second, which TearDown takes
  // care of.
  WinDestroyWindow(hwndFirst);
}

TEST_F(DriveListTest, GreenBackground) {
  // PixelAt needs this program; without it the empty text would look like a wrong colour.
  if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "ImageMagick not installed";
  DosTestSetDriveTable({Drive(3), Drive(4, "iso9660")}, 3);
  ASSERT_NE(LoadSearchDialog(), NULLHANDLE);
  HWND hwndCnr = WinWindowFromID(hwndDlg, IDC_DRIVES);
  FillDriveList(hwndDlg);
  PmTestProcessEvents(50);
  std::string strPng = std::string(KORVEL_ARTIFACT_DIR) + "/drivelist-green.png";
  ASSERT_TRUE(PmTestGrab(hwndCnr, strPng.c_str()));
  RECTL rcl;
  // Only the differences of the corners are used, as the picture's size. Screen y grows upwards
  // here, so yTop minus yBottom is the height.
  ASSERT_TRUE(PmTestScreenRect(hwndCnr, &rcl));
  // Well inside the lower part, below the records and away from the border.
  int cx = rcl.xRight - rcl.xLeft, cy = rcl.yTop - rcl.yBottom;
  // PixelAt counts y from the top, so this point lies 8 pixels in from the right and bottom edges.
  EXPECT_EQ(PixelAt(strPng, cx - 8, cy - 8), "66,191,66");
}
