// korvel-find's command line: the options as given, and START made the current
// directory of its drive. A usage or START fault ends the program with status 2.
#pragma once
#include <string>
#include <vector>

enum class Format { kHuman, kNull, kTsv, kJson };

struct Options {
  bool all = false;
  bool matching = false;
  bool content = false;  // split the name groups by the files' bytes
  Format format = Format::kHuman;
  bool groupEnds = false;  // --null: an empty record after each group
  std::string spec = "*.*";
  std::string start;
  bool haveStart = false;
  bool referenceWalk = false;         // the benchmark's sequential walk
  bool hidden = false;                // also walk folders whose names begin with a period
  unsigned types = 0;                 // --type: WALKTYPE_* bits of the kinds listed, 0 every kind
  unsigned maxDepth = 0;              // --max-depth: levels walked, START's entries being 1; 0 all
  std::vector<std::string> excludes;  // --exclude: names of folders and files left out
  unsigned nameRule = 0;              // NAMERULE_ASCII or NAMERULE_UNICODE
  bool showRule = false;              // --names given: each group says which rule joined it
};

// Options in the usual forms: long ones (--spec=P or --spec P), short ones alone or
// grouped (-m0, -s P, -sP), anywhere before "--"; everything else is START. --help
// and --version print and end the program.
Options ParseArgs(int argc, char** argv);
// Makes START the current directory of its drive and that drive current; gives the
// search path that then names it (".").
std::string ResolveStart(const Options& opt);
