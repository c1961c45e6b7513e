// Real bind mounts in a private mount namespace: korvel-find --all lists each file
// of a bound folder once, not once per place it is mounted; and a mount placed over
// a listed folder after the search, holding a hard link of a listed file, never
// lets an action reach that other name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/search.h"
#include "platform/dos/dos.h"
#include "tests/common/child.h"
#include "tests/common/drives.h"
#include "tests/common/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Runs korvel-find with args in a mount namespace of its own in which src is bound
// at dst (nothing is bound when src is empty); its standard output.
std::string FindInNamespace(const std::string& src, const std::string& dst,
                            const std::vector<std::string>& args, int* pExit) {
  fs::path out = fs::path(dst).parent_path() / "out";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(120);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      _exit(121);
    if (!src.empty() && mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(122);
    std::vector<char*> argv{(char*)KORVEL_FIND_PATH};
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(KORVEL_FIND_PATH, argv.data());
    _exit(123);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *pExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return korvel_test::FileBytes(out);
}

TEST(BindMount, AllDrivesListABoundFolderOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // On the build's file system, which the drive table lists (a temporary folder may
  // be on a tmpfs, which it does not).
  fs::path base = fs::path(KORVEL_ARTIFACT_DIR) / ("bind-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "data/sub");
  fs::create_directories(base / "mnt");
  std::string strProbe = "korvel-bind-probe-" + std::to_string(getpid()) + ".txt";
  std::ofstream(base / "data/sub" / strProbe) << "only one copy\n";
  std::vector<std::string> args{"--all", "--matching", "--null", "--spec", strProbe};

  int rc = -1;
  std::string strPlain = FindInNamespace("", (base / "mnt").string(), args, &rc);
  if (rc == 121) GTEST_SKIP() << "no mount namespaces here";
  ASSERT_EQ(rc, 0);
  std::string strBound =
      FindInNamespace((base / "data").string(), (base / "mnt").string(), args, &rc);
  ASSERT_NE(rc, 122) << "the bind mount failed";
  EXPECT_EQ(rc, 0);
  std::string strWant = fs::canonical(base / "data/sub" / strProbe).string() + std::string(1, '\0');
  EXPECT_EQ(strPlain, strWant);
  EXPECT_EQ(strBound, strWant);  // not a second time under mnt/
  fs::remove_all(base);
}

// The identity that a search of D: recorded for the file at strFull; false when the
// search did not list it.
bool SearchedId(const std::string& strFull, FILEID* pfid) {
  SEARCHREQUEST req;
  memset(&req, 0, sizeof(req));
  strcpy(req.szPath, "D:\\");
  strcpy(req.szFileSpec, "*.*");
  std::thread(SearchThread, &req).join();
  bool fFound = false;
  for (LONG i = 1; req.pResultTable && i < cResults; i++)
    if (std::string(req.pResultTable[i].szPath) + req.pResultTable[i].szName == strFull) {
      *pfid = req.pResultTable[i].fid;
      fFound = true;
    }
  FreeResultTable(&req);
  return fFound;
}

std::string Links(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? std::to_string(st.st_nlink) : "none";
}

// After the search, a bind mount puts a hard link of the listed file where the listed
// one was: over its folder, over the drive's root, over the file itself. Delete, View
// and Execute refuse it as another file; once it is gone the listed file is deleted.
TEST(BindMount, AMountPlacedAfterTheSearchIsNotTheListedFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  korvel_test::TempTree tree("listed-mount");
  struct Case {
    const char* pszWhat;
    const char* pszSrc;  // below the case's folder
    const char* pszDst;
    const char* pszLink;  // the other name of the listed file
  } aCases[] = {
      {"over the folder", "outside", "drive/sub", "outside/file.txt"},
      {"over the drive's root", "outside-root", "drive", "outside-root/sub/file.txt"},
      {"over the file", "outside/file.txt", "drive/sub/file.txt", "outside/file.txt"},
  };
  int iCase = 0;
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    fs::path base = fs::path(tree.path()) / std::to_string(iCase++);
    for (const char* psz : {"drive/sub", "outside", "outside-root/sub"})
      fs::create_directories(base / psz);
    std::ofstream(base / "drive/sub/file.txt") << "listed\n";
    fs::create_hard_link(base / "drive/sub/file.txt", base / "outside/file.txt");
    fs::create_hard_link(base / "drive/sub/file.txt", base / "outside-root/sub/file.txt");
    korvel_test::ChildRun r = korvel_test::RunInChild([&]() -> std::string {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        return "skip";
      korvel_test::UseRootAndFolder((base / "drive").string());
      const char* pszFile = "D:\\sub\\file.txt";
      FILEID fid;
      if (!SearchedId(pszFile, &fid)) return "not listed";
      fs::path dst = base / c.pszDst;
      if (mount((base / c.pszSrc).c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind failed";
      std::string strOut;
      for (BOOL fRead : {TRUE, FALSE}) {
        HLISTED hl = nullptr;
        if (APIRET rc = DosOpenListedFile(pszFile, &fid, fRead, &hl); rc != ENOENT)
          strOut += "open " + std::to_string(rc) + "; ";
        DosCloseListedFile(hl);
      }
      if (APIRET rc = DosCheckListedFile(pszFile, &fid); rc != ENOENT)
        strOut += "check " + std::to_string(rc) + "; ";
      if (APIRET rc = DosDeleteListed(pszFile, &fid); rc != ENOENT)
        strOut += "delete " + std::to_string(rc) + "; ";
      if (Links(base / c.pszLink) != "3") strOut += "links " + Links(base / c.pszLink) + "; ";
      if (umount2(dst.c_str(), 0) != 0) return strOut + "umount failed";
      if (APIRET rc = DosDeleteListed(pszFile, &fid); rc != 0)
        strOut += "delete after umount " + std::to_string(rc) + "; ";
      if (Links(base / c.pszLink) != "2") strOut += "links after " + Links(base / c.pszLink);
      return strOut;
    });
    if (r.out == "skip") GTEST_SKIP() << "no mount namespaces here";
    EXPECT_TRUE(r.Exited(0));
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
