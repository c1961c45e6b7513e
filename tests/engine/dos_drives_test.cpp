// The drive table, the path forms and the emulated current directories.
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <sstream>

#include "tests/common/unprivileged.h"
#include "tests/engine/dos_fixture.h"

namespace {

using namespace dos_test;

// ---- mount table -------------------------------------------------------------------

const char kMountinfo[] =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "27 24 0:25 / /dev/pts rw - devpts devpts rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "40 28 8:17 / /mnt/usb\\040stick rw - vfat /dev/sdb1 rw\n"
    "41 28 8:1 / /home rw - ext4 /dev/sda1 rw\n"
    "42 28 8:1 / /srv/home-again rw - ext4 /dev/sda1 rw\n"
    "43 28 8:1 /data /srv/data rw - ext4 /dev/sda1 rw\n"
    "44 28 0:50 / /net rw - nfs4 server:/export rw\n"
    "45 28 0:51 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "46 28 0:52 / /media/cloud rw - fuse.rclone remote: rw\n"
    "47 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "48 28 0:53 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "49 28 8:2 / /boot\\011tab rw shared:5 master:3 - ext4 /dev/sda2 rw\n"
    "50 28 8:3 / /back\\134slash rw - xfs /dev/sda3 rw\n"
    "51 28 0:61 / /new\\012line rw - btrfs /dev/sda4 rw\n"
    "52 28 0:60 / /cifs rw - cifs //srv/share rw\n"
    "53 28 8:1 / /Home rw - ext4 /dev/sda1 rw\n"
    "54 28 254:0 / /mnt/rootbind rw - ext4 /dev/vda rw\n"
    "55 28 0:62 / /autofs rw - autofs systemd-1 rw\n"
    "56 28 0:63 / /tmp rw - tmpfs tmpfs rw\n";

// Nine of the 22 lines get a letter. Device 8:1 is mounted whole at /home, /srv/home-again and
// /Home; 'H' sorts before 'h' in byte order, so /Home stands for all three and also covers
// /srv/data. /mnt/rootbind repeats the root's device 254:0. The octal escapes must come out
// decoded: \040 as a space, \011 as a tab, \012 as a newline, \134 as a backslash.
TEST(DriveTable, MountinfoGivesRealKindsOnceInByteOrder) {
  std::vector<DriveEntry> t = DriveTableFromMountinfo(kMountinfo);
  struct Want {
    char chLetter;
    const char* pszMount;
  } want[] = {
      {'C', "/"},          {'D', "/Home"},        {'E', "/back\\slash"},   {'F', "/boot\ttab"},
      {'G', "/cifs"},      {'H', "/media/cloud"}, {'I', "/mnt/usb stick"}, {'J', "/net"},
      {'K', "/new\nline"},
  };
  // Fatal on purpose: the loop indexes want by the table's size, so a longer table would read past
  // its end.
  ASSERT_EQ(t.size(), std::size(want));
  for (size_t i = 0; i < t.size(); i++) {
    // Drive numbers count from 1 for A:, and '@' is the character before 'A': 'C' - '@' is 3.
    EXPECT_EQ(t[i].ulDrive, ULONG(want[i].chLetter - '@')) << i;
    EXPECT_EQ(t[i].mountPoint, want[i].pszMount) << i;
  }
  EXPECT_EQ(t[0].fsType, "ext4");
  EXPECT_EQ(t[0].source, "/dev/vda");
  EXPECT_EQ(t[0].devMajor, 254u);
  EXPECT_EQ(t[0].devMinor, 0u);
  // Index 6 is I:, the mount point with the escaped space, so the fields after an escape must
  // still be split correctly.
  EXPECT_EQ(t[6].fsType, "vfat");
  EXPECT_EQ(t[6].source, "/dev/sdb1");
  EXPECT_EQ(t[7].source, "server:/export");
}

TEST(DriveTable, EdgeCases) {
  struct Case {
    const char* pszName;
    std::string text;
    std::vector<std::string> mounts;  // C: first
  };
  std::string many;
  // Two digits keep byte order and number order the same. With no root line C: is added for "/",
  // which leaves D: to Z:, 23 letters: /m00 to /m22 are listed and /m23 to /m29 fall off the end.
  for (int i = 0; i < 30; i++) {
    char sz[128];
    snprintf(sz, sizeof sz, "%d 1 8:%d / /m%02d rw - ext4 /dev/sdx%d rw\n", 100 + i, i, i, i);
    many += sz;
  }
  std::vector<std::string> manyWant = {"/"};
  for (int i = 0; i < 23; i++)
    manyWant.push_back("/m" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  // In the case of two mounts on /data, the later tmpfs hides the ext4 one and is itself of a kind
  // that gets no letter, so /data disappears altogether. In the last case fuse.sshfs counts, while
  // fuse.portal and fusectl do not, so matching on the start "fuse" alone would list too much.
  Case cases[] = {
      {"no root line still has C:", "41 1 8:1 / /data rw - ext4 /dev/sda1 rw\n", {"/", "/data"}},
      {"root of any kind is C:", "1 0 0:30 / / rw - overlay overlay rw\n", {"/"}},
      {"mount over the same point: the last counts",
       "41 1 8:1 / /data rw - ext4 /dev/sda1 rw\n42 1 0:40 / /data rw - tmpfs tmpfs rw\n",
       {"/"}},
      {"letters end at Z:", many, manyWant},
      {"garbage lines are skipped",
       "nonsense\n\n41 1 8:1 / /x rw - ext4 /dev/sda1 rw\n",
       {"/", "/x"}},
      {"network and fuse kinds",
       "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:41 / /n3 rw - nfs n:/x rw\n"
       "3 1 0:42 / /s3 rw - smb3 //s/x rw\n4 1 0:43 / /f rw - fuse.sshfs h:/ rw\n"
       "5 1 0:44 / /p rw - fuse.portal portal rw\n6 1 0:45 / /c rw - fusectl fusectl rw\n",
       {"/", "/f", "/n3", "/s3"}},
  };
  for (const Case& c : cases) {
    std::vector<DriveEntry> t = DriveTableFromMountinfo(c.text);
    std::vector<std::string> got;
    for (size_t i = 0; i < t.size(); i++) {
      got.push_back(t[i].mountPoint);
      // Letters follow on from C: without gaps, so a skipped or dropped mount must not use one up.
      EXPECT_EQ(t[i].ulDrive, ULONG(3 + i)) << c.pszName;
    }
    EXPECT_EQ(got, c.mounts) << c.pszName;
  }
}

// Bind mounts: a mount whose files another listed mount already reaches (same
// device, root at or above its own) gets no letter; the property over every case is
// that no folder of a device is reachable from two listed drives.
TEST(DriveTable, BindsNeverListAFileTwice) {
  std::string binds25 = "1 0 254:0 / / rw - ext4 /dev/vda rw\n";
  // 25 binds are more than the 23 letters after C:, so a table that listed them would also run out
  // of letters. All of them lie on the root's device and only C: may remain.
  for (int i = 0; i < 25; i++)
    binds25 += std::to_string(10 + i) + " 1 254:0 /srv/d" + std::to_string(i) + " /mnt/b" +
               std::to_string(i) + " rw - ext4 /dev/vda rw\n";
  // The order of the mounts must not decide coverage: /aaa comes before /zzz, but its root /a/b
  // lies under /zzz's root /a, so /aaa is the one to go. Coverage also goes by whole names: /xy
  // starts with /x but is a sibling of it, and keeps its letter.
  struct Case {
    const char* pszName;
    std::string text;
    std::vector<std::string> mounts;  // C: first
  } cases[] = {
      {"subfolder of the root's device",
       "1 0 254:0 / / rw - ext4 /dev/vda rw\n2 1 254:0 /srv/data /mnt/data rw - ext4 /dev/vda rw\n",
       {"/"}},
      {"subfolder of another listed device",
       "1 0 254:0 / / rw - ext4 /dev/vda rw\n2 1 8:1 / /home rw - ext4 /dev/sda1 rw\n"
       "3 1 8:1 /me/music /music rw - ext4 /dev/sda1 rw\n",
       {"/", "/home"}},
      {"the same root twice: the first in byte order",
       "1 0 254:0 / / rw - ext4 /dev/vda rw\n2 1 8:1 /data /srv/x rw - ext4 /dev/sda1 rw\n"
       "3 1 8:1 /data /media/x rw - ext4 /dev/sda1 rw\n",
       {"/", "/media/x"}},
      {"a bind of a device listed nowhere else",
       "1 0 254:0 / / rw - ext4 /dev/vda rw\n2 1 8:17 /photos /media/photos rw - vfat /dev/sdb1 "
       "rw\n",
       {"/", "/media/photos"}},
      {"the higher root comes later in byte order",
       "1 0 254:0 / / rw - ext4 /dev/vda rw\n2 1 8:1 /a/b /aaa rw - ext4 /dev/sda1 rw\n"
       "3 1 8:1 /a /zzz rw - ext4 /dev/sda1 rw\n",
       {"/", "/zzz"}},
      {"sibling folders and a name prefix are not covered",
       "1 0 254:0 / / rw - ext4 /dev/vda rw\n2 1 8:1 /x /m1 rw - ext4 /dev/sda1 rw\n"
       "3 1 8:1 /y /m2 rw - ext4 /dev/sda1 rw\n4 1 8:1 /xy /m3 rw - ext4 /dev/sda1 rw\n",
       {"/", "/m1", "/m2", "/m3"}},
      {"25 binds of the root's device", binds25, {"/"}},
  };
  for (const Case& c : cases) {
    // Names the case in the failures of the pair loop below, which prints only mount points.
    SCOPED_TRACE(c.pszName);
    std::vector<DriveEntry> t = DriveTableFromMountinfo(c.text);
    std::vector<std::string> got;
    for (const DriveEntry& de : t) got.push_back(de.mountPoint);
    EXPECT_EQ(got, c.mounts);
    // The property, from the mount lines of the listed drives.
    std::map<std::string, std::pair<std::string, std::string>> byMount;  // device, root
    std::istringstream in(c.text);
    std::string strId, strParent, strDev, strRoot, strMount, strRest;
    // The first five blank-separated fields are enough, and getline drops the rest of the line.
    // This works on the raw text because no mount point in these cases holds an escaped character.
    while (in >> strId >> strParent >> strDev >> strRoot >> strMount && std::getline(in, strRest))
      byMount[strMount] = {strDev, strRoot};
    for (size_t i = 0; i < t.size(); i++)
      for (size_t j = 0; j < t.size(); j++) {
        // Both orders of a pair are visited, since one root lying under the other is a one-way
        // relation.
        if (i == j) continue;
        auto a = byMount[t[i].mountPoint], b = byMount[t[j].mountPoint];
        // Tells whether b's root is at or below a's. "/" needs its own test because "/" + "/"
        // would match no root. The added slash keeps to whole names: /a/b starts with "/a/", but
        // /xy does not start with "/x/". rfind from position 0 is a plain prefix test.
        bool fUnder =
            a.second == "/" || b.second == a.second || b.second.rfind(a.second + "/", 0) == 0;
        EXPECT_FALSE(a.first == b.first && fUnder)
            << t[j].mountPoint << " under " << t[i].mountPoint;
      }
  }
}

TEST(DriveTable, RealTableHasRootAsC) {
  // Only the table of this machine; other tests install their own afterwards.
  const DriveEntry* c = DriveTableFind(DRIVE_C);
  if (!c) GTEST_SKIP() << "a test table without C: is installed";
  if (c->mountPoint != "/") GTEST_SKIP() << "a test table is installed";
  // A: and B: are numbers 1 and 2; the table of the machine starts at 3, with the root.
  EXPECT_EQ(DriveTableFind(1), nullptr);
  EXPECT_EQ(DriveTableFind(2), nullptr);
}

// ---- path forms ------------------------------------------------------------------------

TEST(PathForms, ProgramToNativeAndBack) {
  // The mounts are nested, so a native path such as /mnt/data/inner/q lies under all three, and
  // the deepest one has to win.
  DriveEntry c, d, e;
  c.ulDrive = 3, c.mountPoint = "/";
  d.ulDrive = 4, d.mountPoint = "/mnt/data";
  e.ulDrive = 5, e.mountPoint = "/mnt/data/inner";
  // D: is the current drive with a\b as its directory, the base for names without a drive or a
  // leading slash. E: has no directory set, so "E:x" starts at its root.
  DosTestSetDriveTable({c, d, e}, 4, "a\\b");

  // ".." stops at the drive's root and not at the native one: four steps up from D:\a\b end at
  // /mnt/data, though only two were possible. Bytes such as \x01 and \xff pass through as they
  // are, and a drive that is not in the table fails.
  struct ToNative {
    const char* pszProgram;
    const char* pszNative;  // null: fails
  } toNative[] = {
      {"C:\\", "/"},
      {"C:\\home\\me", "/home/me"},
      {"c:/home/me", "/home/me"},
      {"\\x", "/mnt/data/x"},
      {"/x/y", "/mnt/data/x/y"},
      {"c", "/mnt/data/a/b/c"},
      {"..", "/mnt/data/a"},
      {"..\\..\\..\\..", "/mnt/data"},
      {"D:", "/mnt/data/a/b"},
      {"E:", "/mnt/data/inner"},
      {"E:x", "/mnt/data/inner/x"},
      {"C:\\a\\.\\b\\..\\c\\", "/a/c"},
      {"D:\\a\\\\b", "/mnt/data/a/b"},
      {"C:\\..\\..", "/"},
      {"C:\\sp ace\\\x01\xff", "/sp ace/\x01\xff"},
      {"X:\\", nullptr},
      {"A:", nullptr},
  };
  for (const ToNative& t : toNative) {
    std::string native = "unchanged";
    bool f = DosNativePath(t.pszProgram, native);
    EXPECT_EQ(f, t.pszNative != nullptr) << t.pszProgram;
    // The text is compared only after a success; for a failing path the return value alone is
    // checked.
    if (f && t.pszNative) {
      EXPECT_EQ(native, t.pszNative) << t.pszProgram;
    }
  }

  // The path is tidied before its mount is looked up: /mnt//data/./x/../y becomes /mnt/data/y and
  // so D:\y. A mount matches whole names only, which leaves /mnt/database on C:. A native name
  // holding a backslash fails, as the program form would read it as two names.
  struct ToProgram {
    const char* pszNative;
    const char* pszProgram;  // null: fails
  } toProgram[] = {
      {"/", "C:\\"},
      {"/home/me", "C:\\home\\me"},
      {"/mnt/data", "D:\\"},
      {"/mnt/data/", "D:\\"},
      {"/mnt/data/x", "D:\\x"},
      {"/mnt/database", "C:\\mnt\\database"},
      {"/mnt/data/inner/q", "E:\\q"},
      {"/mnt//data/./x/../y", "D:\\y"},
      {"/mnt/data/a\\b", nullptr},
      {"relative", nullptr},
      {"", nullptr},
  };
  for (const ToProgram& t : toProgram) {
    std::string program = "unchanged";
    bool f = DosProgramPath(t.pszNative, program);
    EXPECT_EQ(f, t.pszProgram != nullptr) << t.pszNative;
    if (f && t.pszProgram) {
      EXPECT_EQ(program, t.pszProgram) << t.pszNative;
    }
  }
  // The table is shared by the tests of the process, so the made-up drives must not outlive this
  // one.
  DosTestSetDriveTable({}, 3);
}

// The letter is read only from A-Z or a-z before a colon: the neighbours of both ranges
// in ASCII name no drive, and a letter alone is a relative name.
TEST(PathForms, DriveLetterOnlyFromALetterAndAColon) {
  // Number 0 means that the text names no drive. The byte \xc3 is negative where char is signed,
  // so it also tests the range comparison.
  struct Case {
    const char* psz;
    ULONG ulDrive;
  } cases[] = {
      {"A:", 1}, {"c:\\x", 3}, {"C:x", 3}, {"z:", 26},  {"Z:\\", 26}, {"@:", 0}, {"[:", 0},
      {"`:", 0}, {"{:", 0},    {"c", 0},   {"c\\:", 0}, {":", 0},     {"", 0},   {"\xc3:", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosDriveOfPath(c.psz), c.ulDrive) << c.psz;
    if (c.ulDrive) {
      // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'c' (0x63) becomes 'C'
      // (0x43), and 'Z' stays as it is.
      EXPECT_EQ(DosDriveLetter(c.ulDrive), c.psz[0] & ~0x20) << c.psz;
    }
  }
  EXPECT_EQ(DosDriveOfPath(nullptr), 0u);

  DriveEntry c, d;
  c.ulDrive = 3, c.mountPoint = "/";
  d.ulDrive = 4, d.mountPoint = "/mnt/data";
  DosTestSetDriveTable({c, d}, 3);
  std::string mount = "unchanged";
  EXPECT_TRUE(DosQueryDriveMount(4, mount));
  EXPECT_EQ(mount, "/mnt/data");
  EXPECT_FALSE(DosQueryDriveMount(5, mount));
  // A failed query leaves the caller's string alone, so the mount of drive 4 is still there.
  EXPECT_EQ(mount, "/mnt/data");
  DosTestSetDriveTable({}, 3);
}

// ---- drives and current directories -----------------------------------------------------

class CurrentDir : public TempDrive {};

TEST_F(CurrentDir, DefaultDiskExactlyForListedDrives) {
  EXPECT_EQ(CurDisk(), DRIVE_D);
  ULONG ulMap = 0, ulDrive = 0;
  EXPECT_EQ(DosQueryCurrentDisk(&ulDrive, &ulMap), 0u);
  // Bit 0 stands for A:, so C: (3) is bit 2 and D: (4) is bit 3, which makes 12.
  EXPECT_EQ(ulMap, (1u << 2) | (1u << 3));
  // Covers zero, letters without a drive and numbers past Z: (26). A refusal must leave the
  // current drive as it was, which the next check confirms.
  for (ULONG ul : {0u, 1u, 2u, 5u, 26u, 27u, 1000u}) EXPECT_NE(DosSetDefaultDisk(ul), 0u) << ul;
  EXPECT_EQ(CurDisk(), DRIVE_D);
  EXPECT_EQ(DosSetDefaultDisk(DRIVE_C), 0u);
  EXPECT_EQ(CurDisk(), DRIVE_C);
  EXPECT_EQ(CurDir(DRIVE_C), "");
  // CurDir reports a failure as text that begins with "<error".
  EXPECT_NE(CurDir(7).rfind("<error", 0), std::string::npos);
}

// Each step starts where the one before it ended, so the order of the rows matters. From a\b,
// ".\c\..\.." goes through a\b\c and back to a\b, then ends in a.
TEST_F(CurrentDir, MovesByTextAndKeepsPerDriveDirectories) {
  MkDir("a");
  MkDir("a/b");
  MkDir("a/b/c");
  MkDir("x");
  struct Step {
    const char* pszSet;
    APIRET rc;
    const char* pszAfter;  // D:'s current directory afterwards
  } steps[] = {
      {"a", 0, "a"},
      {"b\\c", 0, "a\\b\\c"},
      {"..", 0, "a\\b"},
      {".\\c\\..\\..", 0, "a"},
      {"\\x", 0, "x"},
      {"D:\\a\\b", 0, "a\\b"},
      {"D:/a/b/c/", 0, "a\\b\\c"},
      {"..\\..\\..\\..\\..", 0, ""},
      {"a/b", 0, "a\\b"},
      {"nope", ENOENT, "a\\b"},
      {"\\a\\nope\\c", ENOENT, "a\\b"},
      {"C:\\", 0, "a\\b"},  // another drive's directory only
      {"C:\\tmp", 0, "a\\b"},
      {"X:\\", ENODEV, "a\\b"},
  };
  // A move that fails must change nothing, and a move on another drive must change neither D:'s
  // directory nor the current drive.
  for (const Step& s : steps) {
    EXPECT_EQ(DosSetCurrentDir(s.pszSet), s.rc) << s.pszSet;
    EXPECT_EQ(CurDir(DRIVE_D), s.pszAfter) << s.pszSet;
    EXPECT_EQ(CurDisk(), DRIVE_D) << s.pszSet;
  }
  EXPECT_EQ(CurDir(DRIVE_C), "tmp");
  // A relative move of C: is taken from C:'s own directory.
  EXPECT_EQ(DosSetCurrentDir("C:.."), 0u);
  EXPECT_EQ(CurDir(DRIVE_C), "");
}

TEST_F(CurrentDir, FileIsNoDirectoryAndStartDirectoryIsInstalled) {
  MkDir("a");
  MkFile("a/f");
  // Installs the drives again with a start directory, so the relative "f" below means a/f.
  Install("a");
  EXPECT_EQ(CurDir(), "a");
  EXPECT_EQ(DosSetCurrentDir("f"), ULONG(ENOTDIR));
  EXPECT_EQ(CurDir(), "a");
}

// A symbolic link named in the text is followed like cd does, and ".." afterwards
// goes up in the text, not to the link target's parent.
TEST_F(CurrentDir, SymbolicLinkIsFollowedAndDotDotIsTextual) {
  // "sub" exists only inside real/, which makes it the sign of having gone up from the link's
  // target instead of from the link's own place in the text.
  MkDir("real");
  MkDir("real/sub");
  MkDir("real/sub/deeper");
  MkFile("real/sub/marker");
  MkLink("real/sub", "link");
  ASSERT_EQ(DosSetCurrentDir("link"), 0u);
  EXPECT_EQ(CurDir(), "link");
  std::vector<Found> v = FindAll("marker", 0);
  ASSERT_EQ(v.size(), 1u);
  // "deeper" exists only under the link's target, so this move has to pass through the link while
  // the text keeps the link's name.
  ASSERT_EQ(DosSetCurrentDir("deeper"), 0u);
  EXPECT_EQ(CurDir(), "link\\deeper");
  ASSERT_EQ(DosSetCurrentDir("D:\\link"), 0u);
  EXPECT_EQ(FindAll("marker", 0).size(), 1u);
  ASSERT_EQ(DosSetCurrentDir(".."), 0u);
  EXPECT_EQ(CurDir(), "");
  // At D:'s root, not in real/: the link itself is listed.
  EXPECT_EQ(FindAll("link", 0).size(), 1u);
  EXPECT_TRUE(FindAll("sub", FILE_DIRECTORY).empty());
}

TEST_F(CurrentDir, RemovedDirectoryCannotBeQueried) {
  MkDir("gone");
  ASSERT_EQ(DosSetCurrentDir("gone"), 0u);
  ASSERT_EQ(rmdir(N("gone").c_str()), 0);
  // The buffer is large enough, so the query can fail only because the directory is gone.
  ULONG cb = 100;
  char sz[100];
  EXPECT_NE(DosQueryCurrentDir(0, sz, &cb), 0u);
  EXPECT_NE(DosSetCurrentDir("D:\\gone"), 0u);
  // The root does not depend on the removed directory, so this move is the way back to a usable
  // state.
  EXPECT_EQ(DosSetCurrentDir("\\"), 0u);
  EXPECT_EQ(CurDir(), "");
}

TEST_F(CurrentDir, SmallBufferGetsNeededSize) {
  MkDir("abcdef");
  ASSERT_EQ(DosSetCurrentDir("abcdef"), 0u);
  char sz[4];
  ULONG cb = sizeof sz;
  EXPECT_EQ(DosQueryCurrentDir(0, sz, &cb), ULONG(ERANGE));
  // The needed size includes the final zero byte: six letters and one.
  EXPECT_EQ(cb, 7u);
}

// Permission checks mean nothing as root: the child drops to nobody first.
TEST_F(CurrentDir, UnsearchableDirectoryIsNotEnteredWithoutPrivileges) {
  KORVEL_SKIP_UNLESS_ROOT();
  MkDir("open");
  MkDir("open/nox", 0754);  // others may read but not search
  MkDir("open/nor", 0751);  // others may search but not read
  MkFile("open/nor/f");
  // Entered before privileges are dropped, so the relative moves in the child start from here.
  ASSERT_EQ(DosSetCurrentDir("open"), 0u);
  // The checks run in a child, where a failed EXPECT would not reach this process, so each returns
  // its own number and 0 means that all passed.
  int iFailed = korvel_test::CheckAsNobody([] {
    if (DosSetCurrentDir("nox") != EACCES) return 11;
    if (CurDir() != "open") return 12;
    if (DosSetCurrentDir("D:\\open\\nox") != EACCES) return 13;
    if (DosSetCurrentDir("nor") != 0) return 14;
    if (CurDir() != "open\\nor") return 15;
    APIRET rc = 0;
    // Entering a directory needs only search permission, but listing it needs read permission. The
    // failure must be reported as EACCES and not pass for an empty result.
    if (!FindAll("*.*", 0x17, &rc).empty() || rc != EACCES) return 16;
    return 0;
  });
  EXPECT_EQ(iFailed, 0) << "failed at check " << iFailed;
}

// 10,000 levels (paths far beyond PATH_MAX): down by name, up by the full level
// path as the walk does, with a handful of descriptors whatever the depth.
TEST_F(CurrentDir, TenThousandLevelsDownAndUp) {
  const int cLevels = 10000;
  int fd = open(root.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // One level at a time, relative to the parent's descriptor, because a full path would soon
  // exceed PATH_MAX. Each parent is closed once its child is open, so the test itself holds a
  // single descriptor.
  for (int i = 0; i < cLevels; i++) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int nfd = openat(fd, "d", O_PATH | O_DIRECTORY);
    close(fd);
    ASSERT_GE(nfd, 0);
    fd = nfd;
  }
  int fdFile = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fdFile, 0);
  ASSERT_EQ(write(fdFile, "xyz", 3), 3);
  close(fdFile);
  close(fd);

  // Counted after the test has closed its own descriptors, so any growth comes from the moves
  // below.
  int cFdsBefore = CountOpenFds();
  std::string strDir;
  for (int i = 0; i < cLevels; i++) {
    ASSERT_EQ(DosSetCurrentDir("d"), 0u) << i;
    strDir += strDir.empty() ? "d" : "\\d";
    ULONG cb = 0;
    // With no buffer and size 0 the call reports only the size it needs, which checks the depth
    // without copying the text: at level 3, "d\d\d" is 5 characters and cb is 6.
    ASSERT_EQ(DosQueryCurrentDir(0, nullptr, &cb), ULONG(ERANGE));
    ASSERT_EQ(cb, strDir.size() + 1);
  }
  EXPECT_EQ(CurDir(), strDir);
  // A small fixed allowance: one descriptor kept per level would exceed it by thousands.
  EXPECT_LE(CountOpenFds(), cFdsBefore + 4);

  std::vector<Found> v = FindAll("*.txt", 0x17);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].cb, 3u);
  std::string strFull = "D:\\" + strDir + "\\bottom.txt";
  FILESTATUS3 fs;
  EXPECT_EQ(DosQueryPathInfo(strFull.c_str(), FIL_STANDARD, &fs, sizeof fs), 0u);
  EXPECT_EQ(fs.cbFile, 3u);
  std::string strNative;
  ASSERT_TRUE(DosNativePath(strFull.c_str(), strNative));
  // Each level adds "/d", two bytes, and "/bottom.txt" adds 11.
  EXPECT_EQ(strNative.size(), root.size() + 2 * cLevels + 11);

  for (int i = cLevels - 1; i >= 0; i--) {
    // Each level up drops "\d". The last one is a lone "d" of length 1, where size() - 2 would
    // wrap around to a huge size.
    strDir.resize(i == 0 ? 0 : strDir.size() - 2);
    std::string strLevel = "D:\\" + strDir;
    ASSERT_EQ(DosSetCurrentDir(strLevel.c_str()), 0u) << i;
    // The text is up to 19,999 characters long, so it is compared in full only at every thousandth
    // level.
    if (i % 1000 == 0) {
      ASSERT_EQ(CurDir(), strDir);
    }
  }
  EXPECT_EQ(CurDir(), "");
  EXPECT_LE(CountOpenFds(), cFdsBefore + 4);

  // Straight to the bottom in one absolute move, and up again by "..".
  std::string strBottom = "D:\\d";
  // Starts at 1 because the first "\d" is already in the string.
  for (int i = 1; i < cLevels; i++) strBottom += "\\d";
  ASSERT_EQ(DosSetCurrentDir(strBottom.c_str()), 0u);
  EXPECT_EQ(FindAll("bottom.txt", 0).size(), 1u);
  for (int i = 0; i < cLevels; i++) ASSERT_EQ(DosSetCurrentDir(".."), 0u);
  EXPECT_EQ(CurDir(), "");
  // Finding the first "d" here shows that the search runs in D:'s root again, and not just that
  // the text is empty.
  EXPECT_EQ(FindAll("d", FILE_DIRECTORY).size(), 1u);
}

}  // namespace
