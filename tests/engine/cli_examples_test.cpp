// The korvel-find examples of the README and the manual page, run as they are written
// in a shell on a small home folder; the README's sample output is compared too.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/common/child.h"
#include "tests/engine/test_util.h"

// After the types: it defines CTIME as a terminal setting.
#include <pty.h>

using namespace korvel_test;

namespace {

struct Example {
  std::string command;
  std::string output;  // the sample output shown below it (README only)
  bool shown = false;  // a sample output is shown
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string RightTrimmed(const std::string& text) {
  std::string out;
  for (std::string line : Lines(text)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// The README's ```console blocks: "$ command", then its sample output.
std::vector<Example> ReadmeExamples(const std::string& readme) {
  std::vector<Example> examples;
  bool inBlock = false;
  for (const std::string& line : Lines(readme)) {
    if (!inBlock) {
      inBlock = line == "```console";
    } else if (line.starts_with("```")) {
      inBlock = false;
    } else if (line.starts_with("$ ")) {
      examples.push_back({line.substr(2), "", false});
    } else if (!examples.empty()) {
      examples.back().output += line + "\n";
      examples.back().shown = true;
    }
  }
  return examples;
}

// The .EX blocks of the manual page's EXAMPLES, each one shell text, with the page's
// escapes undone.
std::vector<Example> ManualExamples(const std::string& page) {
  std::vector<Example> examples;
  bool inBlock = false, inExamples = false;
  for (const std::string& line : Lines(page)) {
    if (line.starts_with(".SH")) inExamples = line == ".SH EXAMPLES";
    if (!inExamples) continue;
    if (line == ".EX") {
      inBlock = true;
      examples.push_back({});
    } else if (line == ".EE") {
      inBlock = false;
    } else if (inBlock) {
      std::string text = line;
      struct {
        const char *escape, *plain;
      } escapes[] = {{"\\-", "-"}, {"\\[ti]", "~"}, {"\\[aq]", "'"}, {"\\e", "\\"}};
      for (const auto& e : escapes)
        for (size_t at; (at = text.find(e.escape)) != std::string::npos;)
          text.replace(at, strlen(e.escape), e.plain);
      examples.back().command += text + "\n";
    }
  }
  return examples;
}

struct ShellRun {
  int status = -1;
  std::string out;
};

// Runs text with /bin/sh in home (also HOME), korvel-find first on PATH, standard
// output and error read together. Interactive text runs on a terminal whose input
// holds answers.
ShellRun RunInShell(const std::string& text, const std::string& home, bool terminal,
                    const std::string& answers) {
  ShellRun r;
  std::string bin = KORVEL_FIND_PATH;
  bin = bin.substr(0, bin.rfind('/'));
  int fds[2] = {-1, -1}, fdMaster = -1;
  if (!terminal && pipe(fds) != 0) return r;
  fflush(nullptr);
  pid_t pid = terminal ? forkpty(&fdMaster, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) {
    DefaultSignals();
    if (!terminal) {
      int fdIn = open("/dev/null", O_RDONLY);
      dup2(fdIn, 0);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
    }
    if (chdir(home.c_str()) != 0) _exit(122);
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    execl("/bin/sh", "sh", "-c", text.c_str(), (char*)nullptr);
    _exit(123);
  }
  int fdRead = terminal ? fdMaster : fds[0];
  if (terminal) {
    if (write(fdMaster, answers.data(), answers.size()) != (ssize_t)answers.size()) return r;
  } else {
    close(fds[1]);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fdRead, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.out.append(buf, (size_t)n);
  close(fdRead);
  waitpid(pid, &r.status, 0);
  return r;
}

// Answers for a terminal: no to every question, then ends of input (each one read as
// no too), so that a command that asks more questions than expected still ends.
std::string NoToEverything() {
  std::string answers;
  for (int i = 0; i < 40; i++) answers += "n\n";
  return answers + std::string(40, '\x04');
}

// A home folder with photos in two years, a backup of some of them, music, and a
// folder whose name begins with a dash. Times are UTC.
void MakeHome(const TempDir& t) {
  const time_t k2019 = 1563098400, k2020 = 1594720800, k2021 = 1626256800;
  struct {
    const char* path;
    const char* data;
    time_t mtime;
  } files[] = {
      {"Photos/2019/IMG_0001.jpg", "sunset at the lake\n", k2019},
      {"Photos/2019/IMG_0002.jpg", "the beach\n", k2019 + 60},
      {"Photos/2020/IMG_0001.JPG", "sunset at the lake\n", k2020},
      {"Photos/2020/img_0002.jpg", "another beach\n", k2020 + 60},
      {"Photos/2020/IMG_0003.jpg", "the mountains\n", k2020 + 120},
      {"Backup/old-phone/IMG_0003.jpg", "the mountains\n", k2021},
      {"Backup/old-phone/notes.txt", "a list\n", k2021},
  };
  t.Dirs("Photos/2019");
  t.Dirs("Photos/2020");
  t.Dirs("Backup/old-phone");
  for (const auto& f : files) t.File(f.path, f.data, f.mtime);
}

}  // namespace

// Each README example prints its sample output (paths under /home/me stand for the
// test's home folder); the interactive one deletes nothing when every answer is no.
TEST(CliExamples, ReadmeExamplesPrintTheirSampleOutput) {
  std::vector<Example> examples = ReadmeExamples(ReadFile(KORVEL_SOURCE_DIR "/README.md"));
  ASSERT_GE(examples.size(), 4u) << "the README shows too few korvel-find examples";
  int cInteractive = 0;
  for (const Example& e : examples) {
    SCOPED_TRACE(e.command);
    TempDir scratch;
    MakeHome(scratch);
    char* real = realpath(scratch.path().c_str(), nullptr);
    std::string where = real;
    free(real);
    bool interactive = e.command.find(" -i") != std::string::npos;
    ShellRun r = RunInShell(e.command, where, interactive, NoToEverything());
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << "\n" << r.out;
    if (interactive) {
      cInteractive++;
      EXPECT_NE(r.out.find("remove"), std::string::npos) << r.out;
      struct stat st;
      EXPECT_EQ(lstat((where + "/Photos/2019/IMG_0001.jpg").c_str(), &st), 0);
      continue;
    }
    // The test's home folder stands as /home/me, in the native and the program form
    // (its backslashes doubled in --tsv).
    std::string program = "C:";
    for (char c : where) program += c == '/' ? std::string("\\\\") : std::string(1, c);
    std::string out = r.out;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{program, "C:\\\\home\\\\me"}, {where, "/home/me"}})
      for (size_t at; (at = out.find(from)) != std::string::npos;) out.replace(at, from.size(), to);
    EXPECT_TRUE(e.shown) << "no sample output below it";
    EXPECT_EQ(RightTrimmed(out), RightTrimmed(e.output));
  }
  EXPECT_GE(cInteractive, 1) << "no example deletes with a confirmation";
}

// Every example of the manual page runs to its end with status 0, also where a FIFO
// has the name of a duplicate (a checksum of it would wait for a writer for ever).
TEST(CliExamples, ManualPageExamplesRunAsWritten) {
  std::vector<Example> examples =
      ManualExamples(ReadFile(KORVEL_SOURCE_DIR "/resources/man/korvel-find.1"));
  ASSERT_GE(examples.size(), 4u);
  for (const Example& e : examples) {
    SCOPED_TRACE(e.command);
    TempDir t;
    MakeHome(t);
    t.Dirs("Music/a");
    t.Dirs("Music/b");
    t.File("Music/a/song.mp3", "la la\n");
    t.File("Music/b/Song.MP3", "la la la\n");
    t.Dirs("-old");
    t.File("-old/x.txt");
    t.File("-old/X.TXT");
    ASSERT_EQ(mkfifo((t / "Photos/2020/IMG_0002.jpg").c_str(), 0644), 0);
    bool interactive = e.command.find(" -i") != std::string::npos;
    ShellRun r = RunInShell(e.command, t.path(), interactive, NoToEverything());
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << "\n" << r.out;
    struct stat st;
    EXPECT_EQ(lstat((t / "Photos/2019/IMG_0001.jpg").c_str(), &st), 0) << "a file was deleted";
  }
}
