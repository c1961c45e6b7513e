// korvel-find's printing: the table of output formats with their heads, and what the
// rows of every format share (the group, the rule, the native path, the shown form).
// Each format's rows are in a file of their own beside it.
#include "cli/results_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/chunk_ring.h"
#include "cli/results_format.h"
#include "cli/whole_records.h"
#include "engine/count_line.h"
#include "engine/search.h"
#include "platform/dos/dos.h"
#include "platform/dos/name_rule.h"
#include "platform/dos/text.h"

namespace results {

// Digits come out lowest first and are copied back in reverse. 7 with width 2 and pad '0' gives
// "07"; 0 still gives one digit, and a number wider than width is written whole. The largest
// 64-bit value has 20 digits, which fills digits exactly. Nothing ends the text: the caller goes
// on from the returned pointer.
char* PutNumber(char* o, uint64_t v, int width, char pad) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int k = n; k < width; k++) *o++ = pad;
  while (n) *o++ = digits[--n];
  return o;
}

char* PutDateTime(char* o, const FileRecord& r, char sep) {
  o = PutNumber(o, r.cdateCreated.year, 4, '0');
  *o++ = '-';
  o = PutNumber(o, r.cdateCreated.month, 2, '0');
  *o++ = '-';
  o = PutNumber(o, r.cdateCreated.day, 2, '0');
  *o++ = sep;
  o = PutNumber(o, r.ctimeCreated.hours, 2, '0');
  *o++ = ':';
  o = PutNumber(o, r.ctimeCreated.minutes, 2, '0');
  *o++ = ':';
  return PutNumber(o, r.ctimeCreated.seconds, 2, '0');
}

void Formatter::Run(LONG iFirst, LONG iLast, std::string_view head, Chunk& chunk) {
  text_ = &chunk.text;
  ends_ = &chunk.ends;
  text_->Clear();
  ends_->clear();
  if (!head.empty()) {
    text_->Put(head);
    ends_->push_back(text_->size());
  }
  const FileRecord* table = req_.pResultTable;
  // The strings of records in name order lie all over the string store: asked for
  // early, they are in the cache when their turn comes.
  const LONG kAhead = 8;
  // Primes the first eight records; the main loop then asks for the one eight ahead, so at record
  // 1 it asks for record 9.
  for (LONG i = iFirst; i <= std::min(iLast, iFirst + kAhead - 1); i++) Prefetch(table[i]);
  // The division finds the chunk's entry only when iFirst is the first record of a chunk, that is
  // 1 plus a multiple of kChunkRecords.
  if (chunkGroups_) group_ = (*chunkGroups_)[(size_t)((iFirst - 1) / kChunkRecords)];
  for (LONG i = iFirst; i <= iLast; i++) {
    if (i + kAhead <= iLast) Prefetch(table[i + kAhead]);
    // The first record's group is already in group_, so counting starts with the record after it.
    if (chunkGroups_ && i > iFirst && StartsGroup(i)) group_++;
    size_t before = text_->size();
    (this->*put_)(i);
    // A record that continues a group begun above writes nothing (--json).
    if (text_->size() != before) ends_->push_back(text_->size());
  }
}

bool Formatter::StartsGroup(LONG i) const {
  const FileRecord* table = req_.pResultTable;
  return i == 1 || CompareFileNamesUnder(req_.ulNameRule, &table[i - 1], &table[i]) != 0;
}

// The answer is kept for the rows ruleBegin_ up to, not including, ruleEnd_, so a group is
// compared once and not for each row. A chunk may begin inside a group: asked for row 5 of a group
// in rows 3 to 6, it steps back to 3, compares 4, 5 and 6 with it and ends with ruleEnd_ at 7.
const char* Formatter::RuleOf(LONG i) {
  if (i < ruleBegin_ || i >= ruleEnd_) {
    const FileRecord* table = req_.pResultTable;
    ruleBegin_ = i;
    while (ruleBegin_ > 1 && !StartsGroup(ruleBegin_)) ruleBegin_--;
    ruleUnicode_ = false;
    for (ruleEnd_ = ruleBegin_ + 1; ruleEnd_ < cResults && !StartsGroup(ruleEnd_); ruleEnd_++)
      if (CompareNames(table[ruleBegin_].szName, table[ruleEnd_].szName) != 0) ruleUnicode_ = true;
  }
  return ruleUnicode_ ? "unicode" : "ascii";
}

void Formatter::PutTypeColumn() {
  struct stat st;
  const char* kind = "?";
  // lstat does not follow a symbolic link, so the link itself is reported as "l". native_ must
  // still hold this row's path from MakeNative.
  if (lstat(native_.c_str(), &st) == 0) {
    kind = S_ISREG(st.st_mode)    ? "f"
           : S_ISLNK(st.st_mode)  ? "l"
           : S_ISFIFO(st.st_mode) ? "p"
           : S_ISSOCK(st.st_mode) ? "s"
           : S_ISBLK(st.st_mode)  ? "b"
           : S_ISCHR(st.st_mode)  ? "c"
           : S_ISDIR(st.st_mode)  ? "d"
                                  : "?";
  }
  text_->Put("\t");
  text_->Put(kind);
}

void Formatter::PutRuleColumn(LONG i) {
  if (!showRule_) return;
  text_->Put("\t");
  text_->Put(RuleOf(i));
}

void Formatter::Prefetch(const FileRecord& r) {
  __builtin_prefetch(r.szName);
  __builtin_prefetch(r.szPath);
}

const std::string& Formatter::Mount(const char* szPath) {
  ULONG drive = DosDriveOfPath(szPath);
  if (drive > 26) drive = 0;
  if (!known_[drive]) {
    std::string root = std::string(1, szPath[0]) + ":\\";
    if (!DosNativePath(root.c_str(), mounts_[drive]) && !DosQueryDriveMount(drive, mounts_[drive]))
      mounts_[drive].clear();
    // PutNative adds a slash after the mount point, so a root mount is kept empty; otherwise paths
    // would begin with two.
    if (mounts_[drive] == "/") mounts_[drive].clear();
    // Set after a failed lookup too: the drive is not asked again and its mount point stays empty.
    known_[drive] = true;
  }
  return mounts_[drive];
}

// Measures first, so that the caller can reserve the exact room before PutNative writes.
// "C:\SRC\LIB\" has 11 bytes; past the 3 of the root, rest is "SRC\LIB\" with cbRest 8. With the
// mount point "/mnt/c" the path becomes "/mnt/c/SRC/LIB/" and the name. The minimum keeps rest
// inside a path shorter than 3.
Formatter::Parts Formatter::Split(const FileRecord& r) {
  Parts p;
  p.mount = &Mount(r.szPath);
  size_t cbPath = strlen(r.szPath);
  p.rest = r.szPath + std::min<size_t>(cbPath, 3);
  p.cbRest = cbPath - (size_t)(p.rest - r.szPath);
  p.cbName = strlen(r.szName);
  return p;
}

char* Formatter::PutNative(char* o, const Parts& p, const char* szName) {
  memcpy(o, p.mount->data(), p.mount->size());
  o += p.mount->size();
  *o++ = '/';
  for (size_t k = 0; k < p.cbRest; k++) o[k] = p.rest[k] == '\\' ? '/' : p.rest[k];
  o += p.cbRest;
  memcpy(o, szName, p.cbName);
  return o + p.cbName;
}

void Formatter::MakeNative(const FileRecord& r) {
  Parts p = Split(r);
  native_.resize(NativeSize(p));
  PutNative(native_.data(), p, r.szName);
}

void Formatter::PutShown(std::string_view s, unsigned flText) {
  bool table = (flText & TEXT_TABLE) != 0;
  size_t cbSlashes = 0;
  for (char c : s) {
    auto u = (unsigned char)c;
    // One control byte, DEL or byte above ASCII hands the whole string to TextAppendShown; nothing
    // has been written yet, so no part appears twice.
    if (u < 0x20 || u >= 0x7F) {
      shown_.clear();
      TextAppendShown(shown_, s, flText);
      text_->Put(shown_);
      return;
    }
    cbSlashes += c == '\\';
  }
  if (!table || cbSlashes == 0) {
    text_->Put(s);
    return;
  }
  // Each backslash is doubled in a table: "C:\A\" has 5 bytes and needs 7.
  char* o = text_->Room(s.size() + cbSlashes);
  for (char c : s) {
    *o++ = c;
    if (c == '\\') *o++ = '\\';
  }
  text_->Done(o);
}

// Lets PutContentHuman tell "one file", a class with further rows that is not marked identical,
// from "unique".
bool Formatter::NextInClass(LONG i) const {
  return i + 1 < cResults && !(pContent_[i + 1].fsFlags & CONTENTF_CLASS_START);
}

std::string Formatter::Reason(const CONTENTENTRY& e) {
  switch (e.bState) {
    case CONTENT_UNREADABLE:
      return std::string("unreadable: ") + strerror(e.bErr);
    case CONTENT_CHANGED:
      return "changed";
    default:
      return "not a regular file";
  }
}

// The head of the human form: the count line.
std::string HumanHead(const SEARCHREQUEST& req, LONG count) {
  char head[96] = "";
  FormatCountLine(head, sizeof head - 1, req.fDuplicates != 0, count);
  return std::string(head) + "\n";
}

// The newline must stay the last character, because PrintResults inserts further column names just
// before it.
std::string TsvHead(const SEARCHREQUEST&, LONG) {
  return "name\tpath\tnative\tsize\tdate\ttime\tgroup\n";
}

std::string TsvContentHead(const SEARCHREQUEST&, LONG) {
  return "name\tpath\tnative\tsize\tdate\ttime\tgroup\tclass\tfile\tcontent\n";
}

using Head = std::string (*)(const SEARCHREQUEST& req, LONG count);
using Put = void (Formatter::*)(LONG i);

// One row per output format: its head (a record of its own before the results when
// given) and the formatting of one result, without and with content classes.
struct FormatRow {
  Format format;
  // Null when the format has no head; PrintResults then passes an empty string.
  Head head;
  Put put;
  Head contentHead;
  Put putContent;
  bool numbersGroups;  // needs the group of each chunk's first record
};

const FormatRow& RowOf(Format format) {
  static const FormatRow kFormats[] = {
      {Format::kHuman, HumanHead, &Formatter::PutHuman, HumanHead, &Formatter::PutContentHuman,
       false},
      {Format::kNull, nullptr, &Formatter::PutNull, nullptr, &Formatter::PutContentNull, false},
      {Format::kTsv, TsvHead, &Formatter::PutTsv, TsvContentHead, &Formatter::PutContentTsv, true},
      {Format::kJson, nullptr, &Formatter::PutJson, nullptr, &Formatter::PutJson, true},
  };
  for (const FormatRow& row : kFormats)
    if (row.format == format) return row;
  return kFormats[0];
}

Formatter::Formatter(const SEARCHREQUEST& req, const Options& opt, const CONTENTENTRY* pContent,
                     const std::vector<ULONG>* chunkGroups)
    : req_(req), pContent_(pContent), chunkGroups_(chunkGroups), showRule_(opt.showRule) {
  const FormatRow& row = RowOf(opt.format);
  // Content classes take precedence over groupEnds, and groupEnds over the format's own method.
  put_ = pContent ? row.putContent : opt.groupEnds ? &Formatter::PutNullGroups : row.put;
}

// The group of each chunk's first record: the groups begun before it, counted once.
std::vector<ULONG> ChunkGroups(const SEARCHREQUEST& req, LONG count) {
  std::vector<ULONG> groups;
  const FileRecord* table = req.pResultTable;
  ULONG group = 0;
  for (LONG i = 1; i <= count; i++) {
    if (i + 8 <= count) __builtin_prefetch(table[i + 8].szName);
    // This must stay the same test as StartsGroup, or numbers would jump between chunks. With
    // chunks of 4 and groups in rows 1 to 3 and 4 to 6, the entries for rows 1 and 5 are 1 and 2.
    if (i == 1 || CompareFileNamesUnder(req.ulNameRule, &table[i - 1], &table[i]) != 0) group++;
    if ((i - 1) % kChunkRecords == 0) groups.push_back(group);
  }
  return groups;
}

}  // namespace results

using namespace results;

int PrintResults(const SEARCHREQUEST& req, const Options& opt, const CONTENTENTRY* pContent) {
  // Results are numbered from 1, and cResults is one past the last.
  LONG count = cResults - 1;
  const FormatRow& row = RowOf(opt.format);
  Head makeHead = pContent ? row.contentHead : row.head;
  std::string head = makeHead ? makeHead(req, count) : std::string();
  if (opt.showRule && opt.format == Format::kTsv) head.insert(head.size() - 1, "\trule");
  // Inserted after "rule", so that the head keeps the order in which the rows call PutRuleColumn
  // and PutTypeColumn.
  if (opt.format == Format::kTsv) head.insert(head.size() - 1, "\ttype");
  std::vector<ULONG> groups;
  // With content classes the group comes from each entry's iGroup, so this pass over the table is
  // spared.
  if (row.numbersGroups && !pContent) groups = ChunkGroups(req, count);
  const std::vector<ULONG>* chunkGroups = groups.empty() ? nullptr : &groups;
  // Each formatter made here keeps references to req and groups, which must outlive it.
  return PrintInChunks(count, head, SearchThreadCount(), [&req, &opt, pContent, chunkGroups] {
    return std::unique_ptr<ChunkFormatter>(new Formatter(req, opt, pContent, chunkGroups));
  });
}
