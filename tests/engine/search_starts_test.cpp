// A search over several starts of the request: a start swapped for a link (or
// another folder) after the caller checked it is not walked and is reported, in both
// walks, while the others are; one moved away and back is still the folder checked.
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

void Collect(void* pv, const char* pszPath, int iErrno) {
  static_cast<std::vector<std::string>*>(pv)->push_back(std::string(pszPath) + "|" +
                                                        std::to_string(iErrno));
}

// The identity of a folder of drive C: as korvel-find takes it when it checks a START.
FILEID Checked(const std::string& program) {
  FILEID fid{};
  EXPECT_EQ(DosSetDefaultDisk(3), 0u);
  EXPECT_EQ(DosSetCurrentDir(program.c_str()), 0u) << program;
  EXPECT_TRUE(QueryCurrentFolderId(&fid));
  return fid;
}

}  // namespace

TEST(SearchStarts, AStartReplacedAfterItsCheckIsNotWalked) {
  struct Case {
    const char* what;
    const char* swap;  // what is done to a after its check
    bool fWalked;
  } cases[] = {
      {"left as it was", "", true},
      {"swapped for a link", "link", false},
      {"swapped for another folder", "folder", false},
      {"moved away and back", "back", true},
  };
  for (const Case& c : cases) {
    for (bool fReference : {false, true}) {
      TempDir t("swap");
      t.Dir("a");
      t.File("a/n");
      t.Dir("b");
      t.File("b/n");
      t.Dir("secret");
      t.File("secret/n");
      UseDrives({t.path()});
      SEARCHSTART starts[] = {{"C:\\a", Checked("C:\\a")}, {"C:\\b", Checked("C:\\b")}};
      std::string swap = c.swap;
      int rc = swap.empty() ? 0 : rename((t / "a").c_str(), (t / "a.old").c_str());
      if (swap == "link") rc |= symlink("secret", (t / "a").c_str());
      if (swap == "folder") rc |= rename((t / "secret").c_str(), (t / "a").c_str());
      if (swap == "back") rc |= rename((t / "a.old").c_str(), (t / "a").c_str());
      ASSERT_EQ(rc, 0) << c.what;
      SEARCHREQUEST req = MakeRequest(".", "*.*", false);
      req.pStarts = starts;
      req.cStarts = 2;
      req.fReferenceWalk = fReference ? 1 : 0;
      std::vector<std::string> unreadable;
      req.pfnUnreadable = Collect;
      req.pvUnreadable = &unreadable;
      RunResult r = RunSearch(req);
      std::vector<std::string> want{"C:\\b\\n"};
      if (c.fWalked) want.insert(want.begin(), "C:\\a\\n");
      EXPECT_EQ(FullNames(r), want) << c.what << (fReference ? ", sequential walk" : "");
      std::vector<std::string> wantNoted;
      if (!c.fWalked) wantNoted.push_back("C:\\a|" + std::to_string(ESTALE));
      EXPECT_EQ(unreadable, wantNoted) << c.what;
    }
  }
}
