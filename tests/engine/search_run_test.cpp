// The search run: messages and texts, sort and extraction, failures, all-drives
// mode and stopping.
#include <algorithm>
#include <map>
#include <random>

#include "engine/walk_parallel.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

// The trailing blank belongs to the text: the tests compare whole strings, so trimming it here
// would make the status checks fail.
const char kLocating[] = "Locating Duplicate Files, Please Wait ";
const char kSorting[] = "SORTING !!!!!";

// Pairs of message and text in the order they arrived. The final message has a pair too: a
// successful run ends with UM_SEARCHDONE and an empty text.
typedef std::vector<std::pair<ULONG, std::string>> Texts;

// Returns the raw result of CompareFileNames, not just its sign, because the table of cases below
// checks exact differences. The records borrow the strings' buffers, so they must not outlive this
// call.
int Compare(const std::string& a, const std::string& b) {
  FileRecord ra{}, rb{};
  ra.szName = a.c_str();
  rb.szName = b.c_str();
  return CompareFileNames(&ra, &rb);
}

// Creates each file in a directory of its own (names may repeat).
void MakeFiles(const TempDir& t, const std::vector<std::string>& names) {
  // The index makes the directory unique: {"a", "A", "b"} becomes d0/a, d1/A and d2/b. Without it
  // a repeated name would land on the same path and there would be no second file to find.
  for (size_t i = 0; i < names.size(); i++) {
    std::string d = "d" + std::to_string(i);
    t.Dir(d);
    t.File(d + "/" + names[i]);
  }
}

// What the extraction must give: every member of every group of equal names.
std::vector<std::string> BruteForceDuplicates(std::vector<std::string> names) {
  // Sorting brings equal names next to each other, so looking at the two neighbours is enough to
  // find a group. The list was passed by value, so the caller's order is untouched.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); i++) {
    // For the sorted names a, A, b the first has an equal successor and the second an equal
    // predecessor, so both are kept, and b has neither. The index tests keep the first and last
    // name from reading outside the list; an empty list gives an empty result.
    bool prev = i > 0 && Compare(names[i - 1], names[i]) == 0;
    bool next = i + 1 < names.size() && Compare(names[i], names[i + 1]) == 0;
    if (prev || next) out.push_back(names[i]);
  }
  return out;
}

// Lets two lists be compared without depending on which spelling of a name comes first in its
// group. The folding follows the rule of CompareFileNames: ASCII letters change, the bytes of
// accented letters stay.
std::vector<std::string> Folded(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  for (std::string s : v) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(SearchRun, CompareFileNamesFoldsOnlyAsciiLettersAndComparesUnsigned) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // the exact difference of the first folded bytes that differ
  } cases[] = {
      {"readme", "README", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -'c'},  // a prefix sorts first: the terminator counts as 0
      {"B", "a", 1},
      {"_", "a", '_' - 'a'},  // folded before comparing: '_' lies between 'Z' and 'a'
      {"[", "A", '[' - 'a'},
      {"\xc3\xa9", "\xc3\x89", 0xa9 - 0x89},  // accented letters are not folded
      {"\xff", "a", 0xff - 'a'},              // bytes are unsigned
      {"", "", 0},
      {"x", "", 'x'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must give the exact negative, or a sort could contradict itself. For
    // "ab" and "abc" the differing bytes are 0 and 'c', which gives -99 one way and 99 the other.
    EXPECT_EQ(Compare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  FileRecord zero{}, named{};
  named.szName = "a";
  EXPECT_EQ(CompareFileNames(&zero, &zero), 0);  // a zero record is the empty name
  EXPECT_LT(CompareFileNames(&zero, &named), 0);
}

TEST(SearchRun, SuccessfulRunPostsThreeStatusTextsThenDone) {
  TempDir t;
  MakeFiles(t, {"a", "A", "b"});
  UseDrives({t.path()});
  // Both modes must post the same messages and texts; they differ in the result count alone.
  for (bool dup : {true, false}) {
    SEARCHREQUEST req = MakeRequest("C:\\", "*.*", dup);
    RunResult r = RunSearch(req);
    EXPECT_EQ(r.msgs, (std::vector<ULONG>{UM_STATUS, UM_STATUS, UM_STATUS, UM_SEARCHDONE}));
    EXPECT_EQ(
        r.texts,
        (Texts{
            {UM_STATUS, kLocating}, {UM_STATUS, kSorting}, {UM_STATUS, " "}, {UM_SEARCHDONE, ""}}));
    EXPECT_EQ(r.status, " ");
    // cResults is one more than the number of results. Duplicate mode finds a and A, so 2 + 1 = 3;
    // the full list has three files, so 3 + 1 = 4.
    EXPECT_EQ(r.cResults, dup ? 3 : 4);
  }
}

TEST(SearchRun, ExtractionOfGroups) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> duplicates;  // folded, in result order
  } cases[] = {
      {"A,A,B", {"A", "B", "A"}, {"a", "a"}},
      {"A,A,A,B,B,C", {"C", "A", "B", "a", "A", "b"}, {"a", "a", "a", "b", "b"}},
      {"case only",
       {"Readme.TXT", "README.txt", "readme.txt"},
       {"readme.txt", "readme.txt", "readme.txt"}},
      {"accented letters", {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\x89"}, {}},
      {"ASCII case around accents", {"caf\xc3\xa9", "CAF\xc3\xa9"}, {"caf\xc3\xa9", "caf\xc3\xa9"}},
      {"prefix and trailing blank", {"name", "name ", "name.txt", "names"}, {}},
      {"single file", {"only"}, {}},
      {"long common prefix",
       {"a_long_common_prefix_1", "A_LONG_COMMON_PREFIX_2", "a_long_common_prefix_1",
        "a_long_common_prefix_"},
       {"a_long_common_prefix_1", "a_long_common_prefix_1"}},
  };
  for (const Case& c : cases) {
    TempDir t;
    MakeFiles(t, c.names);
    UseDrives({t.path()});
    SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
    RunResult dup = RunSearch(req);
    EXPECT_EQ(Folded(Names(dup)), c.duplicates) << c.what;
    // A group has at least two members, so the count is 1 for no group or 3 and up otherwise. A
    // value of 2 would mean a single name reported as its own duplicate.
    EXPECT_NE(dup.cResults, 2) << c.what;

    SEARCHREQUEST reqAll = MakeRequest("C:\\", "*.*", false);
    RunResult all = RunSearch(reqAll);
    EXPECT_EQ(all.cResults, (LONG)c.names.size() + 1) << c.what;
    // Equal neighbours are allowed, so the check is "not greater". Starting at 1 also covers lists
    // with fewer than two results.
    for (size_t i = 1; i < all.results.size(); i++)
      EXPECT_LE(Compare(all.results[i - 1].name, all.results[i].name), 0) << c.what;
  }
}

TEST(SearchRun, EmptyWalkEndsWithNoResult) {
  TempDir t;
  t.File("a.txt");
  UseDrives({t.path()});
  for (bool dup : {true, false}) {
    // The folder holds a file, but the pattern matches none. That is a normal end with
    // UM_SEARCHDONE, not a failure, and the count stays at 1.
    SEARCHREQUEST req = MakeRequest("C:\\", "*.none", dup);
    RunResult r = RunSearch(req);
    EXPECT_EQ(r.msgs.back(), (ULONG)UM_SEARCHDONE);
    EXPECT_EQ(r.cFiles, 0u);
    EXPECT_EQ(r.cResults, 1);
  }
}

// Many names that share their first bytes, in random case: the sort's fast key must
// give exactly the order and groups of CompareFileNames.
TEST(SearchRun, SortAndGroupsAgreeWithCompareFileNames) {
  // The fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Stems of seven, eight and nine letters put the first difference at several depths. '_' checks
  // that folding goes to lower case, and the high bytes check unsigned comparison.
  std::vector<std::string> stems = {"a",  "ab", "abcdefg",  "abcdefgh", "abcdefghi",   "ABCDEFGH_",
                                    "zz", "Z",  "\xc3\xa9", "_x",       "abcdefgh\xff"};
  std::vector<std::string> names;
  // There are at most 11 * 40 = 440 combinations of stem and number, so 600 names are certain to
  // contain duplicates.
  for (int i = 0; i < 600; i++) {
    std::string n = stems[rng() % stems.size()] + std::to_string(rng() % 40);
    // Flipping bit 0x20 switches the case of an ASCII letter: 'a' is 0x61 and becomes 0x41, 'A'.
    // Other bytes are left alone, since changing them would make a different name.
    for (char& c : n)
      if (rng() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    names.push_back(n);
  }
  TempDir t;
  std::map<std::string, int> perDir;  // spread over directories, names may repeat exactly
  for (const std::string& n : names) {
    // The count is kept per exact spelling: the first "ab1" goes to d0, the second to d1. "ab1"
    // and "AB1" may share d0, so the test needs a file system that tells case apart.
    std::string d = "d" + std::to_string(perDir[n]++);
    t.Dir(d);
    t.File(d + "/" + n);
  }
  UseDrives({t.path()});
  SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
  RunResult dup = RunSearch(req);
  EXPECT_EQ(Folded(Names(dup)), Folded(BruteForceDuplicates(names)));
  SEARCHREQUEST reqAll = MakeRequest("C:\\", "*.*", false);
  RunResult all = RunSearch(reqAll);
  // Checked before the order, because a sorted list with a name missing would pass the loop below.
  ASSERT_EQ(all.results.size(), names.size());
  for (size_t i = 1; i < all.results.size(); i++)
    ASSERT_LE(Compare(all.results[i - 1].name, all.results[i].name), 0) << i;
}

TEST(SearchRun, EveryFailureHasItsTextAndPlaceInTheMessageOrder) {
  TempDir t;
  t.Dir("big");
  int fd = open((t / "big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Without the extra file the table would not have to grow, and the SALLOC_GROW cases would have
  // nothing to fail.
  for (int i = 0; i <= MAX_FILES; i++) {  // one more than the first capacity
    char name[16];
    // The numbers make the names distinct, so the run has no duplicates. The result table cases
    // below still expect a failure, so its allocation is attempted even then.
    snprintf(name, sizeof name, "%06d", i);
    close(openat(fd, name, O_WRONLY | O_CREAT, 0644));
  }
  close(fd);
  UseDrives({t.path()});

  // Growing the file table is part of allocating it; only the shrink reallocates. The
  // blank status comes before the extraction, which allocates the result table at the
  // size it finds, so that failure follows the blank.
  const Texts located{{UM_STATUS, kLocating}};
  const Texts sorting{{UM_STATUS, kLocating}, {UM_STATUS, kSorting}};
  const Texts sorted{{UM_STATUS, kLocating}, {UM_STATUS, kSorting}, {UM_STATUS, " "}};
  struct Case {
    bool fReference;
    ULONG flFail;
    const char* text;
    Texts before;
  } cases[] = {
      {false, SALLOC_FILETABLE, "Error Allocating Memory ", {}},
      {false, SALLOC_GROW, "Error Allocating Memory ", located},
      {true, SALLOC_GROW, "Error Allocating Memory ", located},
      {false, SALLOC_STRINGS, "Error Allocating Memory ", located},
      {false, SALLOC_WALK, "Error Allocating Memory ", located},
      {false, SALLOC_SHRINK, "Error   Reallocating Memory ", sorting},
      {true, SALLOC_SHRINK, "Error   Reallocating Memory ", sorting},
      {true, SALLOC_RESULTS, "Error Allocating Memory ", sorted},
      {false, SALLOC_RESULTS, "Error Allocating Memory ", sorted},
      {false, SALLOC_RESIZE, "Error Allocating Memory ", sorted},
      {true, SALLOC_RESIZE, "Error Allocating Memory ", sorted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fReference ? "reference walk" : "default walk");
    // Declared outside the inner block so that the result outlives the guard, which covers just
    // the run itself.
    RunResult r;
    {
      HookGuard failAlloc(flSearchFailAlloc, c.flFail);
      SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
      req.fReferenceWalk = c.fReference;
      r = RunSearch(req);
    }
    Texts expected = c.before;
    expected.emplace_back(UM_SEARCHFAILED, c.text);
    EXPECT_EQ(r.texts, expected) << "step " << c.flFail;
    // One UM_STATUS for each earlier text, then the failure: SALLOC_SHRINK has two texts before
    // it, so three messages are expected.
    std::vector<ULONG> msgs(c.before.size(), UM_STATUS);
    msgs.push_back(UM_SEARCHFAILED);
    EXPECT_EQ(r.msgs, msgs) << "step " << c.flFail;
    EXPECT_EQ(r.status, c.text);
    EXPECT_TRUE(r.tableNullAfterFailure) << "step " << c.flFail;
  }
}

// The current directory of the drive was removed: its text is still known, so a
// search of the drive goes on; only a drive that cannot be read fails the check.
TEST(SearchRun, StartCheckFailsOnlyForADriveThatCannotBeRead) {
  TempDir t, gone;
  t.Dir("gone");
  t.File("kept.txt");
  UseDrives({t.path()}, "gone");
  // Making the folder current before removing it covers a drive whose folder was already in use;
  // the second part below removes it without that step.
  ASSERT_EQ(DosSetCurrentDir("C:\\gone"), 0u);
  ASSERT_EQ(rmdir((t / "gone").c_str()), 0);
  SEARCHREQUEST req = MakeRequest("C:\\", "*.*", false);
  RunResult r = RunSearch(req);
  EXPECT_EQ(r.msgs.back(), (ULONG)UM_SEARCHDONE);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"kept.txt"}));

  // Never opened before it was removed: the same.
  t.Dir("gone2");
  UseDrives({t.path()}, "gone2");
  ASSERT_EQ(rmdir((t / "gone2").c_str()), 0);
  req = MakeRequest("C:\\", "*.*", false);
  r = RunSearch(req);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"kept.txt"}));

  // The drive's own folder is gone.
  UseDrives({gone.path() + "/no-such-folder"});
  req = MakeRequest("C:\\", "*.*", true);
  r = RunSearch(req);
  EXPECT_EQ(r.msgs, (std::vector<ULONG>{UM_SEARCHFAILED}));
  EXPECT_EQ(r.texts, (Texts{{UM_SEARCHFAILED, "Error Accessing Drive "}}));
}

TEST(SearchRun, AllDrivesWalksEachListedDriveOnce) {
  TempDir c, d;
  c.File("same.txt");
  c.File("only_c.txt");
  d.Dir("sub");
  d.File("sub/SAME.txt");
  UseDrives({c.path(), d.path()});

  // Drive 3 is C and 4 is D. Walking C twice for {3, 3, 4} would pair its files with themselves,
  // and only_c.txt would show up as a duplicate.
  struct Case {
    const char* what;
    std::vector<SHORT> drives;
    std::vector<std::string> expected;  // full names, duplicate mode
  } cases[] = {
      {"two drives", {3, 4}, {"C:\\same.txt", "D:\\sub\\SAME.txt"}},
      {"a drive listed twice", {3, 3, 4}, {"C:\\same.txt", "D:\\sub\\SAME.txt"}},
      {"a drive that cannot be made current", {3, 9}, {}},
      {"no drive", {}, {}},
  };
  for (const Case& cs : cases) {
    // Puts each case on the same starting drive, whatever the run before it left as the default.
    ASSERT_EQ(DosSetDefaultDisk(3), 0u);
    SEARCHREQUEST req = MakeRequest("\\", "*.*", true);
    req.fAllDrives = 1;
    // The list starts at index 1 and cDrives is one past its last entry: {3, 4} fills slots 1 and
    // 2 and ends with cDrives at 3. With no drive it stays 1.
    req.cDrives = 1;
    for (SHORT s : cs.drives) req.ausDrives[req.cDrives++] = s;
    RunResult r = RunSearch(req);
    EXPECT_EQ(r.msgs.back(), (ULONG)UM_SEARCHDONE) << cs.what;
    EXPECT_EQ(FullNames(r), cs.expected) << cs.what;
  }
}

TEST(SearchRun, StopAtAnyMomentPostsNothingMoreAndLeavesNothing) {
  TempDir t;
  for (int i = 0; i < 30; i++) {
    std::string d = "d" + std::to_string(i);
    t.Dir(d);
    // j % 3 yields f0, f1, f2, f0, f1, so a directory ends up with three files, and each name
    // forms a group of 30 across the directories.
    for (int j = 0; j < 5; j++) t.File(d + "/f" + std::to_string(j % 3));
  }
  UseDrives({t.path()});
  HMQ hmq = TestQueue();
  // 0: at once; then after k entries; the last one after the run has ended.
  for (ULONG k : {0u, 1u, 2u, 3u, 8u, 40u, 150u, 0xFFFFFFFFu}) {
    HWND hwnd = MqCreateHandle(hmq);
    SEARCHREQUEST req = MakeRequest("C:\\", "*.*", true);
    req.hwndSearch = hwnd;
    // The stop point and the flag must be set before the thread starts, because its entry hook
    // works with them.
    ulStopAt = k;
    fStopReached = false;
    HookGuard entryHook(pfnSearchEntryHook, StopHook);
    TID tid = 0;
    // The thread works on the request in this stack frame, so it must have ended before the loop
    // body is left.
    ASSERT_EQ(DosCreateThread(&tid, SearchThread, &req, 0, 90000), 0u);
    if (k == 0xFFFFFFFFu) {
      // Counting leaves the messages in the queue. The wait gives up after 20000 rounds of 500
      // microseconds, about ten seconds, and the assertion below then reports it.
      for (int i = 0; i < 20000 && MqCount(hmq) < 4; i++) usleep(500);
      ASSERT_EQ(MqCount(hmq), 4u);  // three texts and the end, none handled yet
    } else if (k != 0) {
      for (int i = 0; i < 20000 && !fStopReached; i++) usleep(500);
      ASSERT_TRUE(fStopReached) << k;
    }
    EXPECT_EQ(DosKillThread(tid), 0u) << k;
    // Cleared after the kill, when the search thread no longer runs the hook.
    pfnSearchEntryHook = nullptr;
    QMSG q;
    // In the last round four messages were waiting before the kill, so this also checks that
    // stopping removes what is already queued.
    EXPECT_FALSE(MqGetTimeout(hmq, &q, 30)) << "after stop at " << k << ": " << q.msg;
    // A run stopped midway must have released its memory itself. The finished run may still own
    // its result table, which is freed below.
    if (k != 0xFFFFFFFFu) {
      EXPECT_EQ(req.pResultTable, nullptr) << k;
      EXPECT_EQ(cSearchBlocks.load(), 0) << "stopped at " << k;
    }
    FreeResultTable(&req);  // whoever stops a finished run releases its table
    EXPECT_EQ(cSearchBlocks.load(), 0) << "stopped at " << k;
    MqDestroyHandle(hwnd);
  }
}

TEST(SearchRun, StatusTextIsCutToItsFieldAndFreeingTwiceIsHarmless) {
  SEARCHREQUEST req;
  memset(&req, 0, sizeof req);
  SetSearchStatus(&req, "Search Canceled.. ");
  char sz[CCHSTATUS];
  QuerySearchStatus(&req, sz, sizeof sz);
  EXPECT_STREQ(sz, "Search Canceled.. ");
  // Room for six characters and the terminator, so the text is cut to "Search".
  char small[7];
  QuerySearchStatus(&req, small, sizeof small);
  EXPECT_STREQ(small, "Search");
  SetSearchStatus(&req, std::string(300, 'x').c_str());
  QuerySearchStatus(&req, sz, sizeof sz);
  EXPECT_EQ(strlen(sz), (size_t)CCHSTATUS - 1);
  // The request was zeroed and no search ran, so even the first call finds no table. Freeing sets
  // cResults to 0, unlike the 1 of a finished run without results.
  FreeResultTable(&req);
  FreeResultTable(&req);
  EXPECT_EQ(req.pResultTable, nullptr);
  EXPECT_EQ(cResults, 0);
}
