// korvel-find's default rows: a group of equal names after a blank line, size, date,
// time and native path; with content classes each class under a line of its own.
#include <cstdio>
#include <string>

#include "cli/results_format.h"

namespace results {

void Formatter::PutHuman(LONG i) {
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

void Formatter::PutRuleLine(LONG i) {
  text_->Put("\n  names: ");
  text_->Put(RuleOf(i));
  text_->Put("\n");
}

void Formatter::PutHumanRow(const FileRecord& r, bool groupStarts) {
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

void Formatter::PutContentHuman(LONG i) {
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

}  // namespace results
