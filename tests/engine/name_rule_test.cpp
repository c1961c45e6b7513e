// The rule of names: order, sameness, the sort key and the match of a specification,
// each from one table; the key and the keyed sameness must agree with the order on
// every pair of the names.
#include "platform/dos/name_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search.h"

namespace {

int Sign(int d) {
  return (d > 0) - (d < 0);
}

struct Order {
  std::string a, b;
  int sign;  // of CompareNames(a, b)
};

const Order kOrders[] = {
    {"readme", "README", 0},
    {"Readme.TXT", "rEADME.txt", 0},
    {"", "", 0},
    {"a", "", 1},  // a prefix sorts first
    {"abc", "abcd", -1},
    {"ABCDEFGH", "abcdefgh", 0},       // ends with the key
    {"ABCDEFGHI", "abcdefgh", 1},      // one byte past it
    {"abcdefghij", "ABCDEFGHIK", -1},  // differs past the key
    {"Z", "a", 1},                     // folded: z after a
    {"[", "a", -1},                    // '[' (0x5B) stays below 'a'
    {"_", "A", -1},                    // '_' (0x5F) is below 'a' once A is folded
    {"\xc3\xa9", "\xc3\x89", 1},       // other bytes keep their case
    {"\xff", "z", 1},                  // bytes compared unsigned
    {"trail ", "trail", 1},
    {"x.dat", "X.DAT", 0},
    {"IMG_0000123.JPG", "img_0000123.jpg", 0},
    {"IMG_0000123.JPG", "IMG_0000124.JPG", -1},
};

}  // namespace

TEST(NameRule, OrderAndSamenessOfNames) {
  for (const Order& o : kOrders) {
    EXPECT_EQ(Sign(CompareNames(o.a.c_str(), o.b.c_str())), o.sign) << o.a << " " << o.b;
    EXPECT_EQ(Sign(CompareNames(o.b.c_str(), o.a.c_str())), -o.sign) << o.b << " " << o.a;
    FileRecord ra{}, rb{};
    ra.szName = o.a.c_str();
    rb.szName = o.b.c_str();
    EXPECT_EQ(Sign(CompareFileNames(&ra, &rb)), o.sign) << o.a << " " << o.b;
  }
  FileRecord rNull{}, rEmpty{};
  rEmpty.szName = "";
  EXPECT_EQ(CompareFileNames(&rNull, &rEmpty), 0);  // a zero-filled record is the empty name
}

// Over every pair of the table's names: a smaller key means a smaller name, and the
// keyed sameness is CompareNames(a, b) == 0.
TEST(NameRule, KeysAndKeyedSamenessAgreeWithTheOrder) {
  std::vector<std::string> names;
  for (const Order& o : kOrders) {
    names.push_back(o.a);
    names.push_back(o.b);
  }
  for (const std::string& a : names)
    for (const std::string& b : names) {
      uint64_t ka = NameKey(a.c_str()), kb = NameKey(b.c_str());
      int d = CompareNames(a.c_str(), b.c_str());
      if (ka < kb) {
        EXPECT_LT(d, 0) << a << " " << b;
      }
      if (d == 0) {
        EXPECT_EQ(ka, kb) << a << " " << b;
      }
      EXPECT_EQ(SameNameKeyed(a.c_str(), ka, b.c_str(), kb), d == 0) << a << " " << b;
    }
  EXPECT_EQ(NameKey("AbC"), 0x6162630000000000ull);
  EXPECT_EQ(NameKey("ABCDEFGHIJ"), 0x6162636465666768ull);
  EXPECT_EQ(NameKey(""), 0u);
  EXPECT_EQ(NameKey(nullptr), 0u);
}

TEST(NameRule, SpecificationMatch) {
  struct Match {
    const char* pattern;
    const char* name;
    bool fMatches;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", ".dotfile", true},
      {"*", "anything.at.all", true},
      {"README.*", "README", true},
      {"README.*", "readme.txt", true},
      {"README.*", "READMEX", false},
      {"*.EXE", "prog.exe", true},
      {"*.EXE", "prog.exe.bak", false},
      {"?.c", "a.c", true},
      {"?.c", "ab.c", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"\xc3\x89*", "\xc3\xa9t\xc3\xa9", false},  // no folding past A-Z
      {"*q?", "star*q?", true},
      {"", "", true},
      {"", "a", false},
      {"*.", "a", false},
  };
  for (const Match& m : cases) {
    EXPECT_EQ(NameMatches(m.pattern, m.name), m.fMatches) << m.pattern << " " << m.name;
    EXPECT_EQ(DosMatchName(m.pattern, m.name) != FALSE, m.fMatches) << m.pattern << " " << m.name;
  }
  EXPECT_FALSE(NameMatches(nullptr, "a"));
  EXPECT_TRUE(NameSpecMatchesAll("*.*"));
  EXPECT_TRUE(NameSpecMatchesAll("*"));
  EXPECT_FALSE(NameSpecMatchesAll("*.EXE"));
}
