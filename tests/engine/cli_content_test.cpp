// korvel-find --content as a user runs it: the real binary on a real tree, each output
// format byte for byte, and the options it refuses.
#include <signal.h>
#include <sys/stat.h>

#include "tests/common/child.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

struct FindRun {
  int exitCode = -1;
  std::string out, err;
};

// korvel-find with args, TZ=UTC, standard input from /dev/null.
FindRun Find(const std::vector<std::string>& args, const std::vector<std::string>& setEnv = {},
             const char* pszFind = KORVEL_FIND_PATH) {
  TempDir io;
  std::vector<std::string> argv = {pszFind};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"TZ=UTC"};
  env.insert(env.end(), setEnv.begin(), setEnv.end());
  FindRun r;
  r.exitCode = RunToFiles(argv, io / "out", io / "err", env);
  r.out = FileBytes(io / "out");
  r.err = FileBytes(io / "err");
  return r;
}

// Equal names in the root, one folder down and two down: the walk lists them in that
// order (a folder's files before its subfolders).
class CliContent : public ::testing::Test {
 protected:
  void SetUp() override {
    const time_t T = 1600000000;  // 2020-09-13 12:26:40 UTC
    t_.Dirs("s/t");
    t_.File("same", "AA", T);
    t_.File("s/same", "AA", T);
    t_.File("s/t/same", "AB", T);
    t_.File("link", "L", T);
    ASSERT_EQ(link((t_ / "link").c_str(), (t_ / "s/link").c_str()), 0);
    t_.File("pipe", "", T);
    ASSERT_EQ(mkfifo((t_ / "s/pipe").c_str(), 0644), 0);
    struct timespec ts[2] = {{T, 0}, {T, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t_ / "s/pipe").c_str(), ts, 0), 0);
    t_.File("s/t/pipe", "", T);
    char* real = realpath(t_.path().c_str(), nullptr);
    R_ = real;
    free(real);
  }
  TempDir t_{"cli-content"};
  std::string R_;
};

}  // namespace

TEST_F(CliContent, EveryFormatByteForByte) {
  const std::string D = "  2020-09-13 12:26:40  ";
  FindRun h = Find({"--content", R_});
  EXPECT_EQ(h.exitCode, 0) << h.err;
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out,
            "There are [ 8 ] Possible duplicates \n"
            "\n"
            "  content 1: one file\n"
            "             1" +
                D + R_ +
                "/link\n"
                "             1" +
                D + R_ + "/s/link  (same file as " + R_ +
                "/link)\n"
                "\n"
                "  content 1: identical\n"
                "             0" +
                D + R_ +
                "/pipe\n"
                "             0" +
                D + R_ +
                "/s/t/pipe\n"
                "  not compared\n"
                "             0" +
                D + R_ +
                "/s/pipe  (not a regular file)\n"
                "\n"
                "  content 1: identical\n"
                "             2" +
                D + R_ +
                "/same\n"
                "             2" +
                D + R_ +
                "/s/same\n"
                "  content 2: unique\n"
                "             2" +
                D + R_ + "/s/t/same\n");

  FindRun t = Find({"-c", "--tsv", R_});
  EXPECT_EQ(t.exitCode, 0) << t.err;
  std::string P = "C:";  // the program form of the root, for the path column
  for (char c : R_) P += c == '/' ? "\\\\" : std::string(1, c);
  auto Line = [&](const std::string& name, const std::string& sub, const std::string& size,
                  const std::string& rest) {
    std::string dir = sub.empty() ? "" : sub + "/", prog = dir;
    std::string progEsc;
    for (char c : prog) progEsc += c == '/' ? "\\\\" : std::string(1, c);
    return name + "\t" + P + "\\\\" + progEsc + "\t" + R_ + "/" + dir + name + "\t" + size +
           "\t2020-09-13\t12:26:40\t" + rest + "\n";
  };
  // The kind comes last: the one FIFO among them is "p".
  EXPECT_EQ(t.out, "name\tpath\tnative\tsize\tdate\ttime\tgroup\tclass\tfile\tcontent\ttype\n" +
                       Line("link", "", "1", "1\t1\t1\tunique\tf") +
                       Line("link", "s", "1", "1\t1\t1\tunique\tf") +
                       Line("pipe", "", "0", "2\t1\t1\tidentical\tf") +
                       Line("pipe", "s/t", "0", "2\t1\t3\tidentical\tf") +
                       Line("pipe", "s", "0", "2\t0\t2\tnot a regular file\tp") +
                       Line("same", "", "2", "3\t1\t1\tidentical\tf") +
                       Line("same", "s", "2", "3\t1\t2\tidentical\tf") +
                       Line("same", "s/t", "2", "3\t2\t3\tunique\tf"));

  // Each class ends with an empty record; a row not compared is a class of its own.
  FindRun n = Find({"-c0", R_});
  EXPECT_EQ(n.exitCode, 0) << n.err;
  const std::string z(1, '\0');
  EXPECT_EQ(n.out, R_ + "/link" + z + R_ + "/s/link" + z + z + R_ + "/pipe" + z + R_ + "/s/t/pipe" +
                       z + z + R_ + "/s/pipe" + z + z + R_ + "/same" + z + R_ + "/s/same" + z + z +
                       R_ + "/s/t/same" + z + z);
}

// A file its user may not read is named with the reason and compared with nothing.
TEST_F(CliContent, UnreadableFileAsNobody) {
  KORVEL_SKIP_UNLESS_ROOT();
  ASSERT_EQ(chmod((t_ / "s/same").c_str(), 0), 0);
  std::string program = ProgramForNobody(KORVEL_FIND_PATH);
  ChildRun run = RunInChild([&]() -> std::string {
    if (!DropToNobody()) return "drop failed";
    std::string cmd = "'" + program + "' -c --tsv '" + R_ + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return p && pclose(p) == 0 ? out : "failed: " + out;
  });
  EXPECT_NE(run.out.find("/same\t2\t2020-09-13\t12:26:40\t3\t1\t1\tunique\tf\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("/s/t/same\t2\t2020-09-13\t12:26:40\t3\t2\t3\tunique\tf\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("/s/same\t2\t2020-09-13\t12:26:40\t3\t0\t2\tunreadable: Permission denied\tf\n"),
      std::string::npos)
      << run.out;
}

TEST_F(CliContent, RefusedWithMatchingAndListedInTheHelp) {
  FindRun m = Find({"-c", "--matching", R_});
  EXPECT_EQ(m.exitCode, 2);
  EXPECT_NE(m.err.find("--content"), std::string::npos) << m.err;
  FindRun help = Find({"--help"});
  EXPECT_NE(help.out.find("-c, --content"), std::string::npos) << help.out;
}

// A stop while the files are read ends the run as an interrupt: the status of the
// signal, and not one record of a comparison that did not finish.
TEST(CliContentInterrupt, SignalDuringTheReadsPrintsNothingAndGivesItsStatus) {
  TempDir t("cli-content-stop");
  std::string big(3 << 20, 'x');  // several pieces, so the reads go on after the signal
  t.Dirs("a");
  t.File("copy.bin", big);
  t.File("a/copy.bin", big);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // The test build sends the signal to itself after its first piece read.
    FindRun r =
        Find({"--content", "--null", t.path()},
             {"KORVEL_TEST_SIGNAL_AT_READ=" + std::to_string(sig)}, KORVEL_FIND_TESTING_PATH);
    EXPECT_EQ(r.exitCode, 128 + sig) << "signal " << sig << ": " << r.err;
    EXPECT_EQ(r.out, "") << "signal " << sig;
  }
  // Without the signal the same tree is one class of two.
  FindRun whole = Find({"--content", "--null", t.path()});
  EXPECT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_NE(whole.out, "");
}
