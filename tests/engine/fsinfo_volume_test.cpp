// Volume facts of drives: attached file system names, allocation figures against
// statvfs and the system's own tools, label and serial from udev records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/testing.h"
#include "tests/common/drives.h"
#include "tests/common/system_tools.h"
#include "tests/common/temp_tree.h"

// Test seam of the volume services (platform/dos/fsinfo.cpp).

namespace fs = std::filesystem;

namespace {

using korvel_test::RunText;

// Tests here replace the process-wide drive table with drives that are plain folders in a
// temporary tree, or with the machine's real mounts, then ask the volume services about them.
// Attach answers go through QueryAttach, which unpacks the returned buffer; allocation and serial
// answers are compared with statvfs, the system's tools or a udev record the test writes itself.
// The table is not restored after a test, so each test must set its own before its first query.
class FsInfoTest : public ::testing::Test {
 protected:
  // The udev folder override outlasts a test, and the root drive test expects answers from
  // /run/udev/data, so it is dropped here even when a test stopped early.
  void TearDown() override { DosTestSetUdevDataDir(nullptr); }
  std::string Dir(const std::string& strName) {
    std::string str = root + "/" + strName;
    fs::create_directories(str);
    return str;
  }
  // The defaults suit tests that don't care about the device: 0:0 stands for no block device, for
  // which the allocation test expects 512-byte sectors.
  static DriveEntry Entry(ULONG ulDrive, const std::string& strMount, const std::string& strType,
                          const std::string& strSource = "tmp", unsigned uMajor = 0,
                          unsigned uMinor = 0) {
    return korvel_test::FolderDrive(ulDrive, strMount, strType, strSource, uMajor, uMinor);
  }
  // Must stay declared before root, whose initializer reads its path.
  korvel_test::TempTree tree{"fsinfo"};
  std::string root = tree.path();
};

// Owns copies of the names, since the buffer they came from ends with QueryAttach. When rc is not
// 0 the strings are empty and iType means nothing.
struct AttachAnswer {
  APIRET rc;
  std::string strDevice, strDriver, strData;
  USHORT iType;
};

AttachAnswer QueryAttach(const char* pszDevice) {
  alignas(FSQBUFFER2) UCHAR ab[1024];
  // A nonzero fill makes a missing terminating zero or an unwritten field show up; a zeroed buffer
  // would hide both.
  memset(ab, 0x55, sizeof(ab));
  ULONG cb = sizeof(ab);
  FSQBUFFER2* p = (FSQBUFFER2*)ab;
  AttachAnswer a;
  a.rc = DosQueryFSAttach(pszDevice, 0, FSAIL_QUERYNAME, p, &cb);
  a.iType = p->iType;
  // After a failure the length fields may still hold the fill, 0x5555 or 21845, which would lead
  // far past the 1024 bytes.
  if (a.rc != 0) return a;
  // The three strings lie back to back from szName, and each length leaves out the terminating
  // zero, hence the + 1 at every step. With "C:", "CDFS" and "/dev/sr0" they start at offsets 0, 3
  // and 8.
  const char* psz = (const char*)p->szName;
  a.strDevice.assign(psz, p->cbName);
  EXPECT_EQ(psz[p->cbName], '\0');
  psz += p->cbName + 1;
  a.strDriver.assign(psz, p->cbFSDName);
  EXPECT_EQ(psz[p->cbFSDName], '\0');
  psz += p->cbFSDName + 1;
  a.strData.assign(psz, p->cbFSAData);
  // On success cb must be the bytes used, counted from the start of the buffer through the last
  // zero.
  EXPECT_EQ(cb, (ULONG)(psz + p->cbFSAData + 1 - (const char*)ab));
  return a;
}

}  // namespace

TEST_F(FsInfoTest, AttachNamesTheDriverAfterTheDeviceName) {
  DosTestSetDriveTable(
      {Entry(3, Dir("c"), "ext4", "/dev/sda1"), Entry(4, Dir("d"), "iso9660", "/dev/sr0"),
       Entry(5, Dir("e"), "udf", "/dev/sr1"), Entry(6, Dir("f"), "nfs4", "server:/export"),
       Entry(7, Dir("g"), "vfat", "/dev/sdb1")},
      3);
  // Both optical formats, iso9660 and udf, are reported as CDFS, while other types keep their own
  // name. The network mount has type 4 instead of 3, and a lower-case drive letter is accepted.
  struct {
    const char* pszDevice;
    const char* pszDriver;
    const char* pszData;
    USHORT iType;
  } aCases[] = {
      {"C:", "ext4", "/dev/sda1", 3}, {"D:", "CDFS", "/dev/sr0", 3},
      {"E:", "CDFS", "/dev/sr1", 3},  {"F:", "nfs4", "server:/export", 4},
      {"g:", "vfat", "/dev/sdb1", 3},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pszDevice);
    AttachAnswer a = QueryAttach(c.pszDevice);
    ASSERT_EQ(a.rc, 0u);
    EXPECT_EQ(a.strDevice[1], ':');
    EXPECT_EQ(toupper(a.strDevice[0]), toupper(c.pszDevice[0]));
    EXPECT_EQ(a.strDriver, c.pszDriver);
    EXPECT_EQ(a.strData, c.pszData);
    EXPECT_EQ(a.iType, c.iType);
  }
  // Drives not in the table and names that are no drive.
  for (const char* psz : {"H:", "A:", "B:", "C", "C:\\", "", "1:"}) {
    SCOPED_TRACE(psz);
    EXPECT_NE(QueryAttach(psz).rc, 0u);
  }
}

TEST_F(FsInfoTest, AttachTooSmallBufferGivesTheNeededSize) {
  DosTestSetDriveTable({Entry(3, Dir("c"), "iso9660", "/dev/sr0")}, 3);
  alignas(FSQBUFFER2) UCHAR ab[64];
  // Room for the 8-byte header and "C:" with its zero, 11 bytes, but not for the driver name.
  ULONG cb = 12;
  EXPECT_EQ(DosQueryFSAttach("C:", 0, FSAIL_QUERYNAME, (FSQBUFFER2*)ab, &cb), (APIRET)ERANGE);
  ULONG cbNeeded = 8 + 3 + 5 + 9;  // header, "C:", "CDFS", "/dev/sr0", each with its zero
  EXPECT_EQ(cb, cbNeeded);
  // cb goes back in as returned, 25, so a size that is even one byte short would fail here.
  EXPECT_EQ(DosQueryFSAttach("C:", 0, FSAIL_QUERYNAME, (FSQBUFFER2*)ab, &cb), 0u);
  EXPECT_STREQ((const char*)((FSQBUFFER2*)ab)->szName + 3, "CDFS");
}

TEST_F(FsInfoTest, AllocationOfATemporaryDriveMatchesStatvfs) {
  std::string strC = Dir("c");
  DosTestSetDriveTable({Entry(3, strC, "ext4")}, 3);
  struct statvfs sv;
  ASSERT_EQ(statvfs(strC.c_str(), &sv), 0);
  FSALLOCATE fsa;
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fsa, sizeof(fsa)), 0u);
  EXPECT_EQ(fsa.cbSector, 512u);  // no block device of its own in the table
  // For example, 4096-byte fragments must come back as 8 sectors of 512 bytes.
  EXPECT_EQ((uint64_t)fsa.cbSector * fsa.cSectorUnit, (uint64_t)sv.f_frsize);
  EXPECT_EQ(fsa.cUnit, (uint64_t)sv.f_blocks);
  // Free space moves with what other processes write; a hundredth of the volume is
  // far more than that and far less than a wrong field (f_bfree, f_bsize units).
  EXPECT_NEAR((double)fsa.cUnitAvail, (double)sv.f_bavail, sv.f_blocks / 100.0);
}

TEST_F(FsInfoTest, RootDriveAgreesWithTheSystemTools) {
  std::ifstream in("/proc/self/mountinfo");
  std::string strMountinfo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DosTestSetDriveTable(DriveTableFromMountinfo(strMountinfo), 3);
  const DriveEntry* pde = DriveTableFind(3);
  ASSERT_NE(pde, nullptr);
  // The figures below are all taken from "/", so they only compare if drive 3 is that mount.
  ASSERT_EQ(pde->mountPoint, "/");
  struct statvfs sv;
  ASSERT_EQ(statvfs("/", &sv), 0);
  FSALLOCATE fsa;
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fsa, sizeof(fsa)), 0u);
  EXPECT_EQ((uint64_t)fsa.cbSector * fsa.cSectorUnit, (uint64_t)sv.f_frsize);
  EXPECT_EQ(fsa.cUnit, (uint64_t)sv.f_blocks);

  // Empty output, as when lsblk is absent or the source is no block device, skips the comparison.
  std::string strLogSec = RunText("lsblk -ndo LOG-SEC '" + pde->source + "' 2>/dev/null");
  if (!strLogSec.empty() && pde->source.rfind("/dev/", 0) == 0) {
    EXPECT_EQ(std::to_string(fsa.cbSector), strLogSec);
  }

  AttachAnswer a = QueryAttach("C:");
  ASSERT_EQ(a.rc, 0u);
  std::string strType = RunText("findmnt -no FSTYPE /");
  if (!strType.empty()) {
    EXPECT_EQ(a.strDriver, strType == "iso9660" || strType == "udf" ? "CDFS" : strType);
  }

  FSINFO fsi;
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &fsi, sizeof(fsi)), 0u);
  // The serial travels in two 16-bit halves: 0x1A05C3E7 has 0xC3E7 in fdateCreation and 0x1A05 in
  // ftimeCreation.
  ULONG ulSerial = fsi.fdateCreation | ((ULONG)fsi.ftimeCreation << 16);
  ASSERT_LE(fsi.vol.cch, 11);
  std::string strGotLabel(fsi.vol.szVolLabel, fsi.vol.cch);
  struct stat st;
  ASSERT_EQ(stat("/", &st), 0);
  std::string strRecord = "/run/udev/data/b" + std::to_string(major(st.st_dev)) + ":" +
                          std::to_string(minor(st.st_dev));
  if (access(strRecord.c_str(), R_OK) == 0) {
    std::string strUuid = RunText("findmnt -no UUID /");
    std::string strLabel = RunText("findmnt -no LABEL /");
    // Only the 36-character dashed form takes its serial from the first 8 hex digits; shorter
    // forms have other rules, covered by the next test.
    if (strUuid.size() == 36 && strUuid[8] == '-') {
      EXPECT_EQ(ulSerial, (ULONG)strtoul(strUuid.substr(0, 8).c_str(), nullptr, 16));
    }
    // A longer label comes back cut to 11 bytes and would not equal the tool's output.
    if (strLabel.size() <= 11) {
      EXPECT_EQ(strGotLabel, strLabel);
    }
  } else {
    // Nothing recorded for the device: the file system's id stands in, without label.
    EXPECT_EQ(ulSerial, (ULONG)(sv.f_fsid & 0xFFFFFFFFu));
    EXPECT_EQ(strGotLabel, "");
  }
}

TEST_F(FsInfoTest, LabelAndSerialFromTheUdevRecord) {
  std::string strC = Dir("c");
  struct stat st;
  ASSERT_EQ(stat(strC.c_str(), &st), 0);
  if (major(st.st_dev) == 0) GTEST_SKIP() << "temporary folder is not on a block device";
  std::string strUdev = Dir("udev");
  std::string strRecord =
      strUdev + "/b" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // The entry carries the folder's real device numbers, because a drive whose numbers differ from
  // those of its mount point is refused.
  DosTestSetDriveTable({Entry(3, strC, "ext4", "/dev/x", major(st.st_dev), minor(st.st_dev))}, 3);
  DosTestSetUdevDataDir(strUdev.c_str());
  struct statvfs sv;
  ASSERT_EQ(statvfs(strC.c_str(), &sv), 0);
  const ULONG ulFsid = (ULONG)(sv.f_fsid & 0xFFFFFFFFu);

  // The serial depends on the UUID's form: 1A05-C3E7 is used whole, 16 digits give their last 8,
  // and the long dashed form its first 8. ID_FS_LABEL_ENC wins over ID_FS_LABEL, with \x20 decoded
  // to a blank. Labels hold at most 11 bytes, so six two-byte characters shrink to five, 10 bytes.
  struct {
    const char* pszRecord;
    ULONG ulSerial;
    const char* pszLabel;
  } aCases[] = {
      {"E:ID_FS_TYPE=vfat\nE:ID_FS_UUID=1A05-C3E7\nE:ID_FS_LABEL=MY_STICK\n"
       "E:ID_FS_LABEL_ENC=MY\\x20STICK\n",
       0x1A05C3E7, "MY STICK"},
      {"E:ID_FS_TYPE=exfat\nE:ID_FS_UUID=1234-5678\n", 0x12345678, ""},
      {"E:ID_FS_TYPE=ntfs\nE:ID_FS_UUID=0123456789ABCDEF\nE:ID_FS_LABEL=Windows\n", 0x89ABCDEF,
       "Windows"},
      {"E:ID_FS_TYPE=ext4\nE:ID_FS_UUID=9eda4222-ab12-4cd3-8e9f-0123456789ab\n"
       "E:ID_FS_LABEL=a-very-long-label\n",
       0x9EDA4222, "a-very-long"},
      // Cut before a character that would not fit whole (Ä is two bytes).
      {"E:ID_FS_TYPE=btrfs\nE:ID_FS_UUID=00000001-0000-0000-0000-000000000000\n"
       "E:ID_FS_LABEL_ENC=\\xc3\\x84\\xc3\\x84\\xc3\\x84\\xc3\\x84\\xc3\\x84\\xc3\\x84\n",
       0x00000001, "\xc3\x84\xc3\x84\xc3\x84\xc3\x84\xc3\x84"},
      // A date is no serial number.
      {"E:ID_FS_TYPE=iso9660\nE:ID_FS_UUID=2020-01-02-03-04-05-00\nE:ID_FS_LABEL=CDROM\n", ulFsid,
       "CDROM"},
      // A record without file system data says nothing about the volume.
      {"E:ID_PATH=pci-0000:00:02.0\nE:ID_FS_UUID=1234-5678\n", ulFsid, ""},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pszRecord);
    {
      // The inner block closes the stream, so the record is on disk before the query reads it.
      std::ofstream out(strRecord, std::ios::trunc);
      out << "S:disk/by-id/x\nW:1\n" << c.pszRecord;
    }
    FSINFO fsi;
    memset(&fsi, 0x55, sizeof(fsi));
    ASSERT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &fsi, sizeof(fsi)), 0u);
    EXPECT_EQ(fsi.fdateCreation | ((ULONG)fsi.ftimeCreation << 16), c.ulSerial);
    EXPECT_EQ(std::string(fsi.vol.szVolLabel, fsi.vol.cch), c.pszLabel);
    EXPECT_EQ(fsi.vol.szVolLabel[fsi.vol.cch], '\0');
  }
  // With the record gone, the same drive must fall back to the file system id and an empty label.
  fs::remove(strRecord);
  FSINFO fsi;
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &fsi, sizeof(fsi)), 0u);
  EXPECT_EQ(fsi.fdateCreation | ((ULONG)fsi.ftimeCreation << 16), ulFsid);
  EXPECT_EQ(fsi.vol.cch, 0);
}

TEST_F(FsInfoTest, QueriesFailForGoneVolumesAndBadRequests) {
  std::string strC = Dir("c"), strD = Dir("d");
  struct stat st;
  ASSERT_EQ(stat(strC.c_str(), &st), 0);
  std::vector<DriveEntry> table = {Entry(3, strC, "ext4"), Entry(4, strD, "vfat")};
  if (major(st.st_dev) != 0)  // the mount point now holds another device's files
    table.push_back(Entry(5, strC, "ext4", "/dev/x", major(st.st_dev) + 1, minor(st.st_dev)));
  DosTestSetDriveTable(table, 3);
  // Removed only after the table is set, so drive 4 stays listed while its folder no longer
  // exists.
  fs::remove(strD);
  FSALLOCATE fsa;
  FSINFO fsi;
  // Drive 4 has lost its folder, 5 has the wrong device, 6 and 1 are not listed, and 0 and 27 lie
  // outside the letters A to Z (1 to 26).
  for (ULONG ulDrive : {4u, 5u, 6u, 1u, 0u, 27u}) {
    if (ulDrive == 5 && table.size() < 3) continue;
    SCOPED_TRACE(ulDrive);
    EXPECT_NE(DosQueryFSInfo(ulDrive, FSIL_ALLOC, &fsa, sizeof(fsa)), 0u);
    EXPECT_NE(DosQueryFSInfo(ulDrive, FSIL_VOLSER, &fsi, sizeof(fsi)), 0u);
  }
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fsa, sizeof(fsa) - 1), (APIRET)ERANGE);
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_VOLSER, &fsi, sizeof(fsi) - 1), (APIRET)ERANGE);
  EXPECT_EQ(DosQueryFSInfo(3, 7, &fsa, sizeof(fsa)), (APIRET)EINVAL);
  // A valid request still succeeds, so the errors above come from the requests and not from drive
  // 3.
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fsa, sizeof(fsa)), 0u);
}
