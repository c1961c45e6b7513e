// Directory searches, wildcards, attributes, file status and delete on real trees.
#include "tests/common/unprivileged.h"
#include "tests/engine/dos_fixture.h"
// After the fixture: <sys/mount.h> brings a CTIME macro of the terminal settings.
#include <sys/mount.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace {

using namespace dos_test;

// Runs name matching, directory searches, status queries and deletes against real trees in a
// temporary folder that serves as drive D:. The matching table needs no files. The other tests
// build entries with native calls, query them through the Dos calls, and compare names, sizes,
// attributes and error codes. FindAll opens, drains and closes a search in one go, so tests that
// need a live handle call DosFindFirst themselves. D: is the current drive with an empty current
// directory, so a pattern without a drive starts at the folder's root.
TEST(MatchName, Table) {
  // The dot is treated unevenly: a trailing ".*" also accepts a name without a dot ("README.*"
  // takes "README" but not "READMEX"), while "*.EXE" needs a real dot and refuses "exe".
  struct Case {
    const char* pszPattern;
    const char* pszName;
    bool fMatch;
  } cases[] = {
      {"*.*", "plain", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".hidden", true},
      {"*.*", ".", true},
      {"*", "anything.at.all", true},
      {"README.*", "README", true},
      {"README.*", "readme.txt", true},
      {"README.*", "README.", true},
      {"README.*", "READMEX", false},
      {"*.EXE", "prog.exe", true},
      {"*.EXE", "prog.exe.bak", false},
      {"*.EXE", "exe", false},
      {"*.exe", "PROG.EXE", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a.c", true},
      {"???", "\xc3\xa4x", true},  // '?' is one byte, not one character
      {"\xc3\xa4*", "\xc3\xa4rger", true},
      {"\xc3\x84*", "\xc3\xa4rger", false},  // only A-Z fold
      {"\xe9", "\xc9", false},
      {"[]", "[]", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"f*o", "foo", true},
      {"f*o", "fo", true},
      {"f*o", "f", false},
      {"", "x", false},
      {"x", "", false},
      {"**.*", "nodot", true},
      {"*.txt", "a.TXT", true},
      {"{", "[", false},  // '{' is not 'Z'+33
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosMatchName(c.pszPattern, c.pszName), c.fMatch ? TRUE : FALSE)
        << c.pszPattern << " / " << c.pszName;
}

class Find : public TempDrive {};

TEST_F(Find, AttributesSizesAndMask) {
  MkDir("dir");
  MkDir("rodir", 0555);
  MkFile("file", "12345");
  MkFile("rofile", "abc", 0444);
  MkLink("dir", "linkdir");
  MkLink("nowhere", "dangling");
  ASSERT_EQ(mkfifo(N("fifo").c_str(), 0644), 0);
  MkFile("dir/inside");

  // Links are reported as themselves, not as their targets: "linkdir" has no directory bit and
  // size 3, the length of "dir", and "dangling" has size 7, the length of "nowhere". Mode 0555
  // adds the read-only bit 0x01 to 0x10, giving 0x11. The rows stand in byte order so that they
  // can be compared with the sorted results.
  struct Want {
    const char* pszName;
    ULONG attr;
    uint64_t cb;
    bool fWithoutDirMask;  // also returned when the mask has no FILE_DIRECTORY
  } want[] = {
      {".", 0x10, 0, false},   {"..", 0x10, 0, false},    {"dangling", 0, 7, true},
      {"dir", 0x10, 0, false}, {"fifo", 0, 0, true},      {"file", 0, 5, true},
      {"linkdir", 0, 3, true}, {"rodir", 0x11, 0, false}, {"rofile", 0x01, 3, true},
  };
  // Only the directory bit changes the result. Masks 0x17 and 0x10 return all nine names; 0x07 and
  // 0x00 drop the four directories. The read-only file comes back even with mask 0.
  for (ULONG flMask : {0x17u, 0x10u, 0x07u, 0x00u}) {
    std::vector<Found> got = FindAll("*.*", flMask);
    // The order of a native directory listing is not defined, so it is sorted before comparing.
    std::sort(got.begin(), got.end());
    std::vector<std::string> wantNames;
    for (const Want& w : want)
      if ((flMask & FILE_DIRECTORY) || w.fWithoutDirMask) wantNames.push_back(w.pszName);
    std::vector<std::string> gotNames;
    for (const Found& f : got) gotNames.push_back(f.name);
    EXPECT_EQ(gotNames, wantNames) << "mask " << flMask;
    for (const Found& f : got)
      for (const Want& w : want)
        if (f.name == w.pszName) {
          EXPECT_EQ(f.attr, w.attr) << f.name;
          EXPECT_EQ(f.cb, w.cb) << f.name;
        }
  }
  // Paths and drive letters in the pattern; a pattern naming nothing.
  EXPECT_EQ(FindAll("D:\\dir\\*", 0).size(), 1u);
  EXPECT_EQ(FindAll("/dir/in*", 0).size(), 1u);
  // Without a backslash after the colon the pattern is relative to D:'s current directory, here
  // the root, where "fi*" matches "fifo" and "file".
  EXPECT_EQ(FindAll("D:fi*", 0).size(), 2u);
  APIRET rc = 0;
  EXPECT_TRUE(FindAll("*.none", 0x17, &rc).empty());
  EXPECT_EQ(rc, ULONG(ENOENT));
  EXPECT_TRUE(FindAll("nodir\\*", 0x17, &rc).empty());
  EXPECT_EQ(rc, ULONG(ENOENT));
}

// Names are bytes: returned exactly, whatever they hold, except a backslash, which
// the program's form cannot name.
TEST_F(Find, HostileNamesAreExactAndBackslashNamesNeverReturned) {
  // The last name has 255 bytes, the longest that common Linux file systems accept for one entry.
  std::vector<std::string> names = {
      "new\nline", "tab\there", "ctl\x01\x1f",         "bad\xff\xfe utf8",
      "sp ace ",   "-dash",     std::string(255, 'n'),
  };
  for (const std::string& n : names) MkFile(n, "x");
  MkFile("back\\slash");
  MkDir("dir\\with");
  std::vector<Found> got = FindAll("*.*", 0x17);
  std::vector<std::string> gotNames;
  for (const Found& f : got)
    if (f.name != "." && f.name != "..") gotNames.push_back(f.name);
  std::sort(gotNames.begin(), gotNames.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(gotNames, names);
  // Each returned name must also work as input, so a search result can be passed straight back in
  // a path.
  for (const std::string& n : names) {
    FILESTATUS3 fs;
    std::string strPath = "D:\\" + n;
    EXPECT_EQ(DosQueryPathInfo(strPath.c_str(), FIL_STANDARD, &fs, sizeof fs), 0u);
    EXPECT_EQ(fs.cbFile, 1u);
  }
}

TEST_F(Find, MountedFileSystemIsNotReturned) {
  MkDir("plain");
  MkDir("mnt");
  // Mounting needs privileges, so an ordinary run skips here instead of failing.
  if (mount("korvel-test", N("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount tmpfs: " << strerror(errno);
  std::vector<Found> got = FindAll("*.*", 0x17);
  std::vector<std::string> gotNames;
  for (const Found& f : got) gotNames.push_back(f.name);
  std::sort(gotNames.begin(), gotNames.end());
  // The checks from here on are non-fatal, because a fatal one would return before the unmount
  // below and leave the mount inside the temporary folder.
  EXPECT_EQ(gotNames, (std::vector<std::string>{".", "..", "plain"}));
  EXPECT_TRUE(FindAll("mnt", FILE_DIRECTORY).empty());
  // Inside the mount its own "." is still reported.
  EXPECT_EQ(FindAll("D:\\mnt\\*", FILE_DIRECTORY).size(), 2u);
  umount2(N("mnt").c_str(), MNT_DETACH);
}

TEST_F(Find, UnreadableDirectoryFailsWithoutPrivileges) {
  KORVEL_SKIP_UNLESS_ROOT();
  // Mode 0711 gives other users search permission without read permission: they can open an entry
  // by name but cannot list the directory.
  MkDir("locked", 0711);
  MkFile("locked/f");
  // Root bypasses these permission checks, so they run under another identity. The lambda returns
  // a different number for each failed step, and 0 when both pass.
  int iFailed = korvel_test::CheckAsNobody([] {
    APIRET rc = 0;
    if (!FindAll("D:\\locked\\*.*", 0x17, &rc).empty() || rc != EACCES) return 11;
    // The file itself can still be looked at by name.
    FILESTATUS3 fs;
    if (DosQueryPathInfo("D:\\locked\\f", FIL_STANDARD, &fs, sizeof fs) != 0) return 12;
    return 0;
  });
  EXPECT_EQ(iFailed, 0) << "failed at check " << iFailed;
}

// The walk's two passes: a second search of a directory while the first is open,
// both complete and independent.
TEST_F(Find, NestedSearchesOfOneDirectory) {
  for (int i = 0; i < 50; i++) MkFile("f" + std::to_string(i) + ".txt", "1");
  for (int i = 0; i < 20; i++) MkDir("d" + std::to_string(i));
  HDIR hFiles = HDIR_CREATE, hDirs = HDIR_CREATE;
  FILEFINDBUF3 fb;
  ULONG c = 1;
  // DosFindFirst already delivers the first entry, so the count starts at 1 and the loop adds the
  // rest.
  ASSERT_EQ(DosFindFirst("*.txt", &hFiles, 0x17, &fb, sizeof fb, &c, FIL_STANDARD), 0u);
  int cFiles = 1;
  while (DosFindNext(hFiles, &fb, sizeof fb, &c) == 0) cFiles++;
  // The first search has returned its last entry but is still open, so this one must get a handle
  // of its own.
  ASSERT_EQ(DosFindFirst("*.*", &hDirs, FILE_DIRECTORY, &fb, sizeof fb, &c, FIL_STANDARD), 0u);
  EXPECT_NE(hDirs, hFiles);
  int cDirs = 0, cAll = 0;
  do {
    cAll++;
    // The exact comparison works because these directories are writable and carry no read-only
    // bit. The name test leaves out "." and "..", which only cAll counts: 50 files + 20
    // directories + 2 = 72.
    if (fb.attrFile == FILE_DIRECTORY && fb.achName[0] != '.') cDirs++;
  } while (DosFindNext(hDirs, &fb, sizeof fb, &c) == 0);
  EXPECT_EQ(DosFindClose(hFiles), 0u);
  EXPECT_EQ(DosFindClose(hDirs), 0u);
  EXPECT_EQ(cFiles, 50);
  EXPECT_EQ(cDirs, 20);
  EXPECT_EQ(cAll, 72);
  EXPECT_EQ(DosFindClose(hDirs), ULONG(EBADF));
  EXPECT_EQ(DosFindNext(hDirs, &fb, sizeof fb, &c), ULONG(EBADF));
}

TEST_F(Find, BadArgumentsAreRefused) {
  MkFile("f");
  FILEFINDBUF3 fb;
  ULONG c = 1;
  // Neither HDIR_CREATE nor the handle of an open search.
  HDIR h = 5;
  EXPECT_EQ(DosFindFirst("*", &h, 0, &fb, sizeof fb, &c, FIL_STANDARD), ULONG(EINVAL));
  h = HDIR_CREATE;
  // A buffer even one byte short of the full structure is refused.
  EXPECT_EQ(DosFindFirst("*", &h, 0, &fb, sizeof fb - 1, &c, FIL_STANDARD), ULONG(EINVAL));
  EXPECT_EQ(DosFindFirst("*", &h, 0, &fb, sizeof fb, &c, 2), ULONG(EINVAL));
  EXPECT_EQ(DosFindFirst("X:\\*", &h, 0, &fb, sizeof fb, &c, FIL_STANDARD), ULONG(ENODEV));
  // A refused search leaves the handle variable untouched, which is also why the calls above can
  // share it.
  EXPECT_EQ(h, HDIR_CREATE);
}

// The status of the entry just returned is served from the search itself: even a
// file removed in between still answers, until the search is closed.
TEST_F(Find, StatusOfJustFoundEntryNeedsNoLookup) {
  MkDir("sub");
  MkFile("sub/f", "1234");
  // The first pair is the access time and the second the modification time; only the second is
  // checked below.
  struct timeval tv[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimes(N("sub/f").c_str(), tv), 0);
  // The search uses a bare name and the query a full path, so the found entry has to be recognised
  // across both spellings.
  ASSERT_EQ(DosSetCurrentDir("sub"), 0u);
  HDIR h = HDIR_CREATE;
  FILEFINDBUF3 fb;
  ULONG c = 1;
  ASSERT_EQ(DosFindFirst("f", &h, 0x17, &fb, sizeof fb, &c, FIL_STANDARD), 0u);
  // Removed natively, behind the engine's back, so a fresh lookup could no longer succeed.
  ASSERT_EQ(unlink(N("sub/f").c_str()), 0);
  FILESTATUS3 fs{};
  EXPECT_EQ(DosQueryPathInfo("D:\\sub\\f", FIL_STANDARD, &fs, sizeof fs), 0u);
  EXPECT_EQ(fs.mtime, 1234567890);
  EXPECT_EQ(fs.cbFile, 4u);
  EXPECT_EQ(fs.attrFile, 0u);
  DosFindClose(h);
  EXPECT_EQ(DosQueryPathInfo("D:\\sub\\f", FIL_STANDARD, &fs, sizeof fs), ULONG(ENOENT));
}

TEST_F(Find, QueryPathInfoByName) {
  MkDir("d", 0555);
  MkFile("f", "hello", 0444);
  MkLink("f", "l");
  struct timeval tv[2] = {{1000000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimes(N("f").c_str(), tv), 0);
  // The status of "l" describes the link itself: size 1, the length of "f", and no read-only bit
  // although its target has one. A path that continues below a plain file gives ENOTDIR rather
  // than ENOENT.
  struct Case {
    const char* pszPath;
    APIRET rc;
    uint64_t cb;
    ULONG attr;
  } cases[] = {
      {"D:\\f", 0, 5, 0x01},     {"\\f", 0, 5, 0x01},           {"f", 0, 5, 0x01},
      {"D:/d/../f", 0, 5, 0x01}, {"D:\\d", 0, 0, 0x11},         {"D:\\", 0, 0, 0x10},
      {"D:\\l", 0, 1, 0},        {"D:\\missing", ENOENT, 0, 0}, {"D:\\f\\x", ENOTDIR, 0, 0},
      {"Q:\\f", ENODEV, 0, 0},
  };
  for (const Case& c : cases) {
    FILESTATUS3 fs{};
    EXPECT_EQ(DosQueryPathInfo(c.pszPath, FIL_STANDARD, &fs, sizeof fs), c.rc) << c.pszPath;
    if (c.rc != 0) continue;
    EXPECT_EQ(fs.cbFile, c.cb) << c.pszPath;
    EXPECT_EQ(fs.attrFile, c.attr) << c.pszPath;
  }
  FILESTATUS3 fs{};
  ASSERT_EQ(DosQueryPathInfo("D:\\f", FIL_STANDARD, &fs, sizeof fs), 0u);
  EXPECT_EQ(fs.mtime, 1500000000);
}

TEST_F(Find, DeleteRemovesExactlyTheNamedEntry) {
  MkFile("file", "x");
  MkDir("dir");
  MkFile("target", "keep");
  MkLink("target", "link");
  MkLink("dir", "dirlink");
  MkLink("nowhere", "dangling");
  // The rows run in order on one tree, so order matters: "D:\\file" succeeds first and gives
  // ENOENT when repeated. A link to a directory is deleted like a file, while the directory itself
  // gives EISDIR. An empty pszSurvive stands for the drive's root.
  struct Case {
    const char* pszPath;
    APIRET rc;
    const char* pszGone;     // native entry that must be gone, or null
    const char* pszSurvive;  // native entry that must still be there, or null
  } cases[] = {
      {"D:\\file", 0, "file", nullptr},       {"D:\\link", 0, "link", "target"},
      {"D:\\dirlink", 0, "dirlink", "dir"},   {"dangling", 0, "dangling", nullptr},
      {"D:\\dir", EISDIR, nullptr, "dir"},    {"D:\\", EISDIR, nullptr, ""},
      {"D:\\file", ENOENT, nullptr, nullptr}, {"Q:\\x", ENODEV, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosDelete(c.pszPath), c.rc) << c.pszPath;
    struct stat st;
    if (c.pszGone) {
      // lstat looks at the link itself. With stat, "dangling" would seem gone even if the delete
      // had done nothing.
      EXPECT_NE(lstat(N(c.pszGone).c_str(), &st), 0) << c.pszPath;
    }
    if (c.pszSurvive) {
      EXPECT_EQ(lstat(N(c.pszSurvive).c_str(), &st), 0) << c.pszPath;
    }
  }
  // Reading the target back shows that deleting its link left the contents alone, not just the
  // name.
  std::string data(4, 0);
  int fd = open(N("target").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read(fd, data.data(), 4), 4);
  close(fd);
  EXPECT_EQ(data, "keep");
}

// A deep walk keeps one search per level open; none of them may hold a descriptor.
TEST_F(Find, OpenSearchesHoldNoDescriptors) {
  for (int i = 0; i < 200; i++) MkDir("d" + std::to_string(i));
  int cBefore = CountOpenFds();
  std::vector<HDIR> open;
  for (int i = 0; i < 200; i++) {
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 fb;
    ULONG c = 1;
    std::string spec = "d" + std::to_string(i) + "\\*.*";
    ASSERT_EQ(DosFindFirst(spec.c_str(), &h, 0x17, &fb, sizeof fb, &c, FIL_STANDARD), 0u);
    open.push_back(h);
  }
  // One descriptor per search would add 200; the margin of 2 allows for a few that do not grow
  // with the number of searches.
  EXPECT_LE(CountOpenFds(), cBefore + 2);
  for (HDIR h : open) EXPECT_EQ(DosFindClose(h), 0u);
}

}  // namespace
