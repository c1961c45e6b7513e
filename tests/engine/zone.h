// A time zone set for one scope, and the days the local-time tests look at.
#pragma once
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace korvel_test {

// Sets TZ for one scope and gives the previous zone back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* pszTZ) {
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", pszTZ, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

inline int64_t DayOf(int year, int month, int day) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  return (int64_t)timegm(&tm) / 86400;
}

// Summer time from 03:00 to 21:00 of the 100th day (10 April in 2021): two changes
// in one UTC day that cancel.
inline constexpr const char* kOneDaySummer = "XST0XDT-1,J100/3,J100/21";

}  // namespace korvel_test
