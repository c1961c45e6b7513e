// korvel-find's --null rows: the native path and a NUL byte; an empty record ends
// a group with --groups, a content class with --content.
#include <string>

#include "cli/results_format.h"

namespace results {

void Formatter::PutNull(LONG i) {
  const FileRecord& r = req_.pResultTable[i];
  Parts p = Split(r);
  char* o = PutNative(text_->Room(NativeSize(p) + 1), p, r.szName);
  *o++ = '\0';
  text_->Done(o);
}

void Formatter::PutNullGroups(LONG i) {
  PutNull(i);
  if (i + 1 >= cResults || StartsGroup(i + 1)) text_->Put(std::string_view("", 1));
}

void Formatter::PutContentNull(LONG i) {
  PutNull(i);
  if (i + 1 >= cResults || (pContent_[i + 1].fsFlags & CONTENTF_CLASS_START))
    text_->Put(std::string_view("", 1));
}

}  // namespace results
