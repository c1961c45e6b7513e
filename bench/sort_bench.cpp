// The name sort alone: the names of a tree (or camera-style names made up here) in a
// file table, sorted on 1, 2 and all threads, medians of several rounds, each checked
// against the order of a plain sort.
//   sort_bench [--threads N] TREE [rounds]
//   sort_bench [--threads N] --camera [files [rounds]]
// --threads  sorts on N threads only
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/name_sort.h"

namespace {

// The names one after the other, as the walk stores them.
std::vector<char> ReadNames(const char* pszTree, std::vector<size_t>* pOffsets) {
  std::vector<char> store;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(pszTree, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec)) continue;
    std::string s = it->path().filename().string();
    pOffsets->push_back(store.size());
    store.insert(store.end(), s.begin(), s.end());
    store.push_back(0);
  }
  return store;
}

// 1,000 files a folder, IMG_0000123.jpg, neighbouring folders overlapping by a third.
std::vector<char> CameraNames(size_t c, std::vector<size_t>* pOffsets) {
  std::vector<char> store;
  char sz[32];
  for (size_t i = 0; i < c; i++) {
    snprintf(sz, sizeof sz, "IMG_%07zu.jpg", i / 1000 * 667 + i % 1000);
    pOffsets->push_back(store.size());
    store.insert(store.end(), sz, sz + strlen(sz) + 1);
  }
  return store;
}

}  // namespace

int main(int argc, char** argv) {
  ULONG cOnly = 0;
  if (argc > 2 && strcmp(argv[1], "--threads") == 0) {
    cOnly = (ULONG)strtoul(argv[2], nullptr, 10);
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: sort_bench [--threads N] TREE [rounds] | --camera [files [rounds]]\n");
    return 2;
  }
  bool fCamera = strcmp(argv[1], "--camera") == 0;
  std::vector<size_t> offsets;
  std::vector<char> store;
  int cRounds = 7;
  if (fCamera) {
    store = CameraNames(argc > 2 ? strtoul(argv[2], nullptr, 10) : 1500000, &offsets);
    if (argc > 3) cRounds = atoi(argv[3]);
  } else {
    store = ReadNames(argv[1], &offsets);
    if (argc > 2) cRounds = atoi(argv[2]);
  }
  ULONG c = (ULONG)offsets.size();
  std::vector<FileRecord> table(c);
  std::vector<SORTITEM> items(c);
  for (ULONG i = 0; i < c; i++) {
    table[i].szName = store.data() + offsets[i];
    items[i] = SORTITEM{NameKey(table[i].szName), i};
  }
  std::vector<SORTITEM> expected = items;
  std::sort(expected.begin(), expected.end(),
            [&](const SORTITEM& a, const SORTITEM& b) { return ItemLess(table.data(), a, b); });
  printf("%u names\n", c);
  ULONG cAll = std::max(1u, std::thread::hardware_concurrency());
  for (ULONG cThreads : {1u, 2u, cAll}) {
    if (cOnly) cThreads = cOnly;
    std::vector<double> ms;
    for (int r = 0; r < cRounds; r++) {
      std::vector<SORTITEM> got = items;
      auto t0 = std::chrono::steady_clock::now();
      SortItemsParallel(got.data(), c, table.data(), cThreads);
      auto t1 = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      for (ULONG i = 0; i < c; i++)
        if (got[i].iRec != expected[i].iRec) {
          fprintf(stderr, "wrong order at %u on %u threads\n", i, cThreads);
          return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    printf("%2u threads: median %.1f ms, best %.1f ms\n", cThreads, ms[ms.size() / 2], ms[0]);
    if (cOnly) break;
  }
  return 0;
}
