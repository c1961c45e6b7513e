// The content comparison of name groups on real trees: a table of cases, then the
// files that change, vanish or turn into links while they are compared, rights taken
// away, and a stop in the middle of the reads.
#include "engine/content.h"

#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/search_hooks.h"
#include "tests/engine/dos_fixture.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

// One row after the comparison: its file relative to the tree, class, file number,
// state, reason and flags.
struct Row {
  std::string rel;
  ULONG iGroup = 0, iClass = 0, iFile = 0;
  int state = 0, err = 0;
  USHORT flags = 0;
};

std::string Bytes(size_t cb, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(cb, '\0');
  for (char& c : s) c = (char)(gen() & 0xFF);
  return s;
}

void Write(const std::string& path, const std::string& data, off_t off = 0) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), off), (ssize_t)data.size());
  close(fd);
}

// Searches the tree as drive C: for duplicates, calls between() once the names are
// listed, then compares the groups; the rows in their new order.
std::vector<Row> Compare(const std::string& root, ULONG cThreads,
                         const std::function<void()>& between = {}, APIRET* pRc = nullptr,
                         const CONTENTRUN* pRun = nullptr) {
  UseDrives({root});
  SEARCHREQUEST req = MakeRequest("C:\\");
  HMQ hmq = TestQueue();
  HWND hwnd = MqCreateHandle(hmq);
  req.hwndSearch = hwnd;
  TID tid = 0;
  EXPECT_EQ(DosCreateThread(&tid, SearchThread, &req, 0, CB_SEARCH_STACK), 0u);
  QMSG q;
  while (MqGetTimeout(hmq, &q, 120000) && q.msg != UM_SEARCHDONE && q.msg != UM_SEARCHFAILED) {
  }
  DosWaitThread(tid);
  MqDestroyHandle(hwnd);
  std::vector<Row> rows;
  if (q.msg != UM_SEARCHDONE) {
    ADD_FAILURE() << "search failed";
    return rows;
  }
  if (between) between();
  std::vector<CONTENTENTRY> entries((size_t)cResults + 1);
  CONTENTRUN run = {cThreads, nullptr, nullptr};
  APIRET rc = ContentCompare(&req, entries.data(), pRun ? pRun : &run);
  if (pRc) *pRc = rc;
  EXPECT_TRUE(pRc || rc == 0) << rc;
  for (LONG i = 1; i < cResults; i++) {
    const FileRecord& r = req.pResultTable[i];
    Row row;
    row.rel = std::string(r.szPath + 3) + r.szName;
    std::replace(row.rel.begin(), row.rel.end(), '\\', '/');
    const CONTENTENTRY& e = entries[(size_t)i];
    row.iGroup = e.iGroup;
    row.iClass = e.iClass;
    row.iFile = e.iFile;
    row.state = e.bState;
    row.err = e.bErr;
    row.flags = e.fsFlags;
    rows.push_back(row);
  }
  FreeResultTable(&req);
  DosTestSetDriveTable({}, kDriveC);
  return rows;
}

// What a row shows, in one word: "1" for class 1, "1=" when that class holds several
// files, "1+" for a further name of a file, "!13" for unreadable with errno 13,
// "changed", "special".
std::string Verdict(const Row& r) {
  switch (r.state) {
    case CONTENT_UNREADABLE:
      return "!" + std::to_string(r.err);
    case CONTENT_CHANGED:
      return "changed";
    case CONTENT_SPECIAL:
      return "special";
  }
  std::string s = std::to_string(r.iClass);
  if (r.flags & CONTENTF_LINK) s += "+";
  if (r.flags & CONTENTF_IDENTICAL) s += "=";
  return s;
}

// The rows of one name (the last part of rel) as "rel:verdict", by rel; the classes
// renumbered in that order, since the walk's order of equal names is the directories'.
std::string GroupOf(const std::vector<Row>& rows, const std::string& name) {
  std::vector<Row> mine;
  for (const Row& r : rows)
    if (r.rel.substr(r.rel.rfind('/') + 1) == name) mine.push_back(r);
  std::sort(mine.begin(), mine.end(), [](const Row& a, const Row& b) { return a.rel < b.rel; });
  std::map<ULONG, ULONG> renumber;
  std::string s;
  for (Row r : mine) {
    if (r.iClass) r.iClass = renumber.emplace(r.iClass, renumber.size() + 1).first->second;
    s += (s.empty() ? "" : " ") + r.rel + ":" + Verdict(r);
  }
  return s;
}

class Content : public ::testing::Test {
 protected:
  TempTree t_{"content"};
  DriveTableGuard drives_;
  void F(const std::string& rel, const std::string& data) {
    std::string dir = rel.substr(0, rel.rfind('/'));
    t_.Dirs(dir);
    Write(t_ / rel, data);
  }
};

}  // namespace

// Every kind of group in one tree, on one reader and on several: the same classes.
TEST_F(Content, TableOfCases) {
  const std::string big = Bytes(3 << 20, 1), small = Bytes(20000, 2);
  auto Flip = [](std::string s, size_t i) {
    s[i] ^= 0x5A;
    return s;
  };
  F("a/empty", "");
  F("b/empty", "");
  F("a/first", small);
  F("b/first", Flip(small, 0));
  F("a/middle", big);
  F("b/middle", Flip(big, big.size() / 2));
  F("a/last", small);
  F("b/last", Flip(small, small.size() - 1));
  F("a/same", big);
  F("b/same", big);
  F("a/sizes", "abc");
  F("b/sizes", "abcd");
  F("a/multi", small);
  F("b/multi", Flip(small, 9000));
  F("c/multi", small);
  F("d/multi", Flip(small, 9000));
  F("e/multi", Flip(small, 1));
  F("a/hard", small);
  ASSERT_EQ(link((t_ / "a/hard").c_str(), (t_ / "b/hard").c_str()), 0);
  F("c/hard", small);
  F("a/onefile", "one");
  ASSERT_EQ(link((t_ / "a/onefile").c_str(), (t_ / "b/onefile").c_str()), 0);
  F("a/pipe", "");
  ASSERT_EQ(mkfifo((t_ / "b/pipe").c_str(), 0644), 0);
  F("c/pipe", "");
  F("a/link", "x");
  ASSERT_EQ(symlink("../a/link", (t_ / "b/link").c_str()), 0);
  // Holes: 64 GiB each, data only at the start and the end.
  for (const char* rel : {"a/sparse", "b/sparse", "a/sparsediff", "b/sparsediff"}) {
    F(rel, "head");
    ASSERT_EQ(truncate((t_ / rel).c_str(), 64ll << 30), 0);
  }
  Write(t_ / "a/sparse", "tail", (64ll << 30) - 4);
  Write(t_ / "b/sparse", "tail", (64ll << 30) - 4);
  Write(t_ / "a/sparsediff", "tail", (64ll << 30) - 4);
  Write(t_ / "b/sparsediff", "tail", (32ll << 30));
  const std::map<std::string, std::string> want = {
      {"empty", "a/empty:1= b/empty:1="},
      {"first", "a/first:1 b/first:2"},
      {"middle", "a/middle:1 b/middle:2"},
      {"last", "a/last:1 b/last:2"},
      {"same", "a/same:1= b/same:1="},
      {"sizes", "a/sizes:1 b/sizes:2"},
      {"multi", "a/multi:1= b/multi:2= c/multi:1= d/multi:2= e/multi:3"},
      {"hard", "a/hard:1= b/hard:1= c/hard:1="},
      {"onefile", "a/onefile:1 b/onefile:1"},
      {"pipe", "a/pipe:1= b/pipe:special c/pipe:1="},
      {"link", "a/link:1 b/link:special"},
      {"sparse", "a/sparse:1= b/sparse:1="},
      {"sparsediff", "a/sparsediff:1 b/sparsediff:2"},
  };
  for (ULONG cThreads : {1u, 4u}) {
    SCOPED_TRACE(cThreads);
    std::vector<Row> rows = Compare(t_.path(), cThreads);
    for (const auto& [name, groups] : want) {
      // Which name of a file comes first is the walk's order: the further one has the "+".
      std::string got = GroupOf(rows, name), plain = got;
      std::erase(plain, '+');
      EXPECT_EQ(plain, groups) << name;
      EXPECT_EQ(std::count(got.begin(), got.end(), '+'), name == "hard" || name == "onefile")
          << got;
    }
    // Groups numbered in order, each starting once; classes start where they change.
    ULONG iGroup = 0;
    for (size_t i = 0; i < rows.size(); i++) {
      bool fStart = i == 0 || rows[i].iGroup != rows[i - 1].iGroup;
      EXPECT_EQ(fStart, (rows[i].flags & CONTENTF_GROUP_START) != 0) << rows[i].rel;
      if (fStart) {
        EXPECT_EQ(rows[i].iGroup, ++iGroup);
      }
      bool fClass = fStart || rows[i].iClass == 0 || rows[i].iClass != rows[i - 1].iClass;
      EXPECT_EQ(fClass, (rows[i].flags & CONTENTF_CLASS_START) != 0) << rows[i].rel;
    }
    // Hard links share their file number, other files do not.
    auto FileOf = [&](const std::string& rel) {
      for (const Row& r : rows)
        if (r.rel == rel) return r.iFile;
      return 0u;
    };
    EXPECT_EQ(FileOf("a/hard"), FileOf("b/hard"));
    EXPECT_NE(FileOf("a/hard"), FileOf("c/hard"));
  }
}

// More files of one size than are read side by side: the hashes find the candidates,
// the bytes decide, and a difference in the very last byte still shows.
TEST_F(Content, ManyFilesOfOneSize) {
  const std::string a = Bytes(50000, 3), b = Bytes(50000, 4);
  std::string c = a;
  c.back() ^= 1;
  for (int i = 0; i < 40; i++) {
    std::string dir = "d" + std::to_string(100 + i);
    F(dir + "/many", i == 39 ? c : i % 2 ? b : a);
  }
  std::string want;
  for (int i = 0; i < 40; i++)
    want += (i ? " d" : "d") + std::to_string(100 + i) + "/many:" +
            (i == 39 ? "3"
             : i % 2 ? "2="
                     : "1=");
  EXPECT_EQ(GroupOf(Compare(t_.path(), 2), "many"), want);
}

// The file a record names, relative to the tree's root (drive C:).
std::string RelOf(const FileRecord* pRec) {
  std::string rel = std::string(pRec->szPath + 3) + pRec->szName;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

// Files that change while they are read, or between the listing and the reading, are
// never called identical; a folder turned into a link is never followed.
TEST_F(Content, ChangesDuringAndAfterTheListing) {
  const std::string data = Bytes(3 << 20, 5);
  for (const char* name : {"grows", "rewritten", "replaced", "swapped", "folder", "gone"}) {
    F(std::string("a/") + name, data);
    F(std::string("b/") + name, data);
  }
  F("c/folder", data);
  static std::string root;
  root = t_.path();
  // Once per file, on the first piece read past the sample.
  static std::set<std::string> acted;
  acted.clear();
  HookGuard hook(
      pfnContentReadHook, +[](const FileRecord* pRec, uint64_t offEnd) {
        std::string rel = RelOf(pRec);
        if (offEnd <= 2 * 4096 || !acted.insert(rel).second) return;
        if (rel == "a/grows") Write(root + "/a/grows", "more", 3 << 20);
        if (rel == "a/rewritten") Write(root + "/a/rewritten", "X", 100);
        if (rel == "a/replaced") {
          Write(root + "/a/new", Bytes(3 << 20, 5));
          rename((root + "/a/new").c_str(), (root + "/a/replaced").c_str());
        }
      });
  std::vector<Row> rows = Compare(t_.path(), 1, [&] {
    // After the listing: a link in place of a file, a folder moved behind a link that
    // leads to the very file listed, a file removed.
    unlink((t_ / "a/swapped").c_str());
    ASSERT_EQ(symlink("../b/swapped", (t_ / "a/swapped").c_str()), 0);
    ASSERT_EQ(rename((t_ / "c").c_str(), (t_ / "c.real").c_str()), 0);
    ASSERT_EQ(symlink("c.real", (t_ / "c").c_str()), 0);
    unlink((t_ / "a/gone").c_str());
  });
  EXPECT_EQ(GroupOf(rows, "grows"), "a/grows:changed b/grows:1");
  EXPECT_EQ(GroupOf(rows, "rewritten"), "a/rewritten:changed b/rewritten:1");
  EXPECT_EQ(GroupOf(rows, "replaced"), "a/replaced:changed b/replaced:1");
  EXPECT_EQ(GroupOf(rows, "swapped"), "a/swapped:changed b/swapped:1");
  EXPECT_EQ(GroupOf(rows, "folder"), "a/folder:1= b/folder:1= c/folder:changed");
  EXPECT_EQ(GroupOf(rows, "gone"), "a/gone:changed b/gone:1");
  EXPECT_EQ(acted.count("c/folder"), 0u) << "read through a link";
}

// A file its reader may not read is shown with the reason and never in a class with
// the others; as root the same three files are one class.
TEST_F(Content, UnreadableAsTheUser) {
  KORVEL_SKIP_UNLESS_ROOT();
  const std::string data = Bytes(10000, 6);
  F("u/secret", data);
  F("v/secret", data);
  F("w/secret", data);
  ASSERT_EQ(chmod((t_ / "u/secret").c_str(), 0), 0);
  std::string root = t_.path();
  int status = 0;
  std::string got = RunUnprivileged(
      [&] {
        std::vector<Row> rows = Compare(root, 2);
        return GroupOf(rows, "secret");
      },
      &status);
  ASSERT_EQ(status, 0) << got;
  EXPECT_EQ(got, "u/secret:!" + std::to_string(EACCES) + " v/secret:1= w/secret:1=");
  EXPECT_EQ(GroupOf(Compare(root, 2), "secret"), "u/secret:1= v/secret:1= w/secret:1=");
}

// A device in a group is never opened: its row says so, the others are compared.
TEST_F(Content, DeviceInAGroup) {
  KORVEL_SKIP_UNLESS_ROOT();
  F("a/dev", "");
  F("c/dev", "");
  t_.Dirs("b");
  // The terminal device: opening it without a terminal fails, reading it would wait.
  ASSERT_EQ(mknod((t_ / "b/dev").c_str(), S_IFCHR | 0666, makedev(5, 0)), 0);
  EXPECT_EQ(GroupOf(Compare(t_.path(), 2), "dev"), "a/dev:1= b/dev:special c/dev:1=");
}

// A stop asked in the middle of the reads ends the run at once with every file closed.
TEST_F(Content, StopDuringTheReads) {
  const std::string data = Bytes(4 << 20, 7);
  for (int i = 0; i < 8; i++) F("d" + std::to_string(i) + "/big", data);
  static std::atomic<int> cPieces;
  cPieces = 0;
  HookGuard hook(
      pfnContentReadHook, +[](const FileRecord*, uint64_t) { cPieces++; });
  CONTENTRUN run = {4, [](void*) -> BOOL { return cPieces.load() >= 3; }, nullptr};
  int cFds = dos_test::CountOpenFds();
  APIRET rc = 0;
  Compare(t_.path(), 4, {}, &rc, &run);
  EXPECT_EQ(rc, (APIRET)ECANCELED);
  EXPECT_LT(cPieces.load(), 8 * 5) << "read on after the stop";
  EXPECT_EQ(dos_test::CountOpenFds(), cFds);
}

// With few descriptors fewer files are read side by side: the same classes.
TEST_F(Content, FewDescriptors) {
  const std::string a = Bytes(20000, 8);
  std::string b = a;
  b.back() ^= 1;
  for (int i = 0; i < 12; i++) F("d" + std::to_string(10 + i) + "/few", i == 11 ? b : a);
  std::string want = GroupOf(Compare(t_.path(), 4), "few");
  EXPECT_EQ(want.substr(0, 14), "d10/few:1= d11") << want;
  std::string root = t_.path();
  ChildRun run = RunInChild([&] {
    struct rlimit rl = {24, 24};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return std::string("rlimit");
    return GroupOf(Compare(root, 4), "few");
  });
  EXPECT_EQ(run.out, want);
}
