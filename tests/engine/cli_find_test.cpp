// korvel-find as a user runs it: the real binary, its output formats and exit codes.
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/common/child.h"
#include "tests/engine/test_util.h"

// After the types: it defines CTIME as a terminal setting.
#include <pty.h>

using namespace korvel_test;

namespace {

struct FindRun {
  int exitCode = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs korvel-find in cwd with TZ=UTC; as nobody when asked (callers skip without root).
FindRun RunFind(const std::vector<std::string>& args, const std::string& cwd,
                bool asNobody = false) {
  TempDir io;
  std::string outPath = io / "out", errPath = io / "err";
  std::string program = asNobody ? ProgramForNobody(KORVEL_FIND_PATH) : KORVEL_FIND_PATH;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int fdErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int fdIn = open("/dev/null", O_RDONLY);
    if (fdOut < 0 || fdErr < 0 || fdIn < 0) _exit(120);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    if (asNobody && !DropToNobody()) _exit(121);
    if (chdir(cwd.c_str()) != 0) _exit(122);
    DefaultSignals();
    setenv("TZ", "UTC", 1);
    std::vector<char*> argv;
    argv.push_back((char*)program.c_str());
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(123);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  FindRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// A tree with two groups, one of them with a newline in its name; the tie order
// inside each group is fixed by the walk (a directory's files before its subdirectories).
// Runs a shell command line with TZ=UTC ("$K" is korvel-find); standard output and
// error go to files, as in RunFind.
FindRun RunShell(const std::string& line) {
  TempDir io;
  std::string cmd = "K='" KORVEL_FIND_PATH "' TZ=UTC /bin/sh -c '" + line + "' </dev/null >'" +
                    (io / "out") + "' 2>'" + (io / "err") + "'";
  int status = system(cmd.c_str());
  FindRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

class CliFind : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(t_.path().c_str(), 0755);
    t_.File("Song.mp3", "12345", 1600000000);  // 2020-09-13 12:26:40 UTC
    t_.File("new\nline", "", 1600000000);
    t_.Dir("x");
    t_.File("x/song.MP3", "", 1500000001);  // 2017-07-14 02:40:01 UTC
    t_.File("x/new\nline", "", 1500000001);
    t_.File("x/solo\xff.txt", "abc", 1500000001);
    t_.File("x/tab\there", "", 1500000001);
    char* real = realpath(t_.path().c_str(), nullptr);
    root_ = real;
    free(real);
  }
  TempDir t_;
  std::string root_;
};

}  // namespace

TEST_F(CliFind, HumanOutputGroupsDuplicatesAndEscapesNames) {
  FindRun r = RunFind({root_}, "/");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line when standard error is no terminal
  std::string R = root_;
  EXPECT_EQ(r.out,
            "There are [ 4 ] Possible duplicates \n"
            "\n"
            "             0  2020-09-13 12:26:40  " +
                R +
                "/new\\x0aline\n"
                "             0  2017-07-14 02:40:01  " +
                R +
                "/x/new\\x0aline\n"
                "\n"
                "             5  2020-09-13 12:26:40  " +
                R +
                "/Song.mp3\n"
                "             0  2017-07-14 02:40:01  " +
                R + "/x/song.MP3\n");
}

TEST_F(CliFind, NullOutputIsRawPathsAndTsvEscapesFields) {
  std::string R = root_;
  FindRun n = RunFind({"--null", root_}, "/");
  EXPECT_EQ(n.exitCode, 0) << n.err;
  const std::string z(1, '\0');
  EXPECT_EQ(n.out, R + "/new\nline" + z + R + "/x/new\nline" + z + R + "/Song.mp3" + z + R +
                       "/x/song.MP3" + z);

  FindRun t = RunFind({"--tsv", "--matching", root_}, "/");
  ASSERT_EQ(t.exitCode, 0) << t.err;
  // The program form of the root, from the first row: "X:\\...\\" escaped.
  size_t tab1 = t.out.find('\t', t.out.find('\n') + 1);
  size_t tab2 = t.out.find('\t', tab1 + 1);
  ASSERT_NE(tab2, std::string::npos);
  std::string P = t.out.substr(tab1 + 1, tab2 - tab1 - 1);
  std::string base = R.substr(R.rfind('/') + 1);
  ASSERT_TRUE(P.size() > 4 && P[1] == ':' && P.ends_with("\\\\" + base + "\\\\")) << P;
  std::string Px = P + "x\\\\";
  EXPECT_EQ(t.out,
            "name\tpath\tnative\tsize\tdate\ttime\tgroup\ttype\n"
            "new\\nline\t" +
                P + "\t" + R +
                "/new\\nline\t0\t2020-09-13\t12:26:40\t1\tf\n"
                "new\\nline\t" +
                Px + "\t" + R +
                "/x/new\\nline\t0\t2017-07-14\t02:40:01\t1\tf\n"
                "solo\\xff.txt\t" +
                Px + "\t" + R +
                "/x/solo\\xff.txt\t3\t2017-07-14\t02:40:01\t2\tf\n"
                "Song.mp3\t" +
                P + "\t" + R +
                "/Song.mp3\t5\t2020-09-13\t12:26:40\t3\tf\n"
                "song.MP3\t" +
                Px + "\t" + R +
                "/x/song.MP3\t0\t2017-07-14\t02:40:01\t3\tf\n"
                "tab\\there\t" +
                Px + "\t" + R + "/x/tab\\there\t0\t2017-07-14\t02:40:01\t4\tf\n");

  // The same directory named in the program's form, relative, and as the default.
  std::string programX;
  for (size_t i = 0; i < Px.size(); i++) {
    programX += Px[i];
    if (Px[i] == '\\') i++;  // undo the escaping of backslashes
  }
  FindRun viaProgram = RunFind({"--null", "--matching", programX}, "/");
  FindRun viaRelative = RunFind({"--null", "--matching", "x"}, R);
  FindRun viaDefault = RunFind({"--null", "--matching"}, R + "/x");
  EXPECT_EQ(viaProgram.exitCode, 0) << viaProgram.err;
  EXPECT_NE(viaProgram.out, "");
  EXPECT_EQ(viaRelative.out, viaProgram.out);
  EXPECT_EQ(viaDefault.out, viaProgram.out);
}

// The results are formatted on several threads in chunks of records and written in
// order: on any number of threads, with record counts on either side of a chunk's end
// and more chunks than there are buffers, the output is that of one thread, and in
// matching mode it is the plain list of the folder. Duplicates come in groups of
// three, so that chunk ends fall inside groups and between them.
TEST_F(CliFind, OutputIsTheSameOnAnyNumberOfThreads) {
  const std::string R = root_;
  // Name order is the order of i; some names take the escaping's slow path.
  auto name = [](int i) {
    char text[32];
    snprintf(text, sizeof text, "f%05d%s.txt", i,
             i % 11 == 0  ? "\tb"
             : i % 7 == 0 ? "\xc3\xa9"
                          : "");
    return std::string(text);
  };
  struct Case {
    std::string dir;
    int cNames;
    bool matching;
  } cases[] = {{"m2047", 2047, true},
               {"m2048", 2048, true},
               {"m2049", 2049, true},
               {"m10241", 10241, true},
               {"dup", 2100, false}};
  for (const Case& c : cases) {
    t_.Dir(c.dir);
    for (const char* sub : {"/", "/p/", "/q/"}) {
      if (!c.matching) t_.Dir(c.dir + sub);
      for (int i = 0; i < c.cNames; i++) t_.File(c.dir + sub + name(i), "", 1600000000);
      if (c.matching) break;
    }
  }
  for (const Case& c : cases) {
    std::string start = R + "/" + c.dir;
    for (const char* format : {"--null", "--tsv", "--"}) {
      std::vector<std::string> args = {format, start};
      if (c.matching) args.insert(args.begin(), "--matching");
      args.insert(args.begin(), "--threads=1");
      FindRun one = RunFind(args, "/");
      std::string what = c.dir + " " + format;
      ASSERT_EQ(one.exitCode, 0) << what << ": " << one.err;
      for (const char* threads : {"--threads=2", "--threads=3", "--threads=16"}) {
        args[0] = threads;
        FindRun many = RunFind(args, "/");
        EXPECT_EQ(many.exitCode, 0) << what << " " << threads << ": " << many.err;
        EXPECT_TRUE(many.out == one.out) << what << " " << threads;
      }
      std::string& out = one.out;
      if (c.matching && format == std::string("--null")) {
        std::string want;
        for (int i = 0; i < c.cNames; i++) want += start + "/" + name(i) + '\0';
        EXPECT_TRUE(out == want) << what << ": " << out.substr(0, 300);
      } else if (c.matching && format == std::string("--tsv")) {
        EXPECT_NE(out.find("\nf00011\\tb.txt\t"), std::string::npos) << what;
        EXPECT_NE(out.find("\nf00007\xc3\xa9.txt\t"), std::string::npos) << what;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.cNames + 1) << what;
      } else if (!c.matching && format == std::string("--")) {
        // The count line, then each group after a blank line.
        EXPECT_TRUE(out.starts_with("There are [ 6300 ] Possible duplicates \n\n")) << what;
        size_t cBlank = 0;
        for (size_t at = out.find("\n\n"); at != std::string::npos; at = out.find("\n\n", at + 1))
          cBlank++;
        EXPECT_EQ(cBlank, 2100u) << what;
        EXPECT_NE(out.find("  " + start + "/q/f00011\\x09b.txt\n"), std::string::npos) << what;
      }
    }
  }
}

TEST_F(CliFind, ExitCodesAndMessages) {
  std::string R = root_;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* inOut;  // expected in standard output
    std::string inErr;  // expected in standard error
  } cases[] = {
      {{"--spec", "*.none", R}, 0, "There are [ 0 ] Possible duplicates \n", ""},
      {{"--matching", "--spec=*.txt", R}, 0, "There are [ 1 ]  Matching Files \n", ""},
      {{"--help"}, 0, "usage: korvel-find [-m]", ""},
      {{"--version"}, 0, "korvel-find ", ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"--null", "--tsv", R}, 2, "", "exclude"},
      {{"--json", "-0", R}, 2, "", "--null and --json exclude each other"},
      {{"--groups", R}, 2, "", "--groups ends the groups of --null"},
      {{"-g", "--tsv", R}, 2, "", "--groups ends the groups of --null"},
      {{"-c0g", R}, 2, "", "not with --content"},
      {{"--spec"}, 2, "", "--spec needs a pattern"},
      {{"--spec", std::string(40, 'x'), R}, 2, "", "pattern too long"},
      {{"--all", R}, 2, "", "--all takes no START"},
      // Every START is checked before anything is walked.
      {{R, R + "/does-not-exist"}, 2, "", "cannot enter '" + R + "/does-not-exist'"},
      {{R + "/does-not-exist"}, 2, "", "does-not-exist"},
      {{R + "/Song.mp3"}, 2, "", "not a directory"},
      {{"Q:\\nowhere"}, 2, "", "Q:\\nowhere"},
  };
  for (const Case& c : cases) {
    FindRun r = RunFind(c.args, "/");
    std::string what = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << what << ": " << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << what << ": " << r.err;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("korvel-find"), std::string::npos);
    }
  }
}

TEST_F(CliFind, StartThatCannotBeEnteredIsBadUsage) {
  KORVEL_SKIP_UNLESS_ROOT();
  t_.Dir("locked");
  chmod((t_ / "locked").c_str(), 0644);
  FindRun r = RunFind({root_ + "/locked"}, "/", true);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
}

// Folders that cannot be entered (000, or 644: listed but not searched) or read
// (333), START among them, as nobody: each named on standard error with its reason,
// the rest printed whole, status 3, in both walks and whether the status is read or
// not. A START that cannot be entered at all stays bad usage (above).
TEST_F(CliFind, UnreadableFoldersAreNamedAndEndWithStatus3) {
  KORVEL_SKIP_UNLESS_ROOT();
  t_.Dirs("w/open/shut");
  t_.Dirs("w/lookless/in");
  t_.File("w/lookless/x");
  t_.Dirs("w/listless/in");
  t_.File("w/open/x");
  t_.File("w/x");
  t_.File("w/open/shut/x");
  t_.File("w/listless/in/x");
  t_.Dirs("w/bad\nname");
  chmod((t_ / "w/open/shut").c_str(), 0000);
  chmod((t_ / "w/listless").c_str(), 0333);
  chmod((t_ / "w/lookless").c_str(), 0644);
  chmod((t_ / "w/bad\nname").c_str(), 0333);
  std::string w = root_ + "/w";
  std::string denied = ": Permission denied\n";
  std::string all = w + "/x" + std::string(1, '\0') + w + "/open/x" + std::string(1, '\0');
  std::string allDenied = "korvel-find: " + w + "/bad\\x0aname" + denied + "korvel-find: " + w +
                          "/listless" + denied + "korvel-find: " + w + "/lookless" + denied +
                          "korvel-find: " + w + "/open/shut" + denied;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {{"-0", w}, 3, all, allDenied},
      {{"-0", "--reference-walk", w}, 3, all, allDenied},
      {{"-m0", w}, 3, all, allDenied},
      {{"-0", "--reference-walk", w + "/open"}, 3, "", "korvel-find: " + w + "/open/shut" + denied},
      {{"-m0", w + "/listless"}, 3, "", "korvel-find: " + w + "/listless" + denied},
      {{"-0", w + "/open/shut"}, 2, "", ""},
  };
  for (const Case& c : cases) {
    std::string what = c.args.back();
    FindRun r = RunFind(c.args, "/", true);
    EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
    if (c.exitCode == 3) {
      EXPECT_EQ(r.err, c.err) << what;
      // The order within a group is the walk's; the set is what counts.
      EXPECT_EQ(r.out.size(), c.out.size()) << what;
    }
    if (!c.out.empty()) {
      for (const std::string& p : {w + "/x", w + "/open/x"})
        EXPECT_NE(r.out.find(p + std::string(1, '\0')), std::string::npos) << what;
    }
  }
  // Readable again: the same tree ends with 0 and nothing on standard error.
  for (const char* dir : {"w/open/shut", "w/listless", "w/lookless", "w/bad\nname"})
    chmod((t_ / dir).c_str(), 0755);
  FindRun r = RunFind({"-0", w}, "/", true);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// -H walks folders with a leading period too; without it they are left out, in both
// walks.
TEST_F(CliFind, HiddenFoldersOnlyWithH) {
  t_.Dirs("h/.hid");
  t_.Dirs("h/a");
  t_.File("h/.hid/x");
  t_.File("h/a/x");
  std::string h = root_ + "/h";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-0", h}, ""},
      {{"-0", "--reference-walk", h}, ""},
      {{"-H0", h}, h + "/.hid/x" + std::string(1, '\0') + h + "/a/x" + std::string(1, '\0')},
      {{"--hidden", "-0", "--reference-walk", h},
       h + "/.hid/x" + std::string(1, '\0') + h + "/a/x" + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    FindRun r = RunFind(c.args, "/");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.size(), c.out.size()) << r.out;
    for (size_t at = 0, end; (end = c.out.find('\0', at)) != std::string::npos; at = end + 1)
      EXPECT_NE(r.out.find(c.out.substr(at, end - at + 1)), std::string::npos) << r.out;
  }
}

// Every long option of the help is in the manual page, the README and the
// completion (the manual page writes each dash as \-).
TEST_F(CliFind, EveryOptionOfTheHelpIsDocumentedAndCompleted) {
  FindRun help = RunFind({"--help"}, "/");
  ASSERT_EQ(help.exitCode, 0);
  std::string man = ReadFile(KORVEL_SOURCE_DIR "/resources/man/korvel-find.1");
  std::string readme = ReadFile(KORVEL_SOURCE_DIR "/README.md");
  std::string completion = ReadFile(KORVEL_SOURCE_DIR "/resources/completion/korvel-find");
  std::istringstream lines(help.out);
  size_t cOptions = 0;
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("--");
    if (!line.starts_with("  ") || at == std::string::npos || at > 8) continue;
    std::string name = line.substr(at, line.find_first_of(" =", at) - at);
    if (name == "--") continue;
    cOptions++;
    std::string manName;
    for (char c : name) manName += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(" " + manName), std::string::npos) << name;
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name;
    EXPECT_NE(completion.find(name + " "), std::string::npos) << name;
  }
  EXPECT_GE(cOptions, 4u) << help.out;
}

// --max-depth counts START's own entries as 1; --exclude leaves out folders and files
// by name, repeatable; both refuse what cannot work.
TEST_F(CliFind, DepthAndExcludeOptions) {
  t_.Dirs("e/a/b");
  t_.Dirs("e/cache");
  for (const char* f : {"e/n", "e/a/n", "e/a/b/n", "e/cache/n", "e/a/n.bak"}) t_.File(f);
  std::string e = root_ + "/e";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> paths;  // below e, in any order
  } cases[] = {
      {{"--max-depth", "1"}, 0, {"/n"}},
      {{"--max-depth=2", "--reference-walk"}, 0, {"/n", "/a/n", "/cache/n", "/a/n.bak"}},
      {{"--exclude", "CACHE", "--exclude=*.bak"}, 0, {"/n", "/a/n", "/a/b/n"}},
      {{"--exclude", "cache", "--max-depth", "2", "--reference-walk"},
       0,
       {"/n", "/a/n", "/a/n.bak"}},
      {{"--max-depth", "0"}, 2, {}},
      {{"--max-depth", "-1"}, 2, {}},
      {{"--max-depth", "2x"}, 2, {}},
      {{"--exclude", "a/b"}, 2, {}},
      {{"--exclude="}, 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-m0");
    args.push_back(e);
    FindRun r = RunFind(args, "/");
    std::string what = c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
    EXPECT_EQ((size_t)std::count(r.out.begin(), r.out.end(), '\0'), c.paths.size()) << what;
    for (const std::string& p : c.paths)
      EXPECT_NE(r.out.find(e + p + std::string(1, '\0')), std::string::npos) << what << ": " << p;
  }
}

// --type applies before the groups: a FIFO with a file's name no longer makes a
// group with it. Kinds that are no file kind are refused as bad usage.
TEST_F(CliFind, TypeFilterBeforeTheGroups) {
  t_.Dirs("k/a");
  t_.Dirs("k/b");
  t_.File("k/a/n");
  ASSERT_EQ(mkfifo((t_ / "k/b/n").c_str(), 0644), 0);
  std::string k = root_ + "/k";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    size_t cPaths;
  } cases[] = {
      {{"-0", k}, 0, 2},
      {{"-0", "--type", "f", k}, 0, 0},
      {{"-0", "--type=pipe", "--reference-walk", k}, 0, 0},
      {{"-0", "--type", "p", "--type", "file", k}, 0, 2},
      {{"-m0", "--type", "p", k}, 0, 1},
      {{"-m0", "--type", "p", "--reference-walk", k}, 0, 1},
      {{"-0", "--type", "d", k}, 2, 0},
      {{"-0", "--type", "x", k}, 2, 0},
      {{"-0", "--type", k}, 2, 0},
  };
  for (const Case& c : cases) {
    FindRun r = RunFind(c.args, "/");
    std::string what = c.args[1] + " " + c.args[c.args.size() - 2];
    EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
    EXPECT_EQ((size_t)std::count(r.out.begin(), r.out.end(), '\0'), c.cPaths) << what;
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("--type"), std::string::npos) << r.err;
    }
  }
  // --tsv names each row's kind in its last column.
  FindRun r = RunFind({"--tsv", k}, "/");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("name\tpath\tnative\tsize\tdate\ttime\tgroup\ttype\n")) << r.out;
  EXPECT_NE(r.out.find(k + "/a/n\t0\t"), std::string::npos) << r.out;
  for (const char* end : {"/a/n", "/b/n"}) {
    size_t at = r.out.find(k + end + "\t");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string row = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_EQ(row.substr(row.rfind('\t') + 1), end[1] == 'a' ? "f" : "p") << row;
  }
}

// Also with enough results that several threads format them: the thread blocked
// writing is the one the interrupt reaches. SIGTERM and SIGHUP stop it the same way,
// with 128 + their number.
TEST_F(CliFind, InterruptStopsCleanlyWith130) {
  // Enough results that the output blocks on a pipe nobody reads.
  t_.Dir("many");
  int cMade = 0;
  struct Case {
    int cFiles;
    const char* threads;
    int sig;
  } cases[] = {{3000, nullptr, SIGINT},
               {3000, nullptr, SIGHUP},
               {30000, "--threads=4", SIGINT},
               {30000, "--threads=4", SIGTERM}};
  for (const auto& [cFiles, threads, sig] : cases) {
    for (; cMade < cFiles; cMade++)
      t_.File("many/a_rather_long_file_name_to_fill_the_pipe_" + std::to_string(cMade));
    SCOPED_TRACE(std::to_string(cFiles) + " " + strsignal(sig));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      int fdNull = open("/dev/null", O_WRONLY);
      dup2(fdNull, 2);
      DefaultSignals();
      if (threads)
        execl(KORVEL_FIND_PATH, KORVEL_FIND_PATH, "--matching", threads, root_.c_str(),
              (char*)nullptr);
      else
        execl(KORVEL_FIND_PATH, KORVEL_FIND_PATH, "--matching", root_.c_str(), (char*)nullptr);
      _exit(123);
    }
    close(fds[1]);
    // Interrupted once the pipe has no room for another block, so that the program is
    // blocked writing.
    const int cbFull = fcntl(fds[0], F_GETPIPE_SZ) - PIPE_BUF;
    int cbQueued = 0;
    for (int i = 0; i < 20000 && cbQueued <= cbFull; i++) {
      if (ioctl(fds[0], FIONREAD, &cbQueued) != 0) break;
      if (cbQueued <= cbFull) usleep(1000);
    }
    EXPECT_GT(cbQueued, cbFull) << "the output never filled the pipe";
    kill(pid, sig);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && done == 0; i++) {  // a program that ignores it fails here
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) usleep(10 * 1000);
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "korvel-find did not end after the signal";
    }
    close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
  }
}

TEST_F(CliFind, ProgressLineOnlyOnATerminalAndClearedAtTheEnd) {
  int fdMaster = -1, fdSlave = -1;
  if (openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  TempDir io;
  std::string outPath = io / "out";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fdOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fdOut, 1);
    dup2(fdSlave, 2);
    close(fdMaster);
    execl(KORVEL_FIND_PATH, KORVEL_FIND_PATH, "--null", root_.c_str(), (char*)nullptr);
    _exit(123);
  }
  close(fdSlave);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fdMaster, buf, sizeof buf)) > 0) err.append(buf, (size_t)n);
  close(fdMaster);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(err.find("files found"), std::string::npos) << err;
  EXPECT_NE(err.find("directories walked"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("\r\033[K")) << err;
  EXPECT_EQ(ReadFile(outPath).find("files found"), std::string::npos);
}

namespace {

// In a new session on the pty slave fdSlave of cols columns: korvel-find --null on root
// in a process group of its own. With resizeTo, its first progress line stops it
// (SIGTTOU: a background write with TOSTOP); the terminal is then made resizeTo columns
// wide and it goes on. Ends with korvel-find's exit status; run in a forked child.
[[noreturn]] void ProgressSession(int fdSlave, unsigned short cols, unsigned short resizeTo,
                                  const std::string& root) {
  DefaultSignals();
  winsize ws = {};
  ws.ws_row = 24;
  ws.ws_col = cols;
  termios tio;
  if (setsid() < 0 || ioctl(fdSlave, TIOCSCTTY, 0) != 0 || ioctl(fdSlave, TIOCSWINSZ, &ws) != 0 ||
      tcgetattr(fdSlave, &tio) != 0)
    _exit(120);
  if (resizeTo) tio.c_lflag |= TOSTOP;
  tcsetattr(fdSlave, TCSANOW, &tio);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int fdOut = open("/dev/null", O_WRONLY);
    dup2(fdOut, 1);
    dup2(fdSlave, 2);
    execl(KORVEL_FIND_PATH, KORVEL_FIND_PATH, "--null", root.c_str(), (char*)nullptr);
    _exit(123);
  }
  setpgid(pid, pid);
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid) _exit(121);
  if (WIFSTOPPED(status)) {
    if (WSTOPSIG(status) != SIGTTOU) _exit(124);
    ws.ws_col = resizeTo;
    tio.c_lflag &= ~(tcflag_t)TOSTOP;
    if (ioctl(fdSlave, TIOCSWINSZ, &ws) != 0 || tcsetattr(fdSlave, TCSANOW, &tio) != 0) _exit(125);
    kill(pid, SIGWINCH);
    kill(pid, SIGCONT);
    if (waitpid(pid, &status, 0) != pid) _exit(121);
  } else if (resizeTo) {
    _exit(126);  // it never wrote a progress line
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The rows drawn on the pty: the texts between the clears ("\r\033[K").
std::vector<std::string> ProgressRows(const std::string& err) {
  std::vector<std::string> rows;
  size_t from = 0, at;
  while ((at = err.find("\r\033[K", from)) != std::string::npos) {
    rows.push_back(err.substr(from, at - from));
    from = at + 4;
  }
  rows.push_back(err.substr(from));
  return rows;
}

}  // namespace

// A line that wraps leaves rows that the next one does not clear: every line is
// narrower than the terminal, in a short form when the long one does not fit, and a
// resize draws the line again at once in the new width.
TEST_F(CliFind, ProgressLineFitsTheTerminalAndItsResize) {
  struct Case {
    unsigned short cols, resizeTo;
  } cases[] = {{40, 0}, {12, 0}, {100, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " to " + std::to_string(c.resizeTo));
    int fdMaster = -1, fdSlave = -1;
    if (openpty(&fdMaster, &fdSlave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(fdMaster);
      ProgressSession(fdSlave, c.cols, c.resizeTo, root_);
    }
    close(fdSlave);
    std::string err;
    char buf[512];
    ssize_t n;
    while ((n = read(fdMaster, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) err.append(buf, (size_t)n);
    close(fdMaster);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    std::vector<std::string> rows = ProgressRows(err);
    ASSERT_GE(rows.size(), 3u) << err;  // before the first clear, lines, after the last
    EXPECT_EQ(rows.front(), "");
    EXPECT_EQ(rows.back(), "");
    size_t first = 1;
    if (c.resizeTo) {
      EXPECT_NE(rows[1].find("files found"), std::string::npos) << rows[1];
      first = 2;
      ASSERT_GE(rows.size(), 4u) << "not drawn again after the resize: " << err;
      EXPECT_FALSE(rows[2].empty());
    }
    unsigned short width = c.resizeTo ? c.resizeTo : c.cols;
    for (size_t i = first; i + 1 < rows.size(); i++) {
      EXPECT_LT(rows[i].size(), width) << rows[i];
      EXPECT_EQ(rows[i].find('\n'), std::string::npos) << rows[i];
    }
    if (!c.resizeTo && c.cols == 40) {
      EXPECT_NE(rows[1].find(" files, "), std::string::npos) << rows[1];
    }
  }
}

namespace {

// The program form of a native absolute path on C: (the root file system).
std::string OnC(const std::string& native) {
  std::string p = "C:";
  for (char c : native) p += c == '/' ? '\\' : c;
  return p;
}

}  // namespace

// Every form of START searches what its native equivalent searches, each START
// opened once: relative program forms are taken once from the drive's current
// directory, a symbolic link is followed where it stands (and its name kept) in both
// forms, and a START far longer than a path the system takes in one call is walked.
TEST_F(CliFind, StartFormsSearchWhatTheirNativeStartSearches) {
  const std::string R = root_;
  t_.Dir("sub");
  t_.File("sub/s1.txt");
  t_.Dir("sub/sub");
  t_.File("sub/sub/s2.txt");
  ASSERT_EQ(symlink("sub", (t_ / "link").c_str()), 0);
  // Made one level at a time: the whole path is too long for one call.
  std::string longRel;
  int fd = open(R.c_str(), O_RDONLY | O_DIRECTORY);
  while (longRel.size() < 5000) {
    longRel += (longRel.empty() ? "" : "/") + std::string(200, 'L');
    ASSERT_EQ(mkdirat(fd, std::string(200, 'L').c_str(), 0755), 0);
    int fdNext = openat(fd, std::string(200, 'L').c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = fdNext;
  }
  close(openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644));
  close(fd);
  std::string longProgram = longRel;
  std::replace(longProgram.begin(), longProgram.end(), '/', '\\');
  struct Case {
    const char* what;
    std::string start, cwd;
    std::string native;  // searched from /
  } cases[] = {
      {"relative", "C:sub", R, R + "/sub"},
      {"relative, lower case", "c:sub", R, R + "/sub"},
      {"parent", "C:..", R + "/x", R},
      {"parent's subdirectory", "C:..\\sub", R + "/x", R + "/sub"},
      {"itself", "C:.", R + "/x", R + "/x"},
      {"native relative", "../sub", R + "/x", R + "/sub"},
      {"program form through a link", OnC(R) + "\\link", "/", R + "/link"},
      {"native, link and up", R + "/link/../sub", "/", R + "/sub"},
      {"5,000-byte program form", OnC(R) + "\\" + longProgram, "/", R + "/" + longRel},
      {"5,000-byte native relative", longRel, R, R + "/" + longRel},
  };
  for (const Case& c : cases) {
    FindRun got = RunFind({"--tsv", "--matching", c.start}, c.cwd);
    FindRun want = RunFind({"--tsv", "--matching", c.native}, "/");
    EXPECT_EQ(got.exitCode, 0) << c.what << ": " << got.err.substr(0, 300);
    EXPECT_EQ(want.exitCode, 0) << c.what << ": " << want.err.substr(0, 300);
    EXPECT_TRUE(got.out == want.out)
        << c.what << ": " << got.out.substr(0, 300) << " | " << want.out.substr(0, 300);
    EXPECT_GT(std::count(got.out.begin(), got.out.end(), '\n'), 1) << c.what;
  }
  // Through a link, the paths name the link, in either form.
  FindRun viaLink = RunFind({"--null", "--matching", R + "/link"}, "/");
  EXPECT_NE(viaLink.out.find(R + "/link/s1.txt"), std::string::npos) << viaLink.out;
}

// Another drive's relative form is taken from that drive's current directory (its
// root here): a file system of its own mounted in a private mount namespace.
TEST_F(CliFind, RelativeFormOfAnotherDrive) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string R = root_;
  t_.Dir("mnt");
  FindRun mk = RunShell("truncate -s 8M " + R + "/img && mkfs.ext4 -q " + R + "/img");
  if (mk.exitCode != 0) GTEST_SKIP() << "no mkfs.ext4: " << mk.err;
  FindRun r =
      RunShell("unshare -m sh -c \"mount -o loop " + R + "/img " + R + "/mnt || exit 99; mkdir " +
               R + "/mnt/sub && touch " + R + "/mnt/sub/q.txt " + R + "/mnt/r.txt && cd " + R +
               // The mount's letter, from the folder of its r.txt in the program form: other
               // mounts of the machine may come before it.
               " && L=\\$(\\$K --tsv -m -s r.txt " + R +
               "/mnt | cut -f2 | tail -n 1 | cut -c1) && [ \\$L != C ] && \\$K --null --matching "
               "\\$L:sub && printf \\| && \\$K --null --matching " +
               R + "/mnt/sub\"");
  if (r.exitCode == 99) GTEST_SKIP() << "cannot mount a loop device here";
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string want = R + "/mnt/sub/q.txt" + std::string(1, '\0');
  EXPECT_EQ(r.out, want + "|" + want);
}

// The reason a START cannot be searched, in its message: a file, a missing folder,
// too few descriptors, a working directory that was removed.
TEST_F(CliFind, StartMessagesNameTheReason) {
  const std::string R = root_;
  t_.Dir("gone");
  struct Case {
    std::string line;
    int exitCode;
    const char* inErr;
  } cases[] = {
      {"$K " + R + "/Song.mp3", 2, "not a directory"},
      {"$K C:" + R + "/nothing", 2, "no such directory"},
      {"ulimit -n 5; exec $K " + R + "/x", 2, "Too many open files"},
      {"cd " + R + "/gone && rmdir " + R + "/gone && exec $K", 2,
       "the current directory cannot be reached"},
      // An unset variable searches nothing, not the current directory.
      {"cd " + R + " && exec $K -0 \"$UNSET\"", 2, "cannot search '': START is empty"},
      {"cd " + R + " && exec $K --matching -- \"\"", 2, "START is empty"},
  };
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime needs descriptors of its own.
    if (c.line.find("ulimit -n") != std::string::npos) continue;
#endif
    FindRun r = RunShell(c.line);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.line << ": " << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.line << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.line;
  }
  // Searching an absolute path still works after the working directory was removed.
  t_.Dir("gone");
  FindRun r = RunShell("cd " + R + "/gone && rmdir " + R + "/gone && exec $K --matching --null " +
                       R + "/x");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(R + "/x/song.MP3"), std::string::npos);
}

// Under an address-space limit the search uses fewer threads before it fails, and a
// failed allocation anywhere (the file services' and the printing's own included)
// ends as a failure text with exit status 1, never as an abort.
TEST_F(CliFind, LowAddressSpaceEndsAsAFailureTextNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
  const std::string R = root_;
  for (int i = 0; i < 200; i++) {
    std::string d = "many/" + std::string(100, 'd') + std::to_string(i);
    t_.Dir("many");
    t_.Dir(d);
    for (int j = 0; j < 10; j++) t_.File(d + "/" + std::string(150, 'f') + std::to_string(j));
  }
  FindRun full = RunFind({"--null", "--matching", R}, "/");
  ASSERT_EQ(full.exitCode, 0) << full.err;
  for (const char* walk : {"", "--reference-walk"}) {
    for (int cMiB : {16, 20, 24, 28, 32, 40, 56, 80, 300}) {
      FindRun r = RunShell("ulimit -v " + std::to_string(cMiB * 1024) + "; exec $K " + walk +
                           " --null --matching " + R);
      std::string what = std::string(walk) + " " + std::to_string(cMiB) + " MiB";
      ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << what << ": " << r.exitCode << " " << r.err;
      if (r.exitCode == 0) {
        EXPECT_TRUE(r.out == full.out) << what;
      } else {
        EXPECT_TRUE(r.err == "korvel-find: Error Allocating Memory\n" ||
                    r.err == "korvel-find: Error   Reallocating Memory\n" ||
                    r.err == "korvel-find: cannot start the search thread\n")
            << what << ": " << r.err;
      }
      if (cMiB == 300) {
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
      }
    }
  }
}
