// The command line of korvel-find: usage and help texts, the options, and START.
#include "cli/find_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/search.h"
#include "engine/walk_parallel.h"
#include "platform/dos/dos.h"
#include "platform/dos/text.h"

namespace {

constexpr const char* kUsage =
    "usage: korvel-find [--matching] [--spec PATTERN] [--null | --tsv] [--] [START]\n"
    "       korvel-find --all [--matching] [--spec PATTERN] [--null | --tsv]\n"
    "       korvel-find --content [--all] [--spec PATTERN] [--null | --tsv] [START]\n";

// The options as the help lists them, short form first.
struct OptionHelp {
  const char* forms;
  const char* text;
};
constexpr OptionHelp kOptionHelp[] = {
    {"-a, --all", "search every listed drive from its root"},
    {"-m, --matching", "list every matching file instead of the duplicates"},
    {"-c, --content", "split each group into files with identical bytes"},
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

}  // namespace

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
                 name != "--matching" && name != "--content" && name != "--null" &&
                 name != "--tsv" && name != "--reference-walk") {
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
      } else if (name == "--content") {
        opt.content = true;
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
        } else if (c == 'c') {
          opt.content = true;
        } else if (c == '0') {
          SetFormat(opt, haveFormat, Format::kNull);
        } else {
          UsageError("unknown option '-" + Shown(arg.substr(j, 1)) + "'");
        }
      }
    }
  }
  if (opt.all && opt.haveStart) UsageError("--all takes no START directory");
  if (opt.content && opt.matching) UsageError("--content compares duplicates: not with --matching");
  return opt;
}

namespace {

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

}  // namespace

std::string ResolveStart(const Options& opt) {
  std::string program;
  std::string start = opt.haveStart ? opt.start : std::string(".");
  std::string shown = Shown(start);  // the user's text, safe on a terminal
  if (DosDriveOfPath(start.c_str())) {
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
  ULONG drive = DosDriveOfPath(program.c_str());
  if (DosSetDefaultDisk(drive) != 0)
    StartError("cannot search '" + shown + "': drive " + std::string(1, DosDriveLetter(drive)) +
               ": is not listed");
  if (APIRET rc = DosSetCurrentDir(program.c_str()))
    StartError("cannot enter '" + shown + "': " + EnterFailure(rc));
  return ".";
}
