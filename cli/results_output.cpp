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
#include "cli/json_text.h"
#include "cli/whole_records.h"
#include "engine/count_line.h"
#include "engine/search.h"
#include "platform/dos/dos.h"
#include "platform/dos/name_rule.h"
#include "platform/dos/text.h"

namespace {

// v in decimal, at least width characters, filled with pad on the left.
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

// "yyyy-mm-dd" sep "hh:mm:ss".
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
const size_t kCbDateTime = 3 * 5 + 3 * 3 + 2;  // the widest the fields can be

struct FormatRow;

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
  void Run(LONG iFirst, LONG iLast, std::string_view head, Chunk& chunk) override {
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
    for (LONG i = iFirst; i <= std::min(iLast, iFirst + kAhead - 1); i++) Prefetch(table[i]);
    if (chunkGroups_) group_ = (*chunkGroups_)[(size_t)((iFirst - 1) / kChunkRecords)];
    for (LONG i = iFirst; i <= iLast; i++) {
      if (i + kAhead <= iLast) Prefetch(table[i + kAhead]);
      if (chunkGroups_ && i > iFirst && StartsGroup(i)) group_++;
      size_t before = text_->size();
      (this->*put_)(i);
      // A record that continues a group begun above writes nothing (--json).
      if (text_->size() != before) ends_->push_back(text_->size());
    }
  }

  // Whether record i begins a group of equal names (in either mode).
  bool StartsGroup(LONG i) const {
    const FileRecord* table = req_.pResultTable;
    return i == 1 || CompareFileNamesUnder(req_.ulNameRule, &table[i - 1], &table[i]) != 0;
  }

  // "ascii" when every name of record i's group is the same under the first rule, else
  // "unicode": the group was joined by the Unicode rule.
  const char* RuleOf(LONG i) {
    if (i < ruleBegin_ || i >= ruleEnd_) {
      const FileRecord* table = req_.pResultTable;
      ruleBegin_ = i;
      while (ruleBegin_ > 1 && !StartsGroup(ruleBegin_)) ruleBegin_--;
      ruleUnicode_ = false;
      for (ruleEnd_ = ruleBegin_ + 1; ruleEnd_ < cResults && !StartsGroup(ruleEnd_); ruleEnd_++)
        if (CompareNames(table[ruleBegin_].szName, table[ruleEnd_].szName) != 0)
          ruleUnicode_ = true;
    }
    return ruleUnicode_ ? "unicode" : "ascii";
  }

  // A tab and the kind of the file at native_ (the row's path) as it is now: the
  // letters of --type, "?" when it is gone or cannot be reached.
  void PutTypeColumn() {
    struct stat st;
    const char* kind = "?";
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

  // With --names: a tab and the rule of record i's group.
  void PutRuleColumn(LONG i) {
    if (!showRule_) return;
    text_->Put("\t");
    text_->Put(RuleOf(i));
  }

 private:
  static void Prefetch(const FileRecord& r) {
    __builtin_prefetch(r.szName);
    __builtin_prefetch(r.szPath);
  }

  // Native directory of a record's szPath (program form, canonical, ending in a
  // backslash) is the drive's mount point, asked once per drive, and the rest with
  // slashes.
  const std::string& Mount(const char* szPath) {
    ULONG drive = DosDriveOfPath(szPath);
    if (drive > 26) drive = 0;
    if (!known_[drive]) {
      std::string root = std::string(1, szPath[0]) + ":\\";
      if (!DosNativePath(root.c_str(), mounts_[drive]) &&
          !DosQueryDriveMount(drive, mounts_[drive]))
        mounts_[drive].clear();
      if (mounts_[drive] == "/") mounts_[drive].clear();
      known_[drive] = true;
    }
    return mounts_[drive];
  }

  // The native path of r's file; the room it needs is NativeSize.
  struct Parts {
    const std::string* mount;
    const char* rest;  // szPath after the drive's root
    size_t cbRest, cbName;
  };
  Parts Split(const FileRecord& r) {
    Parts p;
    p.mount = &Mount(r.szPath);
    size_t cbPath = strlen(r.szPath);
    p.rest = r.szPath + std::min<size_t>(cbPath, 3);
    p.cbRest = cbPath - (size_t)(p.rest - r.szPath);
    p.cbName = strlen(r.szName);
    return p;
  }
  static size_t NativeSize(const Parts& p) { return p.mount->size() + 1 + p.cbRest + p.cbName; }
  static char* PutNative(char* o, const Parts& p, const char* szName) {
    memcpy(o, p.mount->data(), p.mount->size());
    o += p.mount->size();
    *o++ = '/';
    for (size_t k = 0; k < p.cbRest; k++) o[k] = p.rest[k] == '\\' ? '/' : p.rest[k];
    o += p.cbRest;
    memcpy(o, szName, p.cbName);
    return o + p.cbName;
  }

  friend const FormatRow& RowOf(Format format);

  void PutNull(LONG i) {
    const FileRecord& r = req_.pResultTable[i];
    Parts p = Split(r);
    char* o = PutNative(text_->Room(NativeSize(p) + 1), p, r.szName);
    *o++ = '\0';
    text_->Done(o);
  }

  // The native path in native_.
  void MakeNative(const FileRecord& r) {
    Parts p = Split(r);
    native_.resize(NativeSize(p));
    PutNative(native_.data(), p, r.szName);
  }

  // Text in its shown form (see platform/dos/text.h); plain printable ASCII is copied
  // here, anything else is left to the one rule.
  void PutShown(std::string_view s, unsigned flText) {
    bool table = (flText & TEXT_TABLE) != 0;
    size_t cbSlashes = 0;
    for (char c : s) {
      auto u = (unsigned char)c;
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
    char* o = text_->Room(s.size() + cbSlashes);
    for (char c : s) {
      *o++ = c;
      if (c == '\\') *o++ = '\\';
    }
    text_->Done(o);
  }

  void PutTsv(LONG i) {
    PutTsvRow(req_.pResultTable[i]);
    char* o = text_->Room(1 + 20 + 1);
    *o++ = '\t';
    o = PutNumber(o, group_, 0, ' ');
    text_->Done(o);
    PutRuleColumn(i);
    PutTypeColumn();
    text_->Put("\n");
  }

  // --null --groups: an empty record after the last path of each group.
  void PutNullGroups(LONG i) {
    PutNull(i);
    if (i + 1 >= cResults || StartsGroup(i + 1)) text_->Put(std::string_view("", 1));
  }

  // --json: one object a line for each group, written by its first record; the records
  // after it write nothing, in this chunk or the next.
  void PutJson(LONG i) {
    if (!StartsGroup(i)) return;
    const FileRecord* table = req_.pResultTable;
    json_.clear();
    json_ += "{\"group\":" + std::to_string(pContent_ ? pContent_[i].iGroup : group_);
    if (showRule_) json_ += std::string(",\"rule\":\"") + RuleOf(i) + '"';
    json_ += ",\"files\":[";
    for (LONG k = i; k == i || (k < cResults && !StartsGroup(k)); k++) {
      const FileRecord& r = table[k];
      MakeNative(r);
      json_ += k == i ? "{\"name\":" : ",{\"name\":";
      AppendJsonText(json_, r.szName);
      json_ += ",\"path\":";
      AppendJsonText(json_, r.szPath);
      json_ += ",\"native\":";
      AppendJsonText(json_, native_);
      char size[24], dt[kCbDateTime + 1];
      std::string_view sz(size, (size_t)(PutNumber(size, r.cbFile, 0, ' ') - size));
      std::string_view when(dt, (size_t)(PutDateTime(dt, r, ' ') - dt));
      size_t sep = when.find(' ');
      json_ += ",\"size\":";
      json_ += sz;
      json_ += ",\"date\":\"";
      json_ += when.substr(0, sep);
      json_ += "\",\"time\":\"";
      json_ += when.substr(sep + 1);
      json_ += '"';
      if (pContent_) PutJsonContent(pContent_[k]);
      json_ += '}';
    }
    json_ += "]}\n";
    text_->Put(json_);
  }

  void PutJsonContent(const CONTENTENTRY& e) {
    json_ += ",\"class\":" + std::to_string(e.iClass) + ",\"file\":" + std::to_string(e.iFile);
    json_ += ",\"content\":";
    AppendJsonText(json_, e.bState != CONTENT_COMPARED       ? Reason(e)
                          : (e.fsFlags & CONTENTF_IDENTICAL) ? "identical"
                                                             : "unique");
  }

  // A row's columns, without the end of the line.
  void PutTsvRow(const FileRecord& r) {
    MakeNative(r);
    PutShown(r.szName, TEXT_TABLE);
    text_->Put("\t");
    PutShown(r.szPath, TEXT_TABLE);
    text_->Put("\t");
    PutShown(native_, TEXT_TABLE);
    char* o = text_->Room(1 + 20 + 1 + kCbDateTime + 1);
    *o++ = '\t';
    o = PutNumber(o, r.cbFile, 0, ' ');
    *o++ = '\t';
    o = PutDateTime(o, r, '\t');
    text_->Done(o);
  }

  // Groups of equal names stand apart; in matching mode the list is one block.
  void PutHuman(LONG i) {
    const FileRecord* table = req_.pResultTable;
    bool groupStarts =
        i == 1 ||
        (req_.fDuplicates && CompareFileNamesUnder(req_.ulNameRule, &table[i - 1], &table[i]) != 0);
    if (groupStarts && showRule_ && req_.fDuplicates) {
      PutRuleLine(i);
      groupStarts = false;
    }
    PutHumanRow(table[i], groupStarts);
    text_->Put("\n");
  }

  // A group's first line, after the blank line: which rule joined it.
  void PutRuleLine(LONG i) {
    text_->Put("\n  names: ");
    text_->Put(RuleOf(i));
    text_->Put("\n");
  }

  // A row, after a blank line when its group starts, without the end of the line.
  void PutHumanRow(const FileRecord& r, bool groupStarts) {
    MakeNative(r);
    char* o = text_->Room(1 + 20 + 2 + kCbDateTime + 2);
    if (groupStarts) *o++ = '\n';
    o = PutNumber(o, r.cbFile, 14, ' ');
    *o++ = ' ';
    *o++ = ' ';
    o = PutDateTime(o, r, ' ');
    *o++ = ' ';
    *o++ = ' ';
    text_->Done(o);
    PutShown(native_, 0);
  }

  // ---- with content classes (--content) ----------------------------------------------
  // Human: each class under a line of its own, the rows not compared last with why.
  void PutContentHuman(LONG i) {
    const FileRecord* table = req_.pResultTable;
    const CONTENTENTRY& e = pContent_[i];
    if (e.fsFlags & CONTENTF_CLASS_START) {
      if (e.fsFlags & CONTENTF_GROUP_START) {
        if (showRule_)
          PutRuleLine(i);
        else
          text_->Put("\n");
      }
      if (e.iClass) {
        char line[64];
        snprintf(line, sizeof line, "  content %lu: %s\n", (unsigned long)e.iClass,
                 (e.fsFlags & CONTENTF_IDENTICAL) ? "identical"
                 : NextInClass(i)                 ? "one file"
                                                  : "unique");
        text_->Put(line);
      } else if ((e.fsFlags & CONTENTF_GROUP_START) || pContent_[i - 1].iClass) {
        text_->Put("  not compared\n");
      }
    }
    PutHumanRow(table[i], false);
    if (e.bState != CONTENT_COMPARED) {
      text_->Put("  (");
      text_->Put(Reason(e));
      text_->Put(")");
    } else if (e.fsFlags & CONTENTF_LINK) {
      LONG k = i - 1;  // the file's first name is above it, in its class
      while (k > 1 && pContent_[k].iFile != e.iFile) k--;
      MakeNative(table[k]);
      text_->Put("  (same file as ");
      PutShown(native_, 0);
      text_->Put(")");
    }
    text_->Put("\n");
  }

  // TSV: group, class (0: not compared), file (rows of one file share it) and content.
  void PutContentTsv(LONG i) {
    PutTsvRow(req_.pResultTable[i]);
    const CONTENTENTRY& e = pContent_[i];
    char* o = text_->Room(3 * 21);
    for (ULONG v : {e.iGroup, e.iClass, e.iFile}) {
      *o++ = '\t';
      o = PutNumber(o, v, 0, ' ');
    }
    *o++ = '\t';
    text_->Done(o);
    if (e.bState != CONTENT_COMPARED)
      text_->Put(Reason(e));
    else
      text_->Put((e.fsFlags & CONTENTF_IDENTICAL) ? "identical" : "unique");
    PutRuleColumn(i);
    PutTypeColumn();
    text_->Put("\n");
  }

  // NUL: an empty record after the last path of each class; a row not compared is a
  // class of its own.
  void PutContentNull(LONG i) {
    PutNull(i);
    if (i + 1 >= cResults || (pContent_[i + 1].fsFlags & CONTENTF_CLASS_START))
      text_->Put(std::string_view("", 1));
  }

  bool NextInClass(LONG i) const {
    return i + 1 < cResults && !(pContent_[i + 1].fsFlags & CONTENTF_CLASS_START);
  }

  static std::string Reason(const CONTENTENTRY& e) {
    switch (e.bState) {
      case CONTENT_UNREADABLE:
        return std::string("unreadable: ") + strerror(e.bErr);
      case CONTENT_CHANGED:
        return "changed";
      default:
        return "not a regular file";
    }
  }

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

// The head of the human form: the count line.
std::string HumanHead(const SEARCHREQUEST& req, LONG count) {
  char head[96] = "";
  FormatCountLine(head, sizeof head - 1, req.fDuplicates != 0, count);
  return std::string(head) + "\n";
}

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
  put_ = pContent ? row.putContent : opt.groupEnds ? &Formatter::PutNullGroups : row.put;
}

// The group of each chunk's first record: the groups begun before it, counted once.
std::vector<ULONG> ChunkGroups(const SEARCHREQUEST& req, LONG count) {
  std::vector<ULONG> groups;
  const FileRecord* table = req.pResultTable;
  ULONG group = 0;
  for (LONG i = 1; i <= count; i++) {
    if (i + 8 <= count) __builtin_prefetch(table[i + 8].szName);
    if (i == 1 || CompareFileNamesUnder(req.ulNameRule, &table[i - 1], &table[i]) != 0) group++;
    if ((i - 1) % kChunkRecords == 0) groups.push_back(group);
  }
  return groups;
}

}  // namespace

int PrintResults(const SEARCHREQUEST& req, const Options& opt, const CONTENTENTRY* pContent) {
  LONG count = cResults - 1;
  const FormatRow& row = RowOf(opt.format);
  Head makeHead = pContent ? row.contentHead : row.head;
  std::string head = makeHead ? makeHead(req, count) : std::string();
  if (opt.showRule && opt.format == Format::kTsv) head.insert(head.size() - 1, "\trule");
  if (opt.format == Format::kTsv) head.insert(head.size() - 1, "\ttype");
  std::vector<ULONG> groups;
  if (row.numbersGroups && !pContent) groups = ChunkGroups(req, count);
  const std::vector<ULONG>* chunkGroups = groups.empty() ? nullptr : &groups;
  return PrintInChunks(count, head, SearchThreadCount(), [&req, &opt, pContent, chunkGroups] {
    return std::unique_ptr<ChunkFormatter>(new Formatter(req, opt, pContent, chunkGroups));
  });
}
