// korvel-find's --json rows: one object a line for each group of equal names.
#include <string>

#include "cli/json_text.h"
#include "cli/results_format.h"

namespace results {

void Formatter::PutJson(LONG i) {
  if (!StartsGroup(i)) return;
  const FileRecord* table = req_.pResultTable;
  json_.clear();
  // Content entries carry their own group number; without them it is the one Run keeps in group_.
  json_ += "{\"group\":" + std::to_string(pContent_ ? pContent_[i].iGroup : group_);
  if (showRule_) json_ += std::string(",\"rule\":\"") + RuleOf(i) + '"';
  json_ += ",\"files\":[";
  // The first test lets record i in, since StartsGroup(i) is true and would end the loop at once.
  // The loop then runs to the next group or the table's end, past this chunk's last record if need
  // be.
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
    // PutNumber writes no terminator, so the length comes from the pointer it returns; 20 digits
    // at most fit in size.
    std::string_view sz(size, (size_t)(PutNumber(size, r.cbFile, 0, ' ') - size));
    std::string_view when(dt, (size_t)(PutDateTime(dt, r, ' ') - dt));
    // In "2024-03-05 07:08:09" the space is at 10, which leaves the date before it and the time
    // after.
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

void Formatter::PutJsonContent(const CONTENTENTRY& e) {
  json_ += ",\"class\":" + std::to_string(e.iClass) + ",\"file\":" + std::to_string(e.iFile);
  json_ += ",\"content\":";
  AppendJsonText(json_, e.bState != CONTENT_COMPARED       ? Reason(e)
                        : (e.fsFlags & CONTENTF_IDENTICAL) ? "identical"
                                                           : "unique");
}

}  // namespace results
