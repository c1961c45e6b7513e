// The resident memory of this process, for the tests that check a search gives its
// memory back (and the benchmark of the results' memory per row).
#pragma once
#include <unistd.h>

#include <cstdio>

namespace korvel_test {

inline long ResidentKiB() {
  long cPages = 0, cResident = 0;
  if (FILE* pf = fopen("/proc/self/statm", "r")) {
    if (fscanf(pf, "%ld %ld", &cPages, &cResident) != 2) cResident = 0;
    fclose(pf);
  }
  return cResident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace korvel_test
