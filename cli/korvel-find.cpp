// korvel-find: the search engine from the command line. Fills a search request,
// runs the search thread, waits for its messages on a queue of its own and prints
// the result table.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/results_output.h"
#include "engine/search.h"
#include "engine/search_internal.h"
#include "engine/walk_parallel.h"
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/queue.h"
#include "platform/text.h"

volatile sig_atomic_t gInterrupted = 0;

namespace {

constexpr const char* kUsage =
    "usage: korvel-find [--matching] [--spec PATTERN] [--null | --tsv] [--] [START]\n"
    "       korvel-find --all [--matching] [--spec PATTERN] [--null | --tsv]\n";

// The options as the help lists them, short form first.
struct OptionHelp {
  const char* forms;
  const char* text;
};
constexpr OptionHelp kOptionHelp[] = {
    {"-a, --all", "search every listed drive from its root"},
    {"-m, --matching", "list every matching file instead of the duplicates"},
    {"-s, --spec PATTERN", "file name pattern, * and ? as wildcards (default *.*)"},
    {"-0, --null", "print only full paths, each followed by a NUL byte"},
    {"    --tsv", "print tab-separated columns with a header line"},
    {"-h, --help", "show this help"},
    {"-V, --version", "show the version"},
    {"    --", "end of the options: a START after it may begin with -"},
};

constexpr const char* kHelpTop =
    "Lists files whose names occur more than once (letters A-Z compared without\n"
    "regard to case), or every file that matches a pattern.\n"
    "\n"
    "  START               directory to search: a native path (/home/me, music) or\n"
    "                      the program's form (C:\\home\\me); default the current\n"
    "                      directory\n";

constexpr const char* kHelpEnd =
    "\n"
    "Exit status: 0 search ended, 1 search failed or output not written, 2 bad\n"
    "usage or START, 130 interrupted, 141 output pipe closed.\n";

struct Options {
  bool all = false;
  bool matching = false;
  Format format = Format::kHuman;
  std::string spec = "*.*";
  std::string start;
  bool haveStart = false;
};

void OnInterrupt(int) {
  gInterrupted = 1;
}

// Ctrl-C stops the search, or the output after the record being written; a second
// one ends the program at once. An interrupt that was ignored when the program
// started (a background job of a script) stays ignored.
void CatchInterrupt() {
  struct sigaction old;
  if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

[[noreturn]] void UsageError(const std::string& message) {
  fprintf(stderr, "korvel-find: %s\n%s", message.c_str(), kUsage);
  exit(2);
}

[[noreturn]] void StartError(const std::string& message) {
  fprintf(stderr, "korvel-find: %s\n", message.c_str());
  exit(2);
}

// What the user typed, safe to print on a terminal.
std::string Shown(std::string_view s) {
  std::string text;
  TextAppendShown(text, s, 0);
  return text;
}

// Help and version go to standard output; a write error there is a failure.
[[noreturn]] void PrintAndExit(const std::string& text) {
  if (fputs(text.c_str(), stdout) < 0 || fflush(stdout) != 0 || fclose(stdout) != 0) {
    fprintf(stderr, "korvel-find: cannot write: %s\n", strerror(errno));
    _exit(1);
  }
  exit(0);
}

std::string HelpText() {
  std::string text = std::string(kUsage) + "\n" + kHelpTop;
  for (const OptionHelp& o : kOptionHelp) {
    char line[160];
    snprintf(line, sizeof line, "  %-18s  %s\n", o.forms, o.text);
    text += line;
  }
  return text + kHelpEnd;
}

void SetSpec(Options& opt, std::string spec) {
  if (spec.empty()) UsageError("--spec needs a pattern");
  if (spec.size() >= CCHFILESPEC)
    UsageError("pattern too long (at most " + std::to_string(CCHFILESPEC - 1) + " bytes)");
  opt.spec = std::move(spec);
}

void SetFormat(Options& opt, bool& haveFormat, Format f) {
  if (haveFormat && opt.format != f) UsageError("--null and --tsv exclude each other");
  opt.format = f;
  haveFormat = true;
}

// Options in the usual forms: long ones (--spec=P or --spec P), short ones alone or
// grouped (-m0, -s P, -sP), anywhere before "--"; everything else is START.
Options ParseArgs(int argc, char** argv) {
  Options opt;
  bool haveFormat = false;
  bool endOfOptions = false;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      if (opt.haveStart) UsageError("only one START directory may be given");
      opt.start = std::string(arg);
      opt.haveStart = true;
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
    } else if (arg.starts_with("--")) {
      size_t eq = arg.find('=');
      std::string_view name = arg.substr(0, eq);
      bool hasValue = eq != std::string_view::npos;
      if (name == "--spec") {
        if (hasValue) {
          SetSpec(opt, std::string(arg.substr(eq + 1)));
        } else {
          if (i + 1 >= argc) UsageError("--spec needs a pattern");
          SetSpec(opt, argv[++i]);
        }
      } else if (name == "--threads" && hasValue) {
        // Not in the usage: the benchmark's way to measure the search on n threads.
        char* pEnd = nullptr;
        long n = strtol(argv[i] + 10, &pEnd, 10);
        if (!pEnd || *pEnd || n < 1 || n > 16) UsageError("--threads takes 1 to 16");
        cSearchThreadsWanted = (ULONG)n;
      } else if (name != "--help" && name != "--version" && name != "--all" &&
                 name != "--matching" && name != "--null" && name != "--tsv" &&
                 name != "--reference-walk") {
        UsageError("unknown option '" + Shown(name) + "'");
      } else if (hasValue) {
        UsageError("option '" + std::string(name) + "' takes no value");
      } else if (name == "--help") {
        PrintAndExit(HelpText());
      } else if (name == "--version") {
        PrintAndExit(std::string("korvel-find ") + KORVEL_VERSION + "\n");
      } else if (name == "--all") {
        opt.all = true;
      } else if (name == "--matching") {
        opt.matching = true;
      } else if (name == "--null" || name == "--tsv") {
        SetFormat(opt, haveFormat, name == "--null" ? Format::kNull : Format::kTsv);
      } else {
        fSearchReferenceWalk = true;  // not in the usage: for the benchmark
      }
    } else {
      for (size_t j = 1; j < arg.size(); j++) {
        char c = arg[j];
        if (c == 's') {
          if (j + 1 < arg.size()) {
            SetSpec(opt, std::string(arg.substr(j + 1)));
          } else {
            if (i + 1 >= argc) UsageError("-s needs a pattern");
            SetSpec(opt, argv[++i]);
          }
          break;
        } else if (c == 'h') {
          PrintAndExit(HelpText());
        } else if (c == 'V') {
          PrintAndExit(std::string("korvel-find ") + KORVEL_VERSION + "\n");
        } else if (c == 'a') {
          opt.all = true;
        } else if (c == 'm') {
          opt.matching = true;
        } else if (c == '0') {
          SetFormat(opt, haveFormat, Format::kNull);
        } else {
          UsageError("unknown option '-" + Shown(arg.substr(j, 1)) + "'");
        }
      }
    }
  }
  if (opt.all && opt.haveStart) UsageError("--all takes no START directory");
  return opt;
}

bool IsProgramForm(const std::string& s) {
  return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
         s[1] == ':';
}

// Why a START could not be entered, for its message.
std::string EnterFailure(APIRET rc) {
  switch (rc) {
    case ENOENT:
      return "no such directory";
    case ENOTDIR:
      return "not a directory";
    case EACCES:
    case EPERM:
      return "no permission";
    default:
      return strerror((int)rc);
  }
}

// Makes START the current directory of its drive and that drive current; the search
// then walks the current directory ("."), which is START opened once, and START's
// text is never looked up again. Both forms are resolved like cd does: "." and ".."
// are taken from the text, and a symbolic link on the way is followed where it
// stands, so a native START and its program form give the same search. A relative
// native START is taken from the working directory, the program form's from the
// drive's current directory.
std::string ResolveStart(const Options& opt) {
  std::string program;
  std::string start = opt.haveStart ? opt.start : std::string(".");
  std::string shown = Shown(start);  // the user's text, safe on a terminal
  if (IsProgramForm(start)) {
    program = start;
  } else {
    std::string native = start;
    if (native[0] != '/') {
      char* cwd = getcwd(nullptr, 0);
      int err = errno;
      // Outside the root of this process the system names it "(unreachable)...".
      if (!cwd || cwd[0] != '/') {
        free(cwd);
        StartError("cannot search '" + shown + "': the current directory cannot be reached (" +
                   strerror(cwd ? ENOENT : err) + ")");
      }
      native = std::string(cwd) + "/" + native;
      free(cwd);
    }
    if (!DosProgramPath(native.c_str(), program))
      StartError("cannot search '" + shown +
                 "': it is on no listed drive, or its path holds a backslash");
  }
  ULONG drive = (ULONG)((program[0] & ~0x20) - 64);
  if (DosSetDefaultDisk(drive) != 0)
    StartError("cannot search '" + shown + "': drive " + std::string(1, program[0] & ~0x20) +
               ": is not listed");
  if (APIRET rc = DosSetCurrentDir(program.c_str()))
    StartError("cannot enter '" + shown + "': " + EnterFailure(rc));
  return ".";
}

// ---- progress ------------------------------------------------------------------------
class Progress {
 public:
  explicit Progress(bool enabled) : enabled_(enabled), t0_(std::chrono::steady_clock::now()) {}
  void Show() {
    if (!enabled_) return;
    ULONG files = 0, dirs = 0;
    QuerySearchProgress(&files, &dirs);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    fprintf(stderr, "\r\033[K%lu files found, %lu directories walked, %.1f s", (unsigned long)files,
            (unsigned long)dirs, secs);
    shown_ = true;
  }
  void Clear() {
    if (shown_) fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point t0_;
};

SEARCHREQUEST gRequest;

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseArgs(argc, argv);
  SEARCHREQUEST& req = gRequest;

  ULONG initialDrive = 0;
  DosQueryCurrentDisk(&initialDrive, nullptr);
  if (opt.all) {
    req.cDrives = 1;
    for (ULONG d = 3; d <= 26; d++)
      if (DosSetDefaultDisk(d) == 0) req.ausDrives[req.cDrives++] = (SHORT)d;
    DosSetDefaultDisk(initialDrive);
    if (req.cDrives > 1) DosSetDefaultDisk((ULONG)req.ausDrives[1]);
    strcpy(req.szPath, "\\");
    req.fAllDrives = 1;
  } else {
    try {
      std::string start = ResolveStart(opt);
      memcpy(req.szPath, start.c_str(), start.size() + 1);
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "korvel-find: Error Allocating Memory\n");
      return 1;
    }
  }
  req.fDuplicates = opt.matching ? 0 : 1;
  memcpy(req.szFileSpec, opt.spec.c_str(), opt.spec.size() + 1);

  HMQ hmq = MqCreate();
  HWND hwnd = hmq ? MqCreateHandle(hmq) : NULLHANDLE;
  if (!hwnd) {
    fprintf(stderr, "korvel-find: cannot create a message queue\n");
    return 1;
  }
  req.hwndSearch = hwnd;

  CatchInterrupt();

  TID tid = 0;
  if (DosCreateThread(&tid, SearchThread, &req, 0, 90000) != 0) {
    fprintf(stderr, "korvel-find: cannot start the search thread\n");
    return 1;
  }

  Progress progress(isatty(STDERR_FILENO) != 0);
  int rc = -1;
  unsigned waits = 0;
  while (rc < 0) {
    QMSG qmsg;
    if (gInterrupted) {
      DosKillThread(tid);
      FreeResultTable(&req);
      progress.Clear();
      return 130;
    }
    // A short wait: Ctrl-C is seen within it.
    if (!MqGetTimeout(hmq, &qmsg, 20)) {
      if (++waits % 5 == 0) progress.Show();
      continue;
    }
    switch (qmsg.msg) {
      case UM_STATUS:
        progress.Show();
        break;
      case UM_SEARCHFAILED: {
        char status[CCHSTATUS];
        QuerySearchStatus(&req, status, sizeof status);
        std::string text = status;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        DosWaitThread(tid);
        progress.Clear();
        fprintf(stderr, "korvel-find: %s\n", text.c_str());
        rc = 1;
        break;
      }
      case UM_SEARCHDONE:
        DosWaitThread(tid);
        progress.Clear();
        try {
          rc = PrintResults(req, opt.format);
          if (rc == 1)
            fprintf(stderr, "korvel-find: cannot write the results: %s\n", strerror(errno));
        } catch (const std::bad_alloc&) {
          fprintf(stderr, "korvel-find: Error Allocating Memory\n");
          rc = 1;
        }
        FreeResultTable(&req);
        break;
      default:
        break;
    }
  }
  MqDestroyHandle(hwnd);
  MqDestroy(hmq);
  return rc;
}
