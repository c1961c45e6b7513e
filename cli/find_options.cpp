// The command line of korvel-find: usage and help texts, the options, and START.
#include "cli/find_options.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/search.h"
#include "platform/dos/dirfd.h"
#include "platform/dos/dos.h"
#include "platform/dos/name_rule.h"
#include "platform/dos/text.h"

namespace {

std::string Usage();

constexpr const char* kHelpTop =
    "Lists files whose names occur more than once (letters A-Z compared without\n"
    "regard to case), or every file that matches a pattern. Folders whose names\n"
    "begin with a period are not walked (unless -H), and names that hold a\n"
    "backslash are never listed. A folder that cannot be entered or read is named\n"
    "on standard error, and the results found are printed whole (exit status 3).\n"
    "\n"
    "  START...            folders to search, one set of groups over all: a native\n"
    "                      path (/home/me, music) or the program's form\n"
    "                      (C:\\home\\me); default the current directory. A folder\n"
    "                      given twice or inside another START is walked once\n";

constexpr const char* kHelpEnd =
    "\n"
    "Exit status: 0 search ended, 1 search failed or output not written, 2 bad\n"
    "usage or START, 3 search ended but some folders could not be read, 128+n\n"
    "stopped by signal n (130 Ctrl-C, 143 SIGTERM), 141 output pipe closed.\n";

[[noreturn]] void UsageError(const std::string& message) {
  fprintf(stderr, "korvel-find: %s\n%s", message.c_str(), Usage().c_str());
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

// The parse so far: the options, and whether a format was chosen yet.
struct Parse {
  Options opt;
  bool haveFormat = false;
};

// How an option takes its value: none, attached or as the next argument (kValue), or
// only attached with '=' (kAttached: without it the name is unknown).
enum class Takes { kNothing, kValue, kAttached };

struct OptionRow {
  char shortName;        // 0: none
  const char* longName;  // without the dashes; nullptr: none
  Takes takes;
  const char* valueName;  // in the help, and in lower case in "needs a ..."
  const char* help;       // nullptr: not in the help (the benchmark's own)
  void (*apply)(Parse&, const OptionRow&, std::string_view value);
  int arg;  // given to apply: the format of a format option
};

void DoHelp(Parse&, const OptionRow&, std::string_view);
void DoVersion(Parse&, const OptionRow&, std::string_view);

void DoAll(Parse& p, const OptionRow&, std::string_view) {
  p.opt.all = true;
}

void DoMatching(Parse& p, const OptionRow&, std::string_view) {
  p.opt.matching = true;
}

void DoContent(Parse& p, const OptionRow&, std::string_view) {
  p.opt.content = true;
}

void DoHidden(Parse& p, const OptionRow&, std::string_view) {
  p.opt.hidden = true;
}

void DoMaxDepth(Parse& p, const OptionRow&, std::string_view value) {
  std::string text(value);
  char* pEnd = nullptr;
  errno = 0;
  unsigned long n = strtoul(text.c_str(), &pEnd, 10);
  if (text.empty() || !isdigit((unsigned char)text[0]) || *pEnd || errno || n < 1 ||
      n > 0xFFFFFFFFul)
    UsageError("--max-depth takes a number of levels, 1 or more (1: START's own entries)");
  p.opt.maxDepth = (unsigned)n;
}

// A name left out: a pattern of --spec's rule, matched against names, never paths.
void DoExclude(Parse& p, const OptionRow&, std::string_view value) {
  if (value.empty()) UsageError("--exclude needs a pattern");
  if (value.find_first_of("/\\") != std::string_view::npos)
    UsageError("--exclude pattern '" + Shown(value) +
               "' holds a / or \\: it matches names, not paths");
  p.opt.excludes.emplace_back(value);
}

// --type, as fd spells the kinds; repeated, each kind given is kept.
void DoType(Parse& p, const OptionRow&, std::string_view value) {
  static const struct {
    const char* letter;
    const char* word;
    unsigned fl;
  } kKinds[] = {{"f", "file", WALKTYPE_FILE},          {"l", "symlink", WALKTYPE_LINK},
                {"p", "pipe", WALKTYPE_PIPE},          {"s", "socket", WALKTYPE_SOCKET},
                {"b", "block-device", WALKTYPE_BLOCK}, {"c", "char-device", WALKTYPE_CHAR}};
  for (const auto& k : kKinds) {
    if (value == k.letter || value == k.word) {
      p.opt.types |= k.fl;
      return;
    }
  }
  if (value == "d" || value == "dir" || value == "directory")
    UsageError("--type " + std::string(value) + ": folders are never listed, only walked");
  UsageError(
      "--type takes f, l, p, s, b or c (file, symlink, pipe, socket, block-device, "
      "char-device), not '" +
      Shown(value) + "'");
}

// --min-size and --max-size (arg 0 and 1): the bounds of the sizes kept, inclusive.
void DoSize(Parse& p, const OptionRow& row, std::string_view value) {
  uint64_t cb = 0;
  if (!ParseSize(value, cb))
    UsageError(std::string("--") + row.longName +
               " takes a size in bytes, such as 100, 10k, 4M or 2G " +
               "(k, M, G, T: 1024, 1024*1024, ...; kB, MB, GB, TB: 1000, ...), not '" +
               Shown(value) + "'");
  (row.arg ? p.opt.maxSize : p.opt.minSize) = cb;
  p.opt.sizeRange = true;
}

void DoGroups(Parse& p, const OptionRow&, std::string_view) {
  p.opt.groupEnds = true;
}

void DoSpec(Parse& p, const OptionRow&, std::string_view spec) {
  if (spec.empty()) UsageError("--spec needs a pattern");
  if (spec.size() >= CCHFILESPEC)
    UsageError("pattern too long (at most " + std::to_string(CCHFILESPEC - 1) + " bytes)");
  // A pattern is matched against names, which hold neither: it would match nothing.
  if (spec.find_first_of("/\\") != std::string_view::npos)
    UsageError("pattern '" + Shown(spec) + "' holds a / or \\: it matches file names, not paths");
  p.opt.spec = std::string(spec);
}

void DoFormat(Parse& p, const OptionRow& row, std::string_view);

// The benchmark's way to measure the search on n threads.
void DoThreads(Parse&, const OptionRow&, std::string_view value) {
  std::string text(value);
  char* pEnd = nullptr;
  long n = strtol(text.c_str(), &pEnd, 10);
  if (!pEnd || *pEnd || n < 1 || n > 16) UsageError("--threads takes 1 to 16");
  cSearchThreadsWanted = (ULONG)n;
}

void DoNames(Parse& p, const OptionRow&, std::string_view rule) {
  if (rule == "ascii")
    p.opt.nameRule = NAMERULE_ASCII;
  else if (rule == "unicode")
    p.opt.nameRule = NAMERULE_UNICODE;
  else
    UsageError("--names takes ascii or unicode, not '" + Shown(rule) + "'");
  p.opt.showRule = true;
}

// The benchmark's way to measure the sequential walk.
void DoReferenceWalk(Parse& p, const OptionRow&, std::string_view) {
  p.opt.referenceWalk = true;
}

// Every option, in the order of the help.
constexpr OptionRow kOptions[] = {
    {'a', "all", Takes::kNothing, nullptr, "search every listed drive from its root", DoAll, 0},
    {'m', "matching", Takes::kNothing, nullptr,
     "list every matching file instead of the duplicates", DoMatching, 0},
    {'c', "content", Takes::kNothing, nullptr, "split each group into files with identical bytes",
     DoContent, 0},
    {'H', "hidden", Takes::kNothing, nullptr, "also walk folders whose names begin with a period",
     DoHidden, 0},
    {0, "max-depth", Takes::kValue, "N", "walk N levels at most (1: START's own entries)",
     DoMaxDepth, 0},
    {0, "exclude", Takes::kValue, "PATTERN",
     "leave out folders and files of that name (repeatable)", DoExclude, 0},
    {0, "min-size", Takes::kValue, "SIZE", "only files of at least SIZE bytes (10k, 4M, 2G, ...)",
     DoSize, 0},
    {0, "max-size", Takes::kValue, "SIZE",
     "only files of at most SIZE bytes (a link: its own size)", DoSize, 1},
    {0, "type", Takes::kValue, "TYPE", "only files of a kind: f, l, p, s, b, c (repeatable)",
     DoType, 0},
    {'s', "spec", Takes::kValue, "PATTERN", "file name pattern, * and ? as wildcards (default *.*)",
     DoSpec, 0},
    {0, "names", Takes::kValue, "RULE", "ascii (A-Z folded, default) or unicode (NFC, case folded)",
     DoNames, 0},
    {'0', "null", Takes::kNothing, nullptr, "print only full paths, each followed by a NUL byte",
     DoFormat, (int)Format::kNull},
    {0, "tsv", Takes::kNothing, nullptr, "print tab-separated columns with a header line", DoFormat,
     (int)Format::kTsv},
    {0, "json", Takes::kNothing, nullptr, "print one JSON object a line per group of names",
     DoFormat, (int)Format::kJson},
    {'g', "groups", Takes::kNothing, nullptr, "with --null: an empty record after each group",
     DoGroups, 0},
    {'h', "help", Takes::kNothing, nullptr, "show this help", DoHelp, 0},
    {'V', "version", Takes::kNothing, nullptr, "show the version", DoVersion, 0},
    {0, "threads", Takes::kAttached, "N", nullptr, DoThreads, 0},
    {0, "reference-walk", Takes::kNothing, nullptr, nullptr, DoReferenceWalk, 0},
};

// "-a, --all", "    --tsv", "-s, --spec PATTERN".
std::string Forms(const OptionRow& row) {
  std::string forms = row.shortName ? std::string{'-', row.shortName, ','} : "   ";
  forms += std::string(" --") + row.longName;
  if (row.valueName) forms += std::string(" ") + row.valueName;
  return forms;
}

bool IsFormat(const OptionRow& row) {
  return row.apply == DoFormat;
}

// "[-0 | --tsv | --json]": the formats, one of which may be chosen.
std::string FormatChoice() {
  std::string text;
  for (const OptionRow& row : kOptions) {
    if (!IsFormat(row)) continue;
    text += text.empty() ? "[" : " | ";
    text += row.shortName ? std::string{'-', row.shortName} : std::string("--") + row.longName;
  }
  return text + "]";
}

// Two formats are named in the order of the table, whichever came first.
void DoFormat(Parse& p, const OptionRow& row, std::string_view) {
  auto f = (Format)row.arg;
  if (p.haveFormat && p.opt.format != f) {
    std::string names;
    for (const OptionRow& r : kOptions)
      if (IsFormat(r) && (r.arg == row.arg || r.arg == (int)p.opt.format))
        names += std::string(names.empty() ? "--" : " and --") + r.longName;
    UsageError(names + " exclude each other");
  }
  p.opt.format = f;
  p.haveFormat = true;
}

std::string Usage() {
  std::string formats = FormatChoice();
  return "usage: korvel-find [-m] [-s PATTERN] " + formats + " [-g] [--] [START...]\n" +
         "       korvel-find --all [-m] [-s PATTERN] " + formats + " [-g]\n" +
         "       korvel-find -c [--all] [-s PATTERN] " + formats + " [START...]\n";
}

std::string HelpText() {
  std::string text = Usage() + "\n" + kHelpTop;
  auto line = [&text](const std::string& forms, const char* help) {
    char buf[160];
    snprintf(buf, sizeof buf, "  %-18s  %s\n", forms.c_str(), help);
    text += buf;
  };
  for (const OptionRow& row : kOptions)
    if (row.help) line(Forms(row), row.help);
  line("    --", "end of the options: a START after it may begin with -");
  return text + kHelpEnd;
}

void DoHelp(Parse&, const OptionRow&, std::string_view) {
  PrintAndExit(HelpText());
}

void DoVersion(Parse&, const OptionRow&, std::string_view) {
  PrintAndExit(std::string("korvel-find ") + KORVEL_VERSION + "\n");
}

std::string NeedsValue(const std::string& form, const OptionRow& row) {
  std::string noun = row.valueName;
  for (char& c : noun) c = (char)tolower((unsigned char)c);
  return form + " needs a " + noun;
}

// A long option at argv[i] ("--name" or "--name=value"); a value of its own may take
// the next argument.
void ParseLong(Parse& p, int argc, char** argv, int& i) {
  std::string_view arg = argv[i];
  size_t eq = arg.find('=');
  std::string_view name = arg.substr(0, eq);
  bool hasValue = eq != std::string_view::npos;
  const OptionRow* row = nullptr;
  for (const OptionRow& r : kOptions)
    if (r.longName && name.substr(2) == r.longName) row = &r;
  if (!row || (row->takes == Takes::kAttached && !hasValue))
    UsageError("unknown option '" + Shown(name) + "'");
  if (row->takes == Takes::kNothing) {
    if (hasValue) UsageError("option '" + std::string(name) + "' takes no value");
    row->apply(p, *row, {});
  } else if (hasValue) {
    row->apply(p, *row, arg.substr(eq + 1));
  } else {
    if (i + 1 >= argc) UsageError(NeedsValue(std::string(name), *row));
    row->apply(p, *row, argv[++i]);
  }
}

// Short options grouped at argv[i] (-m0, -sP, -s P): one that takes a value takes the
// rest of the argument, or the next argument when nothing is left.
void ParseShort(Parse& p, int argc, char** argv, int& i) {
  std::string_view arg = argv[i];
  for (size_t j = 1; j < arg.size(); j++) {
    const OptionRow* row = nullptr;
    for (const OptionRow& r : kOptions)
      if (r.shortName && r.shortName == arg[j]) row = &r;
    if (!row) UsageError("unknown option '-" + Shown(arg.substr(j, 1)) + "'");
    if (row->takes == Takes::kNothing) {
      row->apply(p, *row, {});
      continue;
    }
    if (j + 1 < arg.size()) {
      row->apply(p, *row, arg.substr(j + 1));
    } else {
      if (i + 1 >= argc) UsageError(NeedsValue(std::string{'-', arg[j]}, *row));
      row->apply(p, *row, argv[++i]);
    }
    return;
  }
}

}  // namespace

// Options in the usual forms: long ones (--spec=P or --spec P), short ones alone or
// grouped (-m0, -s P, -sP), anywhere before "--"; everything else is START.
Options ParseArgs(int argc, char** argv) {
  Parse p;
  bool endOfOptions = false;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      p.opt.starts.emplace_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (arg.starts_with("--")) {
      ParseLong(p, argc, argv, i);
    } else {
      ParseShort(p, argc, argv, i);
    }
  }
  if (p.opt.all && !p.opt.starts.empty()) UsageError("--all takes no START directory");
  if (p.opt.minSize > p.opt.maxSize)
    UsageError("--min-size is more than --max-size: no file could be found");
  if (p.opt.content && p.opt.matching)
    UsageError("--content compares duplicates: not with --matching");
  if (p.opt.groupEnds && (p.opt.format != Format::kNull || p.opt.content))
    UsageError("--groups ends the groups of --null, and not with --content (its classes end)");
  return p.opt;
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

// START in the program's form, from the drive's root: both forms are resolved like
// cd does ("." and ".." taken from the text; a symbolic link on the way is followed
// where it stands when the folder is entered), so a native START and its program
// form give the same search. A relative native START is taken from the working
// directory, the program form's from the drive's current directory, each as it was
// when the program started.
std::string ProgramForm(const std::string& start, const std::string& shown) {
  std::string program;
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
  ULONG drive = 0;
  std::string rest;
  if (!DosResolvePath(program.c_str(), drive, rest))
    StartError("cannot search '" + shown + "': drive " +
               std::string(1, DosDriveLetter(DosDriveOfPath(program.c_str()))) + ": is not listed");
  return std::string{DosDriveLetter(drive), ':', '\\'} + rest;
}

// Makes the START current on its drive, that drive current, and takes its identity.
Start EnterStart(const std::string& program, const std::string& shown) {
  ULONG drive = DosDriveOfPath(program.c_str());
  if (DosSetDefaultDisk(drive) != 0)
    StartError("cannot search '" + shown + "': drive " + std::string(1, DosDriveLetter(drive)) +
               ": is not listed");
  if (APIRET rc = DosSetCurrentDir(program.c_str()))
    StartError("cannot enter '" + shown + "': " + EnterFailure(rc));
  Start s{program, FILEID{}};
  if (!QueryCurrentFolderId(&s.fid))
    StartError("cannot enter '" + shown + "': its status cannot be read");
  return s;
}

}  // namespace

std::vector<Start> ResolveStarts(const Options& opt) {
  std::vector<std::string> given = opt.starts;
  if (given.empty()) given.emplace_back(".");
  // An empty START is most often a variable that was not set: searching the current
  // directory instead could hand a script the wrong files.
  for (const std::string& start : given)
    if (start.empty()) StartError("cannot search '': START is empty");
  // Every form first, from the directories current now; then each is entered, so
  // that no START is taken from another one entered before it.
  std::vector<std::string> programs;
  for (const std::string& start : given) programs.push_back(ProgramForm(start, Shown(start)));
  std::vector<Start> starts;
  for (size_t i = 0; i < given.size(); i++)
    starts.push_back(EnterStart(programs[i], Shown(given[i])));
  return starts;
}

bool ParseSize(std::string_view text, uint64_t& cb) {
  size_t cDigits = 0;
  uint64_t n = 0;
  while (cDigits < text.size() && isdigit((unsigned char)text[cDigits])) {
    unsigned d = (unsigned)(text[cDigits++] - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  if (cDigits == 0) return false;
  std::string unit;
  for (char c : text.substr(cDigits)) unit += (char)tolower((unsigned char)c);
  static const struct {
    const char* unit;
    uint64_t factor;
  } kUnits[] = {{"", 1},
                {"b", 1},
                {"k", 1ull << 10},
                {"kib", 1ull << 10},
                {"m", 1ull << 20},
                {"mib", 1ull << 20},
                {"g", 1ull << 30},
                {"gib", 1ull << 30},
                {"t", 1ull << 40},
                {"tib", 1ull << 40},
                {"kb", 1000},
                {"mb", 1000000},
                {"gb", 1000000000},
                {"tb", 1000000000000}};
  for (const auto& u : kUnits) {
    if (unit != u.unit) continue;
    if (n > UINT64_MAX / u.factor) return false;
    cb = n * u.factor;
    return true;
  }
  return false;
}
