// The Unicode rule of names on a table of names that look alike, against utf8proc's
// own answers, and korvel-find --names unicode on a real tree.
#include <sys/wait.h>
#include <utf8proc.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/dos/name_rule.h"
#include "tests/common/child.h"
#include "tests/engine/test_util.h"

using namespace korvel_test;

namespace {

// The name as the library folds it, or, where it is not UTF-8, A-Z folded.
std::string LibraryFold(const std::string& name) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map((const utf8proc_uint8_t*)name.c_str(), 0, &out,
                                    (utf8proc_option_t)(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                        UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n < 0) {
    std::string folded = name;
    for (char& c : folded) c = (char)FoldNameByte((unsigned char)c);
    return folded;
  }
  std::string folded((const char*)out, (size_t)n);
  free(out);
  return folded;
}

struct Pair {
  const char* a;
  const char* b;
  bool same;  // what the rule is meant to say (the library is asked as well)
};

const Pair kPairs[] = {
    {"caf\xc3\xa9", "cafe\xcc\x81", true},             // NFC and NFD
    {"CAF\xc3\x89", "cafe\xcc\x81", true},             // É and e + accent
    {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", true},  // É/é
    {"stra\xc3\x9f"
     "e",
     "STRASSE", true},  // ß folds to ss
    {"stra\xc3\x9f"
     "e",
     "strasse", true},  //
    {"\xe2\x84\xaa"
     "elvin",
     "kelvin", true},                      // Kelvin sign
    {"\xe2\x84\xaa", "K", true},           //
    {"\xe2\x84\xab", "\xc3\xa5", true},    // Angstrom sign and å
    {"\xe2\x84\xab", "A\xcc\x8a", true},   // and A + ring
    {"\xc4\xb1", "i", false},              // dotless i stays itself
    {"\xc4\xb1", "I", false},              //
    {"\xc4\xb0", "i\xcc\x87", true},       // İ folds to i + dot above
    {"\xc4\xb0", "i", false},              //
    {"bad\xff", "BAD\xff", true},          // not UTF-8: A-Z folded
    {"bad\xff", "bad\xfe", false},         //
    {"caf\xc3", "CAF\xc3", true},          // cut short: not UTF-8
    {"caf\xc3", "caf\xc3\xa9", false},     //
    {"Readme.TXT", "README.txt", true},    // pure ASCII
    {"Readme.TXT", "Readme.txt ", false},  //
    {"Foto \xc3\x89t\xc3\xa9.JPG", "foto e\xcc\x81t\xc3\xa9.jpg", true},  // mixed
};

}  // namespace

// Each pair: the rule's answer, the library's answer from its own fold, and the
// order's agreement in both directions; the folded form is the library's.
TEST(NameRuleUnicode, PairsAsTheLibraryFoldsThem) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(p.a) + " / " + p.b);
    EXPECT_EQ(LibraryFold(p.a) == LibraryFold(p.b), p.same);
    int d = CompareNamesUnder(NAMERULE_UNICODE, p.a, p.b);
    EXPECT_EQ(d == 0, p.same);
    int e = CompareNamesUnder(NAMERULE_UNICODE, p.b, p.a);
    EXPECT_EQ(d<0, e> 0);
    EXPECT_EQ((CompareNamesUnder(NAMERULE_ASCII, p.a, p.b) == 0), (CompareNames(p.a, p.b) == 0));
    for (const char* name : {p.a, p.b}) {
      char* folded = nullptr;
      ASSERT_TRUE(FoldNameUnicode(name, &folded));
      std::string mine = folded ? folded : name;
      free(folded);
      // The folded form, read by the first rule as the sort reads it.
      for (char& c : mine) c = (char)FoldNameByte((unsigned char)c);
      EXPECT_EQ(mine, LibraryFold(name));
    }
  }
}

// Strings whose decomposition fills the fold's own buffer or more (longer than any
// file name can be) fold as the library folds them, on either side of that size.
TEST(NameRuleUnicode, LongStringsFoldAsTheLibraryFoldsThem) {
  for (int c : {1, 500, 511, 512, 513, 600}) {
    std::string upper, lower;
    for (int i = 0; i < c; i++) upper += "\xc3\x89", lower += "\xc3\xa9";  // É, é
    SCOPED_TRACE(c);
    char* folded = nullptr;
    ASSERT_TRUE(FoldNameUnicode(upper.c_str(), &folded));
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(std::string(folded), lower);
    EXPECT_EQ(std::string(folded), LibraryFold(upper.c_str()));
    free(folded);
    EXPECT_TRUE(FoldNameUnicode(lower.c_str(), &folded));
    EXPECT_EQ(folded, nullptr);  // already folded: nothing allocated
  }
}

namespace {

std::string RunFind(const std::vector<std::string>& argv, const std::string& outPath) {
  EXPECT_EQ(RunToFiles(argv, outPath), 0);
  return FileBytes(outPath);
}

}  // namespace

// A tree of the table's names, one per folder (a pair whose names are one byte string
// shares a folder pair): --tsv --names unicode puts each name with exactly the names the
// library folds alike, says "ascii" for groups alike under the first rule alone, and
// the default rule's output is the one without --names.
TEST(NameRuleUnicode, KorvelFindGroupsATreeInTsv) {
  TempDir t;
  std::set<std::string> names;
  for (const Pair& p : kPairs) names.insert({p.a, p.b});
  int i = 0;
  for (const std::string& name : names) {
    std::string d = "d" + std::to_string(i++);
    t.Dir(d);
    t.File(d + "/" + name, "x");
  }
  TempDir io;
  char* real = realpath(t.path().c_str(), nullptr);
  std::string R = real;
  free(real);
  std::string tsv = RunFind({KORVEL_FIND_PATH, "--names", "unicode", "--tsv", R}, io / "out");
  std::istringstream lines(tsv);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "name\tpath\tnative\tsize\tdate\ttime\tgroup\trule\ttype");
  // folder -> group, group -> rule
  std::map<std::string, std::string> groupOf, ruleOf;
  while (std::getline(lines, line)) {
    std::vector<std::string> cols;
    size_t from = 0, at;
    while ((at = line.find('\t', from)) != std::string::npos) {
      cols.push_back(line.substr(from, at - from));
      from = at + 1;
    }
    cols.push_back(line.substr(from));
    ASSERT_EQ(cols.size(), 9u) << line;
    // Keyed by the folder: the native column shows bytes that are not UTF-8 escaped.
    size_t at0 = cols[2].find("/d", R.size());
    ASSERT_NE(at0, std::string::npos) << line;
    groupOf[cols[2].substr(0, cols[2].find('/', at0 + 1))] = cols[6];
    ruleOf[cols[6]] = cols[7];
  }
  // Expected groups from the library: the names of each fold.
  std::map<std::string, std::vector<std::string>> byFold;
  for (const std::string& name : names) byFold[LibraryFold(name)].push_back(name);
  size_t cGrouped = 0;
  i = 0;
  std::map<std::string, std::string> nativeOf;
  for (const std::string& name : names) nativeOf[name] = R + "/d" + std::to_string(i++);
  for (const auto& [fold, members] : byFold) {
    if (members.size() < 2) {
      for (const std::string& m : members) EXPECT_EQ(groupOf.count(nativeOf[m]), 0u) << m;
      continue;
    }
    std::string g = groupOf[nativeOf[members[0]]];
    bool asciiAlike = true;
    for (const std::string& m : members) {
      ASSERT_EQ(groupOf.count(nativeOf[m]), 1u) << "not listed, or not as such: " << m;
      EXPECT_EQ(groupOf[nativeOf[m]], g) << m;
      asciiAlike = asciiAlike && CompareNames(m.c_str(), members[0].c_str()) == 0;
      cGrouped++;
    }
    EXPECT_EQ(ruleOf[g], asciiAlike ? "ascii" : "unicode") << members[0];
  }
  EXPECT_EQ(cGrouped, groupOf.size());
  // The default rule, given or not, is the first rule; given, it only adds the column.
  std::string plain = RunFind({KORVEL_FIND_PATH, "--tsv", R}, io / "out");
  std::string ascii = RunFind({KORVEL_FIND_PATH, "--names=ascii", "--tsv", R}, io / "out");
  EXPECT_EQ(plain.find("\trule"), std::string::npos);
  EXPECT_NE(plain.find("bad\\xff"), std::string::npos);
  EXPECT_EQ(plain.find("caf\xc3\xa9"), std::string::npos) << "NFC and NFD apart under ascii";
  std::string stripped;
  std::istringstream al(ascii);
  // The rule column is the one before the last (the kind of file).
  while (std::getline(al, line)) {
    size_t tabKind = line.rfind('\t');
    size_t tabRule = line.rfind('\t', tabKind - 1);
    stripped += line.substr(0, tabRule) + line.substr(tabKind) + "\n";
  }
  EXPECT_EQ(stripped, plain);
}
