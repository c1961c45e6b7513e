// korvel-find --all over a drive table of the test's own (korvel-find-testing reads it
// from KORVEL_TEST_DRIVES): every drive walked from its root, the groups formed across
// drives, and nothing needing root (the child runs as nobody when the test is root).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/temp_tree.h"
#include "tests/common/unprivileged.h"

namespace {

using korvel_test::TempTree;

// Runs korvel-find-testing with args over the folders as C:, D:, ...; its standard output.
std::string FindOver(const std::vector<std::string>& roots, const std::vector<std::string>& args,
                     int* pExit) {
  std::string drives;
  for (const std::string& r : roots) drives += r + "\n";
  std::string program = geteuid() == 0 ? korvel_test::ProgramForNobody(KORVEL_FIND_TESTING_PATH)
                                       : KORVEL_FIND_TESTING_PATH;
  int fds[2];
  if (pipe(fds) != 0) return "";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    setenv("KORVEL_TEST_DRIVES", drives.c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (geteuid() == 0 && !korvel_test::DropToNobody()) _exit(121);
    std::vector<char*> argv{program.data()};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(123);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *pExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

TEST(FindAllDrives, WalksEveryDriveOfTheTableFromItsRoot) {
  TempTree c("all-c"), d("all-d"), e("all-e");
  c.Dir("x");
  d.Dir("y");
  e.Dirs("z/deep");
  c.File("Song.mp3", "12345", 86400);
  c.File("x/a.txt", "", 86400);
  d.File("song.MP3", "", 86400);
  d.File("y/A.TXT", "", 86400);
  d.File("only.txt", "", 86400);
  e.File("z/deep/a.Txt", "", 86400);
  const std::string C = c.path(), D = d.path(), E = e.path();
  const std::string n(1, '\0');
  struct Case {
    std::vector<std::string> roots, args;
    std::string want;
  } cases[] = {
      // Groups across drives; a drive's own folders name it in the program's form.
      {{C, D},
       {"--all", "--tsv"},
       "name\tpath\tnative\tsize\tdate\ttime\tgroup\ttype\n"
       "a.txt\tC:\\\\x\\\\\t" +
           C +
           "/x/a.txt\t0\t1970-01-02\t00:00:00\t1\tf\n"
           "A.TXT\tD:\\\\y\\\\\t" +
           D +
           "/y/A.TXT\t0\t1970-01-02\t00:00:00\t1\tf\n"
           "Song.mp3\tC:\\\\\t" +
           C +
           "/Song.mp3\t5\t1970-01-02\t00:00:00\t2\tf\n"
           "song.MP3\tD:\\\\\t" +
           D + "/song.MP3\t0\t1970-01-02\t00:00:00\t2\tf\n"},
      // Matching mode lists the third drive's file too, a name alone on its drive.
      {{C, D, E},
       {"--all", "--matching", "--spec", "*.txt", "--null"},
       C + "/x/a.txt" + n + D + "/y/A.TXT" + n + E + "/z/deep/a.Txt" + n + D + "/only.txt" + n},
      // One drive: nothing is found twice.
      {{D}, {"--all", "--null"}, ""},
  };
  for (const Case& k : cases) {
    int rc = -1;
    std::string out = FindOver(k.roots, k.args, &rc);
    EXPECT_EQ(rc, 0) << k.args.back();
    EXPECT_EQ(out, k.want) << k.args.back();
  }
}

}  // namespace
