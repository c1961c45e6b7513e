// The parallel name sort gives exactly the order of a plain sort with the same order:
// names equal but for case, prefixes, names alike in their first eight bytes, bytes
// above 127, and many copies of one name; and skewed tables where the sort must still
// split the work: camera-style names, one name for all, a long shared prefix.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "engine/name_sort.h"
#include "tests/engine/test_util.h"

namespace {

std::vector<std::string> MakeNames(size_t c, unsigned seed) {
  std::mt19937 rng(seed);
  const char* stems[] = {"README",
                         "readme",
                         "ReadMe.txt",
                         "a",
                         "A",
                         "ab",
                         "abcdefgh",
                         "ABCDEFGH",
                         "abcdefghi",
                         "abcdefgh\xc3\xa9",
                         "\xc3\x89t\xc3\xa9",
                         "\xff\xfe",
                         "z",
                         "_x",
                         "[x",
                         "0001"};
  std::vector<std::string> v;
  for (size_t i = 0; i < c; i++) {
    std::string s = stems[rng() % (sizeof stems / sizeof *stems)];
    switch (rng() % 4) {
      case 0:
        break;  // many copies of a few names
      case 1:
        s += std::to_string(rng() % 1000);
        break;
      default:
        for (unsigned k = rng() % 20; k > 0; k--) s += (char)(1 + rng() % 255);
    }
    v.push_back(s);
  }
  return v;
}

// kind 1: IMG_0000123.jpg, shuffled, a tenth of them twice; 2: one name; 3: names
// that differ only after 40 shared bytes; 4: names of 0 to 9 bytes of a small
// alphabet, the empty one among them; 5: all different; 6: the eight bytes of the key
// shared, the rest 0 to 3 bytes; 7: up to three blocks of eight bytes, alike but for
// case or their last byte, then 0 to 2 more, so that many names agree over one, two
// or three keys and part of the next.
std::vector<std::string> MakeSkewedNames(size_t c, int kind) {
  std::mt19937 rng((unsigned)kind);
  std::vector<std::string> v;
  char sz[80];
  for (size_t i = 0; i < c; i++) {
    unsigned n = (unsigned)(i % 10 == 0 ? i / 2 : i);
    if (kind == 1) snprintf(sz, sizeof sz, "%s_%07u.%s", i % 3 ? "IMG" : "img", n, "jpg");
    if (kind == 2) snprintf(sz, sizeof sz, "DSC_0001.JPG");
    if (kind == 3) snprintf(sz, sizeof sz, "%s%06u", std::string(40, 'p').c_str(), n % 70000);
    if (kind == 5) snprintf(sz, sizeof sz, "%08x%u", (unsigned)rng(), (unsigned)i);
    if (kind == 4 || kind == 6 || kind == 7) {
      const char* blocks[] = {"aBcDeFgH", "AbCdEfGh", "abcdefgi"};
      std::string s = kind == 6 ? "abcDEFgh" : "";
      if (kind == 7)
        for (unsigned k = rng() % 4; k > 0; k--) s += blocks[rng() % 3];
      size_t cch = kind == 4 ? rng() % 10 : rng() % (kind == 6 ? 4 : 3);
      for (size_t k = 0; k < cch; k++) s += "aAbB\xe9"[rng() % 5];
      snprintf(sz, sizeof sz, "%s", s.c_str());
    }
    v.push_back(sz);
  }
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

}  // namespace

TEST(ParallelSort, SameOrderAsAPlainSortForAnyThreadCount) {
  struct Case {
    size_t c;
    int kind;  // 0: the mixture of MakeNames, else MakeSkewedNames
  } cases[] = {{10, 0},    {60000, 0}, {300000, 0}, {200000, 1}, {80000, 2}, {120000, 3},
               {49999, 4}, {50000, 4}, {50001, 5},  {60000, 6},  {60000, 7}};
  for (const Case& cs : cases) {
    size_t c = cs.c;
    std::vector<std::string> names =
        cs.kind == 0 ? MakeNames(c, (unsigned)c) : MakeSkewedNames(c, cs.kind);
    std::vector<FileRecord> table(c);
    std::vector<SORTITEM> items(c);
    for (size_t i = 0; i < c; i++) {
      table[i].szName = names[i].c_str();
      items[i] = SORTITEM{NameKey(names[i].c_str()), (ULONG)i};
    }
    std::vector<SORTITEM> expected = items;
    std::sort(expected.begin(), expected.end(),
              [&](const SORTITEM& a, const SORTITEM& b) { return ItemLess(table.data(), a, b); });
    for (size_t i = 1; i < c; i++)
      ASSERT_LE(CompareFileNames(&table[expected[i - 1].iRec], &table[expected[i].iRec]), 0);
    for (ULONG cThreads : {1u, 2u, 3u, 7u, 16u}) {
      std::vector<SORTITEM> got = items;
      BOOL fSorted = SortItemsParallel(got.data(), (ULONG)c, table.data(), cThreads);
      EXPECT_EQ(fSorted, c >= 50000) << c << " " << cThreads;
      if (!fSorted) continue;
      for (size_t i = 0; i < c; i++) {
        ASSERT_EQ(got[i].iRec, expected[i].iRec)
            << c << " items, " << cThreads << " threads, " << i;
        ASSERT_EQ((uint64_t)got[i].ullKey,
                  (uint64_t)expected[i].ullKey);  // copies: the field is packed
      }
    }
    EXPECT_EQ(cSearchBlocks.load(), 0);
  }
}

// A stop at any moment ends the sort with every item still there once, with its own
// key, on any thread count: names that share their first keys, whose sort borrows
// the keys for a while, and a mixture.
TEST(ParallelSort, AStopAtAnyMomentLeavesTheItemsWhole) {
  for (int kind : {0, 7}) {
    const size_t c = 120000;
    std::vector<std::string> names = kind == 0 ? MakeNames(c, 5) : MakeSkewedNames(c, kind);
    std::vector<FileRecord> table(c);
    std::vector<SORTITEM> items(c);
    for (size_t i = 0; i < c; i++) {
      table[i].szName = names[i].c_str();
      items[i] = SORTITEM{NameKey(names[i].c_str()), (ULONG)i};
    }
    for (ULONG cThreads : {1u, 2u, 16u})
      for (int usDelay : {0, 200, 1000, 3000, 8000}) {
        std::atomic<bool> fStop{false};
        DosShareStop(&fStop);
        std::vector<SORTITEM> got = items;
        std::thread stopper([&] {
          std::this_thread::sleep_for(std::chrono::microseconds(usDelay));
          fStop = true;
        });
        EXPECT_TRUE(SortItemsParallel(got.data(), (ULONG)c, table.data(), cThreads));
        stopper.join();
        DosShareStop(nullptr);
        std::vector<bool> seen(c);
        for (const SORTITEM& it : got) {
          ASSERT_LT(it.iRec, c);
          ASSERT_FALSE(seen[it.iRec]) << kind << " " << cThreads << " " << usDelay;
          seen[it.iRec] = true;
          ASSERT_EQ((uint64_t)it.ullKey, NameKey(names[it.iRec].c_str()));
        }
        EXPECT_EQ(cSearchBlocks.load(), 0);
      }
  }
}
