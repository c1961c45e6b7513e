// korvel-find's --tsv rows: the columns of a file, the group, with --names the rule,
// with --content the class, file and content columns, the kind last.
#include <string>

#include "cli/results_format.h"
#include "platform/dos/text.h"

namespace results {

void Formatter::PutTsv(LONG i) {
  PutTsvRow(req_.pResultTable[i]);
  char* o = text_->Room(1 + 20 + 1);
  *o++ = '\t';
  o = PutNumber(o, group_, 0, ' ');
  text_->Done(o);
  PutRuleColumn(i);
  PutTypeColumn();
  text_->Put("\n");
}

void Formatter::PutTsvRow(const FileRecord& r) {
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

void Formatter::PutContentTsv(LONG i) {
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

}  // namespace results
