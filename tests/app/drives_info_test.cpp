// The drive information dialog over real volumes and over drives with udev records of
// the test's own making; digit grouping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "drives/drives.h"
#include "platform/dos/dos.h"
#include "platform/dos/testing.h"
#include "platform/pm/testing.h"
#include "resources/container.h"
#include "tests/common/drives.h"
#include "tests/common/keys.h"
#include "tests/common/system_tools.h"
#include "tests/common/temp_tree.h"

// Test seam of the volume services (platform/dos/fsinfo.cpp).

namespace fs = std::filesystem;

namespace {

using korvel_test::kKeyEscape;

using korvel_test::RunText;

std::string ItemText(HWND hwnd, ULONG id) {
  char sz[256];
  WinQueryDlgItemText(hwnd, id, sizeof(sz), sz);
  return sz;
}

// Digits of a grouped figure; fails the test when the commas are misplaced.
uint64_t Ungrouped(const std::string& strText) {
  std::string strDigits;
  for (size_t i = 0; i < strText.size(); i++) {
    size_t cFromRight = strText.size() - i;
    if (cFromRight % 4 == 0) {
      EXPECT_EQ(strText[i], ',') << strText;
    } else {
      EXPECT_TRUE(strText[i] >= '0' && strText[i] <= '9') << strText;
      strDigits += strText[i];
    }
  }
  return strtoull(strDigits.c_str(), nullptr, 10);
}

// Builds the table from this process's own mounts with drive 3 current. The test over real volumes
// relies on the root file system coming out as drive 3.
void InstallRealDrives() {
  std::ifstream in("/proc/self/mountinfo");
  std::string strMountinfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DosTestSetDriveTable(DriveTableFromMountinfo(strMountinfo), 3);
}

// Loads the dialog without running a modal loop, so the test can read its fields at once and must
// destroy the window itself. The drive number travels in the pointer-sized creation parameter, the
// same way DriveNotify passes it.
HWND OpenDriveInfo(ULONG ulDrive) {
  return WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, DriveInfoDlgProc, NULLHANDLE, DLG_DRIVEINFO,
                    (PVOID)(uintptr_t)ulDrive);
}

// What DialogHook runs inside the dialog. WinDlgBox returns only when the dialog has ended, so a
// test has to leave its actions here beforehand.
std::function<void(HWND)> fnInDialog;
void DialogHook(HWND hwnd, ULONG idDlg) {
  if (idDlg == DLG_DRIVEINFO && fnInDialog) fnInDialog(hwnd);
}

// Fixture whose drives are folders in a temporary tree. It does not restore the drive table, so a
// test installs its own before it opens a dialog.
class DriveInfoTest : public ::testing::Test {
 protected:
  // The function left in fnInDialog holds references to locals of the finished test, so the hook
  // and the function must both go before another dialog opens.
  void TearDown() override {
    PmTestSetDialogHook(nullptr);
    fnInDialog = nullptr;
    DosTestSetUdevDataDir(nullptr);
  }
  std::string Dir(const std::string& strName) {
    std::string str = root + "/" + strName;
    fs::create_directories(str);
    return str;
  }
  // The device numbers matter only to a test that supplies a udev record, because the record's
  // file name is made from them.
  static DriveEntry Entry(ULONG ulDrive, const std::string& strMount, unsigned uMajor = 0,
                          unsigned uMinor = 0) {
    return korvel_test::FolderDrive(ulDrive, strMount, "ext4", "/dev/test", uMajor, uMinor);
  }
  // Must stay declared before root, which is initialised from it; members are initialised in order
  // of declaration.
  korvel_test::TempTree tree{"driveinfo"};
  std::string root = tree.path();
};

}  // namespace

TEST(GroupDigits, CommasBetweenGroupsOfThree) {
  // Covers both sides of the first comma (512 and 4,096), a leading group of one, two or three
  // digits, and figures beyond 32 bits up to the largest 64-bit value.
  struct {
    const char* pszIn;
    const char* pszOut;
  } aCases[] = {
      {"0", "0"},
      {"64", "64"},
      {"512", "512"},
      {"4096", "4,096"},
      {"123456", "123,456"},
      {"1073741824", "1,073,741,824"},
      {"4294967295", "4,294,967,295"},
      {"3221225472", "3,221,225,472"},
      {"2000398934016", "2,000,398,934,016"},
      {"18446744073709551615", "18,446,744,073,709,551,615"},
  };
  for (const auto& c : aCases) {
    // Exactly enough for the longest case: 20 digits, 6 commas and the terminator.
    char szOut[27];
    // Filled with a visible character so that a missing terminator is not hidden by a zero that
    // happened to be there.
    memset(szOut, 'x', sizeof(szOut));
    GroupDigits(c.pszIn, szOut);
    EXPECT_STREQ(szOut, c.pszOut);
  }
}

TEST_F(DriveInfoTest, RealRootVolumeAgreesWithTheSystem) {
  InstallRealDrives();
  HWND hwnd = OpenDriveInfo(3);
  ASSERT_NE(hwnd, NULLHANDLE);
  EXPECT_EQ(ItemText(hwnd, IDC_DRIVETITLE), "Drive C:");

  struct statvfs sv;
  ASSERT_EQ(statvfs("/", &sv), 0);
  uint64_t cbSector = Ungrouped(ItemText(hwnd, IDC_BYTES));
  uint64_t cSectors = Ungrouped(ItemText(hwnd, IDC_SECTORS));
  // The sectors field counts sectors per allocation unit, so the product is the unit's size: 512
  // bytes times 8 sectors makes 4096.
  EXPECT_EQ(cbSector * cSectors, (uint64_t)sv.f_frsize);
  const DriveEntry* pde = DriveTableFind(3);
  ASSERT_NE(pde, nullptr);
  // Prints nothing when the source is no block device or lsblk is absent; the sector size is then
  // left unchecked.
  std::string strLogSec = RunText("lsblk -ndo LOG-SEC '" + pde->source + "' 2>/dev/null");
  if (!strLogSec.empty()) {
    EXPECT_EQ(std::to_string(cbSector), strLogSec);
  }

  // df reports the same sizes; free space may move a little meanwhile.
  uint64_t cbTotal = Ungrouped(ItemText(hwnd, IDC_TOTAL));
  uint64_t cbFree = Ungrouped(ItemText(hwnd, IDC_FREE));
  EXPECT_EQ(cbTotal, (uint64_t)sv.f_frsize * sv.f_blocks);
  // Sizes in single bytes, with the heading line cut off by tail. If two numbers cannot be read,
  // the comparison is skipped.
  std::string strDf = RunText("df -B1 --output=size,avail / 2>/dev/null | tail -1");
  unsigned long long ullSize = 0, ullAvail = 0;
  if (sscanf(strDf.c_str(), "%llu %llu", &ullSize, &ullAvail) == 2) {
    EXPECT_EQ(cbTotal, ullSize);
    // One percent of the volume's size is allowed either way. The figure compared is df's
    // available space, which leaves out blocks reserved for root.
    EXPECT_NEAR((double)cbFree, (double)ullAvail, cbTotal / 100.0);
  }

  std::string strSerial = ItemText(hwnd, IDC_SERIAL);
  std::string strLabel = ItemText(hwnd, IDC_VOLUME);
  ASSERT_EQ(strLabel.size(), 11u);
  struct stat st;
  ASSERT_EQ(stat("/", &st), 0);
  std::string strRecord = "/run/udev/data/b" + std::to_string(major(st.st_dev)) + ":" +
                          std::to_string(minor(st.st_dev));
  // The serial expected without a readable udev record: the low 32 bits of the file system id. It
  // also stands when the UUID has another shape than the one tested below.
  ULONG ulSerial = (ULONG)(sv.f_fsid & 0xFFFFFFFFu);
  std::string strExpectedLabel;
  if (access(strRecord.c_str(), R_OK) == 0) {
    std::string strUuid = RunText("findmnt -no UUID /");
    // The 36-character form with a dash after eight digits. Those first eight hexadecimal digits
    // become the serial.
    if (strUuid.size() == 36 && strUuid[8] == '-')
      ulSerial = (ULONG)strtoul(strUuid.substr(0, 8).c_str(), nullptr, 16);
    strExpectedLabel = RunText("findmnt -no LABEL /").substr(0, 11);
  }
  char szSerial[16];
  // Each byte is printed without a leading zero, so 0x1A05C3E7 reads "1A5:C3E7" and the text's
  // length varies.
  snprintf(szSerial, sizeof(szSerial), "%X%X:%X%X", ulSerial >> 24, (ulSerial >> 16) & 0xFF,
           (ulSerial >> 8) & 0xFF, ulSerial & 0xFF);
  EXPECT_EQ(strSerial, szSerial);
  // Pads with blanks to the field's fixed width of 11; a volume without a label shows 11 blanks.
  strExpectedLabel.resize(11, ' ');
  EXPECT_EQ(strLabel, strExpectedLabel);

  // The picture that goes with the documentation.
  PmTestProcessEvents(50);
  std::string strPng = std::string(KORVEL_ARTIFACT_DIR) + "/driveinfo-C.png";
  EXPECT_TRUE(PmTestGrab(hwnd, strPng.c_str()));
  WinDestroyWindow(hwnd);
}

TEST_F(DriveInfoTest, SerialAndLabelTexts) {
  std::string strC = Dir("c");
  struct stat st;
  ASSERT_EQ(stat(strC.c_str(), &st), 0);
  // Major number 0 marks a file system without a block device of its own, such as tmpfs, and the
  // record's name is built from a block device's numbers.
  if (major(st.st_dev) == 0) GTEST_SKIP() << "temporary folder is not on a block device";
  std::string strUdev = Dir("udev");
  std::string strRecord =
      strUdev + "/b" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  DosTestSetDriveTable({Entry(3, strC, major(st.st_dev), minor(st.st_dev))}, 3);
  DosTestSetUdevDataDir(strUdev.c_str());
  // The cases show the escaped \x20 turned into a blank, bytes losing their leading zeros
  // (0001-0A00 becomes 00, 01, 0A, 00 and reads "01:A0"), a 16-digit UUID giving its last eight
  // digits, and labels padded or cut to 11 characters.
  struct {
    const char* pszRecord;
    const char* pszSerial;
    const char* pszLabel;
  } aCases[] = {
      {"E:ID_FS_TYPE=vfat\nE:ID_FS_UUID=1234-5678\nE:ID_FS_LABEL_ENC=MY\\x20LABEL\n", "1234:5678",
       "MY LABEL   "},
      {"E:ID_FS_TYPE=vfat\nE:ID_FS_UUID=1A05-C3E7\n", "1A5:C3E7", "           "},
      {"E:ID_FS_TYPE=exfat\nE:ID_FS_UUID=0001-0A00\nE:ID_FS_LABEL=ABCDEFGHIJK\n", "01:A0",
       "ABCDEFGHIJK"},
      {"E:ID_FS_TYPE=ntfs\nE:ID_FS_UUID=0123456789ABCDEF\nE:ID_FS_LABEL=a-very-long-label\n",
       "89AB:CDEF", "a-very-long"},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pszRecord);
    {
      // The inner block closes the stream, so the record is fully written before the dialog reads
      // it; trunc drops the text of the case before.
      std::ofstream out(strRecord, std::ios::trunc);
      out << c.pszRecord;
    }
    HWND hwnd = OpenDriveInfo(3);
    ASSERT_NE(hwnd, NULLHANDLE);
    EXPECT_EQ(ItemText(hwnd, IDC_SERIAL), c.pszSerial);
    EXPECT_EQ(ItemText(hwnd, IDC_VOLUME), c.pszLabel);
    WinDestroyWindow(hwnd);
  }
}

TEST_F(DriveInfoTest, FailedQueriesShowPlaceholders) {
  std::string strGone = Dir("gone");
  DosTestSetDriveTable({Entry(3, Dir("c")), Entry(4, strGone)}, 3);
  // Removed only after the table is installed, so drive 4 is still listed while its folder no
  // longer answers queries.
  fs::remove(strGone);
  HWND hwnd = OpenDriveInfo(4);
  ASSERT_NE(hwnd, NULLHANDLE);
  EXPECT_EQ(ItemText(hwnd, IDC_DRIVETITLE), "Drive D:");
  for (ULONG id : {IDC_BYTES, IDC_SECTORS, IDC_TOTAL, IDC_FREE, IDC_SERIAL}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ItemText(hwnd, id), "-");
  }
  // The placeholder is padded to 11 characters like a real label.
  EXPECT_EQ(ItemText(hwnd, IDC_VOLUME), "-          ");
  WinDestroyWindow(hwnd);
}

TEST_F(DriveInfoTest, SeveralOpenAtOnce) {
  // Drive 6 is the third entry but must be titled F: the letter follows the drive number, not the
  // position in the table.
  DosTestSetDriveTable({Entry(3, Dir("c")), Entry(4, Dir("d")), Entry(6, Dir("f"))}, 3);
  HWND hwndC = OpenDriveInfo(3);
  HWND hwndF = OpenDriveInfo(6);
  ASSERT_NE(hwndC, NULLHANDLE);
  ASSERT_NE(hwndF, NULLHANDLE);
  EXPECT_NE(hwndC, hwndF);
  EXPECT_EQ(ItemText(hwndC, IDC_DRIVETITLE), "Drive C:");
  EXPECT_EQ(ItemText(hwndF, IDC_DRIVETITLE), "Drive F:");
  EXPECT_TRUE(WinIsWindowVisible(hwndC));
  EXPECT_TRUE(WinIsWindowVisible(hwndF));
  WinDestroyWindow(hwndF);
  // Read again after the other dialog is gone, to show that the two share no state that its end
  // would take away.
  EXPECT_EQ(ItemText(hwndC, IDC_DRIVETITLE), "Drive C:");
  WinDestroyWindow(hwndC);
}

TEST_F(DriveInfoTest, CloseEscapeAndSystemCloseEndIt) {
  DosTestSetDriveTable({Entry(3, Dir("c"))}, 3);
  PmTestSetDialogHook(DialogHook);
  // Three ways out: the button, the Escape key, and the system command sent by the window's own
  // Close.
  struct {
    const char* pszHow;
    std::function<void(HWND)> fnEnd;
  } aCases[] = {
      {"CLOSE", [](HWND hwnd) { PmTestClick(WinWindowFromID(hwnd, IDC_CLOSE)); }},
      {"Escape", [](HWND hwnd) { PmTestKey(hwnd, kKeyEscape); }},
      {"Close",
       [](HWND hwnd) {
         WinSendMsg(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
       }},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pszHow);
    // Proves that the hook was reached; without it, the checks inside the function could be
    // skipped unnoticed.
    bool fRan = false;
    // Captures by reference, which holds because WinDlgBox returns while fRan and c still exist.
    fnInDialog = [&](HWND hwnd) {
      fRan = true;
      EXPECT_EQ(ItemText(hwnd, IDC_DRIVETITLE), "Drive C:");
      c.fnEnd(hwnd);
    };
    // The caller ignores the result; what matters is that the loop ended.
    ULONG ulResult = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, DriveInfoDlgProc, NULLHANDLE,
                               DLG_DRIVEINFO, (PVOID)(uintptr_t)3);
    EXPECT_TRUE(fRan);
    // DID_ERROR would mean that the dialog could not be created, rather than that it was closed.
    EXPECT_NE(ulResult, (ULONG)DID_ERROR);
  }
}
