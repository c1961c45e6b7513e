// Linked into korvel-find-testing only: korvel-find over a drive table that a test
// gives it, so that --all over several drives runs without mounting anything.
// KORVEL_TEST_DRIVES lists folders, one a line, installed as C:, D:, ... before main
// runs, with C: current at its root; without it the table is the system's.
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/drives.h"

namespace {

struct DrivesFromEnvironment {
  DrivesFromEnvironment() {
    const char* psz = getenv("KORVEL_TEST_DRIVES");
    if (!psz) return;
    std::vector<std::string> roots;
    std::string all = psz;
    size_t at = 0;
    while (at <= all.size()) {
      size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      if (nl > at) roots.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    korvel_test::UseFolderDrives(roots);
  }
} g_drivesFromEnvironment;

}  // namespace
