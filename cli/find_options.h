// korvel-find's command line: the options as given, and START made the current
// directory of its drive. A usage or START fault ends the program with status 2.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

enum class Format { kHuman, kNull, kTsv, kJson };

struct Options {
  bool all = false;
  bool matching = false;
  bool content = false;  // split the name groups by the files' bytes
  Format format = Format::kHuman;
  bool groupEnds = false;  // --null: an empty record after each group
  std::string spec = "*.*";
  std::vector<std::string> starts;    // as given; none: the current directory
  bool referenceWalk = false;         // the benchmark's sequential walk
  bool hidden = false;                // also walk folders whose names begin with a period
  unsigned types = 0;                 // --type: WALKTYPE_* bits of the kinds listed, 0 every kind
  unsigned maxDepth = 0;              // --max-depth: levels walked, START's entries being 1; 0 all
  std::vector<std::string> excludes;  // --exclude: names of folders and files left out
  unsigned nameRule = 0;              // NAMERULE_ASCII or NAMERULE_UNICODE
  bool showRule = false;              // --names given: each group says which rule joined it
  bool sizeRange = false;             // --min-size or --max-size given
  uint64_t minSize = 0;
  uint64_t maxSize = UINT64_MAX;
};

// A START checked and resolved: its folder in the program's form from the drive's
// root ("C:\home\me") and the folder's identity then.
struct Start {
  std::string program;
  FILEID fid;
};

// Options in the usual forms: long ones (--spec=P or --spec P), short ones alone or
// grouped (-m0, -s P, -sP), anywhere before "--"; everything else is START. --help
// and --version print and end the program.
Options ParseArgs(int argc, char** argv);
// Checks every START in turn (each must be a folder that can be entered) and resolves
// it, relative forms from the directories current when the program started. The
// last START is left the current directory of its drive, and that drive current.
std::vector<Start> ResolveStarts(const Options& opt);
// "10", "10k", "1.5M", "2GiB": a size in bytes (k, M, G, T are 1024 times the one
// before, with or without "iB"); false when text is none.
bool ParseSize(std::string_view text, uint64_t& cb);
