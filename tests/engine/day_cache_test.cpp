// The local-time day cache against libc, on days when the offset changes.
#include "engine/day_cache.h"

#include <gtest/gtest.h>
#include <time.h>

#include <vector>

#include "tests/engine/test_util.h"
#include "tests/engine/zone.h"

using namespace korvel_test;

namespace {

struct ZoneDay {
  const char* tz;
  int64_t day;  // a UTC day with one or more changes of the offset
};

const ZoneDay kZoneDays[] = {
    {"America/New_York", DayOf(2021, 3, 14)},    {"America/New_York", DayOf(2021, 11, 7)},
    {"Europe/Berlin", DayOf(2021, 3, 28)},       {"Europe/Berlin", DayOf(2021, 10, 31)},
    {"Australia/Lord_Howe", DayOf(2021, 4, 4)},  // half-hour changes
    {"Australia/Lord_Howe", DayOf(2021, 10, 2)}, {kOneDaySummer, DayOf(2021, 4, 10)},
};

}  // namespace

// The day cache gives what libc gives at every moment of days with changes, whatever
// moment of the day is met first (both ends, or the middle).
TEST(LocalTime, DayCacheAgreesWithLibcOnDaysWithChanges) {
  for (const ZoneDay& zd : kZoneDays) {
    ZoneScope zone(zd.tz);
    for (int64_t tFirstMet : {zd.day * 86400, zd.day * 86400 + 86399, zd.day * 86400 + 43200}) {
      DAYCACHE* pDays = DayCacheCreate();
      ASSERT_NE(pDays, nullptr);
      std::vector<int64_t> times = {tFirstMet};
      for (int64_t t = (zd.day - 1) * 86400; t < (zd.day + 2) * 86400; t += 61) times.push_back(t);
      long offsetFirst = 0;
      bool changes = false;
      int wrong = 0;
      for (size_t i = 0; i < times.size(); i++) {
        time_t t = (time_t)times[i];
        struct tm tm;
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        if (i == 0) offsetFirst = tm.tm_gmtoff;
        changes |= tm.tm_gmtoff != offsetFirst;
        FileRecord rec{};
        StampTime(pDays, times[i], &rec.cdateCreated, &rec.ctimeCreated);
        const auto& date = rec.cdateCreated;
        const auto& time = rec.ctimeCreated;
        bool same = date.year == tm.tm_year + 1900 && date.month == tm.tm_mon + 1 &&
                    date.day == tm.tm_mday && time.hours == tm.tm_hour &&
                    time.minutes == tm.tm_min && time.seconds == tm.tm_sec;
        if (!same && wrong++ < 3)
          ADD_FAILURE() << zd.tz << " at " << times[i] << ": " << (int)time.hours << ":"
                        << (int)time.minutes << " where libc gives " << tm.tm_hour << ":"
                        << tm.tm_min;
      }
      EXPECT_EQ(wrong, 0) << zd.tz << " day " << zd.day;
      EXPECT_TRUE(changes) << zd.tz << ": no change of offset on the day (zone data missing?)";
      DayCacheFree(pDays);
    }
  }
}
