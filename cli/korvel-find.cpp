// korvel-find: the search engine from the command line. Fills a search request,
// runs the search thread, waits for its messages on a queue of its own and prints
// the result table.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/search.h"
#include "engine/search_internal.h"
#include "engine/walk_parallel.h"
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/queue.h"

namespace {

constexpr const char* kUsage =
    "usage: korvel-find [--matching] [--spec PATTERN] [--null | --tsv] [START]\n"
    "       korvel-find --all [--matching] [--spec PATTERN] [--null | --tsv]\n";

constexpr const char* kHelp =
    "Lists files whose names occur more than once (letters A-Z compared without\n"
    "regard to case), or every file that matches a pattern.\n"
    "\n"
    "  START           directory to search: a native path (/home/me, music) or the\n"
    "                  program's form (C:\\home\\me); default the current directory\n"
    "  --all           search every listed drive from its root\n"
    "  --matching      list every matching file instead of the duplicates\n"
    "  --spec PATTERN  file name pattern, * and ? as wildcards (default *.*)\n"
    "  --null          print only full paths, each followed by a NUL byte\n"
    "  --tsv           print tab-separated columns with a header line\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 search ended, 1 search failed, 2 bad usage or START,\n"
    "130 interrupted.\n";

enum class Format { kHuman, kNull, kTsv };

struct Options {
  bool all = false;
  bool matching = false;
  Format format = Format::kHuman;
  std::string spec = "*.*";
  std::string start;
  bool haveStart = false;
};

volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) {
  gInterrupted = 1;
}

[[noreturn]] void UsageError(const std::string& message) {
  fprintf(stderr, "korvel-find: %s\n%s", message.c_str(), kUsage);
  exit(2);
}

[[noreturn]] void StartError(const std::string& message) {
  fprintf(stderr, "korvel-find: %s\n", message.c_str());
  exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options opt;
  bool haveFormat = false;
  bool endOfOptions = false;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        endOfOptions = true;
      } else if (arg == "--help" || arg == "-h") {
        fputs(kUsage, stdout);
        fputs("\n", stdout);
        fputs(kHelp, stdout);
        exit(0);
      } else if (arg == "--version") {
        printf("korvel-find %s\n", KORVEL_VERSION);
        exit(0);
      } else if (arg == "--all") {
        opt.all = true;
      } else if (arg == "--matching") {
        opt.matching = true;
      } else if (arg == "--null" || arg == "--tsv") {
        Format f = arg == "--null" ? Format::kNull : Format::kTsv;
        if (haveFormat && opt.format != f) UsageError("--null and --tsv exclude each other");
        opt.format = f;
        haveFormat = true;
      } else if (arg == "--spec" || arg.starts_with("--spec=")) {
        if (arg == "--spec") {
          if (i + 1 >= argc) UsageError("--spec needs a pattern");
          opt.spec = argv[++i];
        } else {
          opt.spec = std::string(arg.substr(7));
        }
        if (opt.spec.empty()) UsageError("--spec needs a pattern");
        if (opt.spec.size() >= CCHFILESPEC)
          UsageError("pattern too long (at most " + std::to_string(CCHFILESPEC - 1) + " bytes)");
      } else if (arg == "--reference-walk") {
        fSearchReferenceWalk = true;  // not in the usage: for the benchmark
      } else if (arg.starts_with("--threads=")) {
        // Not in the usage: the benchmark's way to measure the search on n threads.
        char* pEnd = nullptr;
        long n = strtol(argv[i] + 10, &pEnd, 10);
        if (!pEnd || *pEnd || n < 1 || n > 16) UsageError("--threads takes 1 to 16");
        cSearchThreadsWanted = (ULONG)n;
      } else {
        UsageError("unknown option '" + std::string(arg) + "'");
      }
      continue;
    }
    if (opt.haveStart) UsageError("only one START directory may be given");
    opt.start = std::string(arg);
    opt.haveStart = true;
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
  std::string shown = opt.haveStart ? opt.start : std::string(".");
  if (IsProgramForm(shown)) {
    program = shown;
  } else {
    std::string native = shown;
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

// ---- output ------------------------------------------------------------------------
class Out {
 public:
  void Put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= (1u << 20)) Flush();
  }
  void Put(char c) { buf_.push_back(c); }
  void Flush() {
    size_t done = 0;
    while (done < buf_.size() && !failed_ && !interrupted_) {
      // A signal may cut a write short instead of failing it: look at the flag first.
      if (gInterrupted) {
        interrupted_ = true;
        break;
      }
      ssize_t n = write(STDOUT_FILENO, buf_.data() + done, buf_.size() - done);
      if (n > 0) {
        done += (size_t)n;
      } else if (n < 0 && errno == EINTR) {
        if (gInterrupted) interrupted_ = true;
      } else {
        failed_ = true;
      }
    }
    buf_.clear();
  }
  // 0 when everything was written, 130 when interrupted, 1 on a write error.
  int Finish() {
    Flush();
    return interrupted_ || gInterrupted ? 130 : failed_ ? 1 : 0;
  }
  bool Stopped() const { return failed_ || interrupted_ || gInterrupted; }

 private:
  std::string buf_;
  bool failed_ = false;
  bool interrupted_ = false;
};

// Length of the valid UTF-8 sequence at p (0 when it is not one).
size_t Utf8Length(const unsigned char* p, size_t n) {
  unsigned c = p[0];
  size_t len;
  unsigned minimum;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  unsigned cp = c & (0xFF >> (len + 1));
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void PutHex(Out& out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  char esc[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
  out.Put(std::string_view(esc, 4));
}

// Text for a person or a table: control characters and bytes that are not UTF-8
// as \xNN; in tables also \\, \t and \n.
void PutEscaped(Out& out, std::string_view s, bool table) {
  const unsigned char* p = (const unsigned char*)s.data();
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (table && c == '\\') {
      out.Put("\\\\");
      i++;
    } else if (table && c == '\t') {
      out.Put("\\t");
      i++;
    } else if (table && c == '\n') {
      out.Put("\\n");
      i++;
    } else if (c < 0x20 || c == 0x7F) {
      PutHex(out, c);
      i++;
    } else {
      size_t len = Utf8Length(p + i, n - i);
      if (len == 0) {
        PutHex(out, c);
        i++;
      } else {
        out.Put(std::string_view(s.data() + i, len));
        i += len;
      }
    }
  }
}

// Native directory of a record's szPath, computed once per stored directory.
class NativePaths {
 public:
  const std::string& Dir(const char* szPath) {
    auto it = cache_.find(szPath);
    if (it != cache_.end()) return it->second;
    std::string program = szPath;
    if (program.size() > 3 && program.back() == '\\') program.pop_back();
    std::string native;
    if (!DosNativePath(program.c_str(), native)) {
      const DriveEntry* drive = DriveTableFind((ULONG)((szPath[0] & ~0x20) - 64));
      native = drive ? drive->mountPoint : std::string();
      for (size_t i = 3; i < program.size(); i++) {
        if (native.empty() || native.back() != '/') native.push_back('/');
        native.push_back(program[i] == '\\' ? '/' : program[i]);
      }
    }
    if (native.empty() || native.back() != '/') native.push_back('/');
    return cache_.emplace(szPath, std::move(native)).first->second;
  }

 private:
  std::unordered_map<const char*, std::string> cache_;
};

void PutDateTime(Out& out, const FileRecord& r, char sep) {
  char text[64];
  int n = snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", r.cdateCreated.year,
                   r.cdateCreated.month, r.cdateCreated.day, sep, r.ctimeCreated.hours,
                   r.ctimeCreated.minutes, r.ctimeCreated.seconds);
  out.Put(std::string_view(text, (size_t)n));
}

int PrintResults(const SEARCHREQUEST& req, Format format) {
  Out out;
  NativePaths natives;
  const FileRecord* table = req.pResultTable;
  LONG count = cResults - 1;
  std::string full;
  if (format == Format::kHuman) {
    char line[96];
    snprintf(line, sizeof line,
             req.fDuplicates ? "There are [ %d ] Possible duplicates "
                             : "There are [ %d ]  Matching Files ",
             (int)count);
    out.Put(line);
    out.Put('\n');
  } else if (format == Format::kTsv) {
    out.Put("name\tpath\tnative\tsize\tdate\ttime\n");
  }
  for (LONG i = 1; i <= count && !out.Stopped(); i++) {
    const FileRecord& r = table[i];
    full = natives.Dir(r.szPath);
    full += r.szName;
    switch (format) {
      case Format::kNull:
        out.Put(full);
        out.Put('\0');
        break;
      case Format::kTsv: {
        PutEscaped(out, r.szName, true);
        out.Put('\t');
        PutEscaped(out, r.szPath, true);
        out.Put('\t');
        PutEscaped(out, full, true);
        out.Put('\t');
        out.Put(std::to_string(r.cbFile));
        out.Put('\t');
        PutDateTime(out, r, '\t');
        out.Put('\n');
        break;
      }
      case Format::kHuman: {
        // Groups of equal names stand apart; in matching mode the list is one block.
        if (i == 1 || (req.fDuplicates && CompareFileNames(&table[i - 1], &r) != 0)) out.Put('\n');
        char size[32];
        snprintf(size, sizeof size, "%14llu  ", (unsigned long long)r.cbFile);
        out.Put(size);
        PutDateTime(out, r, ' ');
        out.Put("  ");
        PutEscaped(out, full, false);
        out.Put('\n');
        break;
      }
    }
  }
  return out.Finish();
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

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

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
