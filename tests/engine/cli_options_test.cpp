// korvel-find's options, escaping, writing and signals, through the real binary.
#include <poll.h>
#include <signal.h>

#include <set>

#include "tests/common/child.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

struct FindRun {
  int exitCode = -1;    // 128 + n when ended by signal n
  bool killed = false;  // ended by a signal, not by its own exit
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string s;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) s.append(buf, (size_t)n);
  return s;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts korvel-find in cwd (TZ=UTC) with standard output on fdOut and standard error
// on a pipe whose read end goes to *pfdErr; signals at their defaults but for sigIgnored
// (when not 0), which is ignored.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd, int fdOut, int* pfdErr,
            int sigIgnored = 0) {
  int err[2];
  if (pipe(err) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fdIn = open("/dev/null", O_RDONLY);
    if (fdIn < 0 || chdir(cwd.c_str()) != 0) _exit(122);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(err[1], 2);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    DefaultSignals();
    if (sigIgnored) signal(sigIgnored, SIG_IGN);
    setenv("TZ", "UTC", 1);
    std::vector<char*> argv;
    argv.push_back((char*)KORVEL_FIND_PATH);
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(KORVEL_FIND_PATH, argv.data());
    _exit(123);
  }
  close(err[1]);
  *pfdErr = err[0];
  return pid;
}

// Runs to the end with standard output read whole (or sent to outPath).
FindRun RunFind(const std::vector<std::string>& args, const std::string& cwd = "/",
                const char* outPath = nullptr) {
  FindRun r;
  int out[2] = {-1, -1};
  int fdOut;
  if (outPath) {
    fdOut = open(outPath, O_WRONLY);
  } else {
    if (pipe(out) != 0) return r;
    fdOut = out[1];
  }
  int fdErr = -1;
  pid_t pid = Start(args, cwd, fdOut, &fdErr);
  close(fdOut);
  if (!outPath) {
    r.out = ReadAll(out[0]);
    close(out[0]);
  }
  r.err = ReadAll(fdErr);
  close(fdErr);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = ExitCode(status);
  r.killed = WIFSIGNALED(status);
  return r;
}

}  // namespace

// Every short form, grouped short forms, attached values and "--" give what the long
// forms give.
TEST(CliOptions, ShortFormsAndEndOfOptions) {
  TempDir t;
  t.File("a.txt");
  t.File("b.log");
  t.Dir("-dash");
  t.File("-dash/A.TXT");
  t.File("-dash/c.txt");
  std::string R = RealPath(t.path());
  struct Case {
    std::vector<std::string> args, same;
  } cases[] = {
      {{"-0", R}, {"--null", R}},
      {{"-m", R}, {"--matching", R}},
      {{"-m0", R}, {"--matching", "--null", R}},
      {{"-s", "*.txt", "-m", R}, {"--spec=*.txt", "--matching", R}},
      {{"-s*.txt", "-m", R}, {"--spec", "*.txt", "--matching", R}},
      {{"-0ms", "*.log", R}, {"--null", "--matching", "--spec=*.log", R}},
      {{R, "-m"}, {"--matching", R}},  // options after START too
      {{"-m", "--", "-dash"}, {"--matching", "./-dash"}},
      {{"--", "-dash"}, {"./-dash"}},
      {{"-h"}, {"--help"}},
      {{"-V"}, {"--version"}},
      {{"-a", R}, {"--all", R}},  // the same refusal
  };
  for (const Case& c : cases) {
    FindRun a = RunFind(c.args, R), b = RunFind(c.same, R);
    std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(a.exitCode, b.exitCode) << what << ": " << a.err;
    EXPECT_EQ(a.out, b.out) << what;
    EXPECT_EQ(a.err, b.err) << what;
    EXPECT_TRUE(b.exitCode != 0 || !b.out.empty()) << what;
  }
  FindRun dash = RunFind({"-m", "--", "-dash"}, R);
  EXPECT_NE(dash.out.find("There are [ 2 ]"), std::string::npos) << dash.out;
}

TEST(CliOptions, BadOptionsNameThemselvesWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* inErr;
  } cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"-mx"}, "unknown option '-x'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--matc"}, "unknown option '--matc'"},
      {{"-\x1b"}, "unknown option '-\\x1b'"},  // named in its shown form
      {{"--null=yes"}, "option '--null' takes no value"},
      {{"-s"}, "needs a pattern"},
      {{"--spec="}, "needs a pattern"},
      {{"-0", "--tsv"}, "exclude each other"},
      // A pattern matches names, which hold no separator: refused, not an empty result.
      {{"-s", "sub/*.txt"}, "pattern 'sub/*.txt' holds a / or \\"},
      {{"--spec=a\\b", "-m"}, "pattern 'a\\b' holds a / or \\"},
      {{"-ms/"}, "holds a / or \\"},
      // Sizes: a whole number and a unit of the list, the bounds in order.
      {{"--min-size", "10x"}, "--min-size takes a size in bytes"},
      {{"--max-size=-1"}, "--max-size takes a size in bytes"},
      {{"--max-size", "1.5M"}, "not '1.5M'"},
      {{"--min-size="}, "--min-size takes a size"},
      {{"--max-size"}, "--max-size needs a size"},
      {{"--min-size", "16777216T"}, "--min-size takes a size"},  // beyond 64 bits
      {{"--min-size", "2k", "--max-size", "2047"}, "--min-size is more than --max-size"},
  };
  for (const Case& c : cases) {
    FindRun r = RunFind(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_TRUE(r.err.starts_with("korvel-find: ")) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nusage: korvel-find "), std::string::npos) << r.err;
  }
  // A START after "--" that does not exist is named as a START, not as an option.
  FindRun r = RunFind({"--", "-no-such-dir"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("-no-such-dir"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
  // A START is named in its shown form too: no byte of it reaches the terminal raw.
  r = RunFind({"/no-such-\x1b[31mdir"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("/no-such-\\x1b[31mdir"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(CliOptions, HelpListsEveryOption) {
  FindRun r = RunFind({"--help"});
  ASSERT_EQ(r.exitCode, 0);
  for (const char* line : {"-a, --all", "-m, --matching", "-s, --spec PATTERN", "-0, --null",
                           "    --tsv", "-h, --help", "-V, --version", "    --  ", "141"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  size_t from = 0, nl;
  while ((nl = r.out.find('\n', from)) != std::string::npos) {
    EXPECT_LE(nl - from, 79u) << r.out.substr(from, nl - from);
    from = nl + 1;
  }
}

// A write error is a failure, for the help as for the results; a closed pipe ends
// the program by SIGPIPE (141 in a shell).
TEST(CliOptions, WriteErrorsAndClosedPipe) {
  TempDir t;
  t.File("a.txt");
  std::string R = RealPath(t.path());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--version"}, {"-V"}, {"-m0", R}, {"-m", R}}) {
    FindRun r = RunFind(args, "/", "/dev/full");
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << args[0] << r.err;
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int fdErr = -1;
  pid_t pid = Start({"-m", R}, "/", fds[1], &fdErr);
  close(fds[1]);
  ReadAll(fdErr);
  close(fdErr);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(ExitCode(status), 141);
}

// Names that would move the cursor, break the line, start a terminal command or
// reorder the text are escaped in the default and tab-separated output, and kept
// raw with --null.
TEST(CliOptions, EscapingOfControlsSeparatorsAndBidiMarks) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"nel\xc2\x85x", "nel\\xc2\\x85x"},  // C1 NEXT LINE
      {"csi\xc2\x9b"
       "31m",
       "csi\\xc2\\x9b31m"},                                     // C1 CSI
      {"esc\x1b[2J", "esc\\x1b[2J"},                            // C0 ESC
      {"ls\xe2\x80\xa8x", "ls\\xe2\\x80\\xa8x"},                // LINE SEPARATOR
      {"ps\xe2\x80\xa9x", "ps\\xe2\\x80\\xa9x"},                // PARAGRAPH SEPARATOR
      {"rlo\xe2\x80\xaetxt.exe", "rlo\\xe2\\x80\\xaetxt.exe"},  // RIGHT-TO-LEFT OVERRIDE
      {"lri\xe2\x81\xa6x\xe2\x81\xa9", "lri\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},  // isolate
      {"rlm\xe2\x80\x8fx", "rlm\\xe2\\x80\\x8fx"},                             // RIGHT-TO-LEFT MARK
      {"alm\xd8\x9cx", "alm\\xd8\\x9cx"},                                      // ARABIC LETTER MARK
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // ordinary letters stay
  };
  TempDir t;
  for (const Case& c : cases) t.File(c.name);
  std::string R = RealPath(t.path());
  FindRun human = RunFind({"-m", R}), tsv = RunFind({"-m", "--tsv", R}), nul = RunFind({"-m0", R});
  ASSERT_EQ(human.exitCode, 0) << human.err;
  ASSERT_EQ(tsv.exitCode, 0) << tsv.err;
  for (const Case& c : cases) {
    std::string shown = R + "/" + c.shown;
    EXPECT_NE(human.out.find("  " + shown + "\n"), std::string::npos) << c.shown;
    EXPECT_NE(tsv.out.find("\n" + std::string(c.shown) + "\t"), std::string::npos) << c.shown;
    EXPECT_NE(tsv.out.find("\t" + shown + "\t"), std::string::npos) << c.shown;
    std::vector<std::string> raw = Split(nul.out, '\0');
    EXPECT_NE(std::find(raw.begin(), raw.end(), R + "/" + c.name), raw.end()) << c.shown;
  }
  for (const std::string& out : {human.out, tsv.out}) {
    for (const char* bad : {"\x1b", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xae"}) {
      EXPECT_EQ(out.find(bad), std::string::npos) << bad;
    }
  }
}

namespace {

// Reads cbBefore bytes of korvel-find's output, then reads no more until the pipe has
// no room left (korvel-find's next piece must wait) or korvel-find has ended; sends it
// sig then and reads the rest. sigIgnored (when not 0) is ignored in korvel-find.
FindRun InterruptIntoFullPipe(const std::vector<std::string>& args, size_t cbBefore, int sig,
                              int sigIgnored = 0) {
  FindRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  int fdErr = -1;
  pid_t pid = Start(args, "/", fds[1], &fdErr, sigIgnored);
  char buf[3000];
  ssize_t n = 1;
  while (r.out.size() < cbBefore && n > 0) {
    n = read(fds[0], buf, std::min(sizeof buf, cbBefore - r.out.size()));
    if (n > 0) r.out.append(buf, (size_t)n);
  }
  // The write end kept here tells when the pipe is full: it is writable no more.
  int status = 0;
  bool ended = false;
  for (;;) {
    struct pollfd pfd = {fds[1], POLLOUT, 0};
    if (poll(&pfd, 1, 0) == 0) break;
    if ((ended = waitpid(pid, &status, WNOHANG) == pid)) break;
  }
  close(fds[1]);
  kill(pid, sig);
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
  close(fds[0]);
  r.err = ReadAll(fdErr);
  close(fdErr);
  if (!ended) waitpid(pid, &status, 0);
  r.exitCode = ExitCode(status);
  r.killed = WIFSIGNALED(status);
  return r;
}

}  // namespace

// Ctrl-C, SIGTERM or SIGHUP while the paths go into a full pipe: the reader gets whole
// records only, for short records and for records longer than a pipe takes in one
// piece, and the status is 128 + the signal.
TEST(CliOptions, InterruptedNullOutputEndsWithAWholeRecord) {
  TempDir t;
  t.Dir("short");
  for (int i = 0; i < 6000; i++) t.File("short/" + std::string(90, 'n') + "_" + std::to_string(i));
  // Paths longer than PATH_MAX: made one level at a time.
  t.Dir("long");
  int fd = open((t / "long").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 22 && fd >= 0; i++) {
    std::string name(200, (char)('a' + i));
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int fdSub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = fdSub;
  }
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 160; i++) {
    int fdFile = openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fdFile, 0);
    close(fdFile);
  }
  close(fd);
  std::string R = RealPath(t.path());
  for (const char* sub : {"short", "long"}) {
    FindRun full = RunFind({"--matching", "--null", R + "/" + sub});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    std::vector<std::string> all = Split(full.out, '\0');
    std::set<std::string> expected(all.begin(), all.end());
    ASSERT_GT(all.size(), 100u);
    if (std::string(sub) == "long") {
      ASSERT_GT(all[0].size(), (size_t)PIPE_BUF);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      for (size_t cb : {size_t(0), size_t(1), size_t(100000), size_t(300000)}) {
        SCOPED_TRACE(std::string(sub) + " " + strsignal(sig) + " after " + std::to_string(cb) +
                     " bytes");
        FindRun r = InterruptIntoFullPipe({"--matching", "--null", R + "/" + sub}, cb, sig);
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\0')
            << "ends in " << r.out.substr(r.out.size() - std::min<size_t>(20, r.out.size()));
        for (const std::string& rec : Split(r.out, '\0')) {
          EXPECT_TRUE(expected.count(rec)) << rec.size();
        }
        EXPECT_FALSE(r.killed) << "ended by the signal, not at a record's end";
        // More is left than the pipe holds: every run ends in the middle of its output.
        EXPECT_LT(r.out.size(), full.out.size());
        EXPECT_EQ(r.exitCode, 128 + sig);
      }
    }
  }

  // A signal ignored at the start (a background job of a script, nohup) stays ignored.
  FindRun full = RunFind({"--matching", "--null", R + "/short"});
  for (int sig : {SIGINT, SIGHUP}) {
    FindRun ignored = InterruptIntoFullPipe({"--matching", "--null", R + "/short"}, 0, sig, sig);
    EXPECT_EQ(ignored.exitCode, 0) << strsignal(sig);
    EXPECT_TRUE(ignored.out == full.out) << ignored.out.size() << " of " << full.out.size();
  }
}
