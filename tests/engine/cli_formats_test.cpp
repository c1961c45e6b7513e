// korvel-find's group numbers and boundaries in every format, and --json read back by
// a JSON parser and compared with the other formats.
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/common/child.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

// Runs argv[0] with the rest, standard output to a file; its text, or "" and a
// failure when it did not end with status 0.
std::string Output(const std::vector<std::string>& argv, const std::string& outPath) {
  int rc = RunToFiles(argv, outPath, "", {"TZ=UTC"});
  EXPECT_EQ(rc, 0) << argv[1];
  return FileBytes(outPath);
}

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// Each file of the --json output as "group<TAB>hex of native<TAB>size", read by
// Python's json module: a string is UTF-8, an array of numbers the bytes themselves.
const char* kJsonRows = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    group = json.loads(line)
    assert list(group) == ["group", "files"], group
    for f in group["files"]:
        native = f["native"]
        b = native.encode("utf-8") if isinstance(native, str) else bytes(native)
        print("%d\t%s\t%d" % (group["group"], b.hex(), f["size"]))
)";

}  // namespace

// Groups of three equal names, so that groups run over the 2048-record chunks that
// the output is formatted in on several threads, among names that are not UTF-8 or
// hold quotes, backslashes and controls. --json, --tsv and --null --groups agree
// with --null on the files and their order, and with each other on the groups.
TEST(CliFormats, GroupsAgreeInEveryFormatAcrossChunks) {
  if (system("python3 -c 'import json' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  TempDir t;
  for (const char* d : {"a", "b", "c"}) t.Dir(d);
  const char* odd[] = {"caf\xc3\xa9", "bad\xff",     "quo\"te",   "back\\slash",
                       "esc\x1b[1m",  "nel\xc2\x85", "tab\tnl\n", "rlo\xe2\x80\xae"};
  for (const char* d : {"a", "b", "c"}) {
    for (int i = 0; i < 1500; i++) t.File(std::string(d) + "/n" + std::to_string(i), "xy");
    for (const char* name : odd) t.File(std::string(d) + "/" + name, "xy");
  }
  t.File("a/solo", "xy");  // a name once: in no group, in matching mode a group of one
  char* real = realpath(t.path().c_str(), nullptr);
  std::string R = real;
  free(real);
  TempDir io;
  for (const char* mode : {"--threads=4", "--matching"}) {
    SCOPED_TRACE(mode);
    bool matching = std::string(mode) == "--matching";
    auto run = [&](const std::string& format) {
      return Output({KORVEL_FIND_PATH, mode, format, R}, io / "out");
    };
    std::vector<std::string> nul = Split(run("--null"), '\0');
    ASSERT_GT(nul.size(), 4500u);
    // --json, read back.
    std::string json = run("--json");
    std::ofstream(io / "rows.py") << kJsonRows;
    std::ofstream(io / "json") << json;
    std::vector<std::string> rows =
        Split(Output({"/usr/bin/python3", io / "rows.py", io / "json"}, io / "rows"), '\n');
    ASSERT_EQ(rows.size(), nul.size());
    // --tsv: the group is the column before the kind, the last one.
    std::vector<std::string> tsv = Split(run("--tsv"), '\n');
    ASSERT_EQ(tsv.size(), nul.size() + 1);
    EXPECT_EQ(tsv[0], "name\tpath\tnative\tsize\tdate\ttime\tgroup\ttype");
    // --null --groups: the groups end with an empty record.
    std::vector<std::string> ended = Split(run("-0g"), '\0');
    size_t iEnded = 0;
    unsigned long group = 0;
    for (size_t i = 0; i < nul.size(); i++) {
      std::vector<std::string> cols = Split(rows[i] + "\t", '\t');
      ASSERT_EQ(cols.size(), 3u) << rows[i];
      unsigned long g = std::stoul(cols[0]);
      ASSERT_TRUE(g == group || g == group + 1) << i << ": group " << g << " after " << group;
      if (g != group && i > 0) {
        ASSERT_LT(iEnded, ended.size());
        EXPECT_EQ(ended[iEnded++], "") << "no empty record before row " << i;
      }
      group = g;
      EXPECT_EQ(cols[1], Hex(nul[i])) << i;
      EXPECT_EQ(cols[2], "2") << Hex(nul[i]);
      std::string row = tsv[i + 1];
      size_t tabKind = row.rfind('\t');
      EXPECT_EQ(row.substr(tabKind + 1), "f") << row;
      std::string before = row.substr(0, tabKind);
      EXPECT_EQ(before.substr(before.rfind('\t') + 1), cols[0]) << row;
      ASSERT_LT(iEnded, ended.size());
      EXPECT_EQ(ended[iEnded++], nul[i]);
    }
    EXPECT_EQ(iEnded + 1, ended.size());
    EXPECT_EQ(ended.back(), "");
    // Every group but the solo name's has three files, in both modes.
    std::map<unsigned long, int> sizes;
    for (const std::string& r : rows) sizes[std::stoul(r)]++;
    for (const auto& [g, n] : sizes) EXPECT_TRUE(n == 3 || (n == 1 && matching)) << g;
    // No byte of a control reaches the JSON text raw.
    for (const char* raw : {"\x1b", "\xc2\x85", "\xe2\x80\xae", "\t"})
      EXPECT_EQ(json.find(raw), std::string::npos) << Hex(raw);
  }
}
