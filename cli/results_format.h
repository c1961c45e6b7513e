// The formatter of korvel-find's result rows, private to the printing: the table of
// output formats and the common parts (results_output.cpp), and each format's rows
// (results_human.cpp, results_null.cpp, results_tsv.cpp, results_json.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/chunk_ring.h"
#include "cli/find_options.h"
#include "cli/whole_records.h"
#include "engine/content.h"
#include "engine/search.h"

namespace results {

// v in decimal, at least width characters, filled with pad on the left.
char* PutNumber(char* o, uint64_t v, int width, char pad);
// "yyyy-mm-dd" sep "hh:mm:ss".
char* PutDateTime(char* o, const FileRecord& r, char sep);
const size_t kCbDateTime = 3 * 5 + 3 * 3 + 2;  // the widest the fields can be

struct FormatRow;
const FormatRow& RowOf(Format format);

// Formats the records of a range of the result table into a chunk. Each thread has
// its own, with the mount points of the drives it has met.
class Formatter : public ChunkFormatter {
 public:
  // chunkGroups: the group of each chunk's first record, for the formats that number
  // the groups (null otherwise).
  Formatter(const SEARCHREQUEST& req, const Options& opt, const CONTENTENTRY* pContent,
            const std::vector<ULONG>* chunkGroups);

  // Results iFirst .. iLast (1 ..) into chunk, after head (a record of its own when
  // not empty).
  void Run(LONG iFirst, LONG iLast, std::string_view head, Chunk& chunk) override;

  // Whether record i begins a group of equal names (in either mode).
  bool StartsGroup(LONG i) const;

  // "ascii" when every name of record i's group is the same under the first rule, else
  // "unicode": the group was joined by the Unicode rule.
  const char* RuleOf(LONG i);

  // A tab and the kind of the file at native_ (the row's path) as it is now: the
  // letters of --type, "?" when it is gone or cannot be reached.
  void PutTypeColumn();

  // With --names: a tab and the rule of record i's group.
  void PutRuleColumn(LONG i);

 private:
  static void Prefetch(const FileRecord& r);

  // Native directory of a record's szPath (program form, canonical, ending in a
  // backslash) is the drive's mount point, asked once per drive, and the rest with
  // slashes.
  const std::string& Mount(const char* szPath);

  // The native path of r's file; the room it needs is NativeSize.
  struct Parts {
    const std::string* mount;
    const char* rest;  // szPath after the drive's root
    size_t cbRest, cbName;
  };
  Parts Split(const FileRecord& r);
  static size_t NativeSize(const Parts& p) { return p.mount->size() + 1 + p.cbRest + p.cbName; }
  static char* PutNative(char* o, const Parts& p, const char* szName);

  friend const FormatRow& RowOf(Format format);

  void PutNull(LONG i);

  // The native path in native_.
  void MakeNative(const FileRecord& r);

  // Text in its shown form (see platform/dos/text.h); plain printable ASCII is copied
  // here, anything else is left to the one rule.
  void PutShown(std::string_view s, unsigned flText);

  void PutTsv(LONG i);

  // --null --groups: an empty record after the last path of each group.
  void PutNullGroups(LONG i);

  // --json: one object a line for each group, written by its first record; the records
  // after it write nothing, in this chunk or the next.
  void PutJson(LONG i);

  void PutJsonContent(const CONTENTENTRY& e);

  // A row's columns, without the end of the line.
  void PutTsvRow(const FileRecord& r);

  // Groups of equal names stand apart; in matching mode the list is one block.
  void PutHuman(LONG i);

  // A group's first line, after the blank line: which rule joined it.
  void PutRuleLine(LONG i);

  // A row, after a blank line when its group starts, without the end of the line.
  void PutHumanRow(const FileRecord& r, bool groupStarts);

  // Human: each class under a line of its own, the rows not compared last with why.
  void PutContentHuman(LONG i);

  // TSV: group, class (0: not compared), file (rows of one file share it) and content.
  void PutContentTsv(LONG i);

  // NUL: an empty record after the last path of each class; a row not compared is a
  // class of its own.
  void PutContentNull(LONG i);

  bool NextInClass(LONG i) const;

  static std::string Reason(const CONTENTENTRY& e);

  const SEARCHREQUEST& req_;
  const CONTENTENTRY* pContent_;
  const std::vector<ULONG>* chunkGroups_;
  ULONG group_ = 0;  // the group of the record being formatted
  bool showRule_;
  LONG ruleBegin_ = 0, ruleEnd_ = 0;  // the group whose rule is known
  bool ruleUnicode_ = false;
  std::string json_;
  void (Formatter::*put_)(LONG i);
  Text* text_ = nullptr;
  std::vector<size_t>* ends_ = nullptr;
  std::string native_, shown_;
  std::string mounts_[27];
  bool known_[27] = {};
};

}  // namespace results
