// The desktop program gives back what a search and its results dialog took: several
// searches in a row, each shown and closed, leave the process about as large as one.
#include <unistd.h>

#include <cstdio>

#include "tests/app/results_fixture.h"
#include "tests/common/memory.h"

using namespace results_test;

using korvel_test::ResidentKiB;

TEST_F(ResultsTest, SearchesShownAndClosedGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
#endif
  // 60,000 files with long names, a fifth of them in groups.
  for (int d = 0; d < 30; d++) {
    fs::path dir = dirDrive / ("dir" + std::to_string(d));
    fs::create_directories(dir);
    for (int i = 0; i < 2000; i++) {
      std::string name = i % 5 == 0 ? "shared_" + std::to_string(i)
                                    : std::string(100, 'u') + std::to_string(d * 10000 + i);
      FILE* pf = fopen((dir / name).c_str(), "w");
      ASSERT_NE(pf, nullptr);
      fclose(pf);
    }
  }
  std::vector<long> idle;
  long cPeakRows = 0;
  for (int k = 0; k < 6; k++) {
    Search(k % 2 == 0);
    cPeakRows = std::max<long>(cPeakRows, cResults - 1);
    RunResults([](HWND hwndDlg, HWND) { PmTestPaintNow(hwndDlg); });
    FreeResultTable(&req);
    PmTestProcessEvents(0);
    idle.push_back(ResidentKiB());
  }
  EXPECT_EQ(cPeakRows, 60000);
  // The first round pays for what the window layer sets up once; after it, the idle
  // size must not climb (before, every search added several MiB).
  EXPECT_LT(idle.back() - idle[1], 6 * 1024) << idle[1] << " -> " << idle.back() << " KiB";
}
