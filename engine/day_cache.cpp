// The day cache of local time (day_cache.h).
#include "engine/day_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "engine/search_internal.h"

// localtime_r takes a process-wide lock and searches the zone's transitions on every
// call. Within one UTC day the offset is nearly always constant, so the offset of a
// day is asked once and checked against libc at both ends of the day and every
// hour between (two changes in one day can cancel, as in a zone whose summer time
// lasts some hours of one day; the zone database has no two changes less than days
// apart, and a finer check costs a third of the walk's time); days where a check
// fails (a transition, leap seconds) keep asking libc for every file. A day is
// checked once per process and zone: the checked days are shared by every thread,
// each thread keeps its own copy of the days it met.
#define CDAYSLOTS 4096
#define DAY_EMPTY 0
#define DAY_OFFSET 1
#define DAY_DIRECT 2
#define DAY_CHECKSTEP 3600

typedef struct _DAYSLOT {
  int64_t iDay;
  int32_t lOffset;
  int32_t fState;
} DAYSLOT;

struct _DAYCACHE {
  DAYSLOT aSlots[CDAYSLOTS];
};

// Checked days of the whole process, packed: state in bits 0-1, offset + 2^23 in
// bits 2-25, day + 2^37 in bits 26-63; 0 is empty.
static std::atomic<uint64_t> aDaysChecked[CDAYSLOTS];
static std::mutex mtxDaysZone;
static std::string strDaysZone;  // the TZ the checked days belong to
static bool fDaysZoneSet = false;

DAYCACHE* DayCacheCreate(void) {
  {
    const char* pszTZ = getenv("TZ");
    std::lock_guard<std::mutex> lock(mtxDaysZone);
    if (fDaysZoneSet != (pszTZ != nullptr) || (pszTZ && strDaysZone != pszTZ)) {
      for (std::atomic<uint64_t>& slot : aDaysChecked) slot.store(0, std::memory_order_relaxed);
      fDaysZoneSet = pszTZ != nullptr;
      strDaysZone = pszTZ ? pszTZ : "";
    }
  }
  return (DAYCACHE*)SearchAlloc(sizeof(DAYCACHE), 0);
}

void DayCacheFree(DAYCACHE* pDays) {
  SearchFree(pDays);
}

static int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Calendar date of a day number counted from 1970-01-01.
static void CivilFromDays(int64_t z, int64_t* pYear, unsigned* pMonth, unsigned* pDay) {
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  unsigned doe = (unsigned)(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *pDay = doy - (153 * mp + 2) / 5 + 1;
  *pMonth = mp < 10 ? mp + 3 : mp - 9;
  *pYear = (int64_t)yoe + era * 400 + (*pMonth <= 2);
}

static void BrokenDown(int64_t tLocal, struct tm* ptm) {
  int64_t iDay = FloorDiv(tLocal, 86400);
  int64_t sod = tLocal - iDay * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(iDay, &year, &month, &day);
  memset(ptm, 0, sizeof(*ptm));
  ptm->tm_year = (int)(year - 1900);
  ptm->tm_mon = (int)month - 1;
  ptm->tm_mday = (int)day;
  ptm->tm_hour = (int)(sod / 3600);
  ptm->tm_min = (int)(sod / 60 % 60);
  ptm->tm_sec = (int)(sod % 60);
}

static BOOL SameClock(const struct tm* pA, const struct tm* pB) {
  return pA->tm_year == pB->tm_year && pA->tm_mon == pB->tm_mon && pA->tm_mday == pB->tm_mday &&
         pA->tm_hour == pB->tm_hour && pA->tm_min == pB->tm_min && pA->tm_sec == pB->tm_sec;
}

static BOOL LibcLocal(int64_t t, struct tm* ptm) {
  time_t tt = (time_t)t;
  if ((int64_t)tt != t) return FALSE;
  return localtime_r(&tt, ptm) != nullptr;
}

// Whether libc gives the day the offset lOffset at every check point.
static BOOL DayHasOffset(int64_t iDay, int32_t lOffset) {
  int64_t tFirst = iDay * 86400;
  for (int64_t s = 0; s <= 86400; s += DAY_CHECKSTEP) {
    int64_t t = tFirst + (s < 86400 ? s : 86399);
    struct tm tmLibc, tmCalc;
    if (!LibcLocal(t, &tmLibc) || tmLibc.tm_gmtoff != lOffset) return FALSE;
    BrokenDown(t + lOffset, &tmCalc);
    if (!SameClock(&tmCalc, &tmLibc)) return FALSE;
  }
  return TRUE;
}

static void CheckDay(int64_t iDay, DAYSLOT* pSlot) {
  uint64_t uTag = (uint64_t)(iDay + ((int64_t)1 << 37)) << 26;
  std::atomic<uint64_t>& shared = aDaysChecked[(uint64_t)iDay % CDAYSLOTS];
  uint64_t u = shared.load(std::memory_order_relaxed);
  pSlot->iDay = iDay;
  if (u != 0 && (u & ~(((uint64_t)1 << 26) - 1)) == uTag) {
    pSlot->fState = (int32_t)(u & 3);
    pSlot->lOffset = (int32_t)((int64_t)((u >> 2) & 0xFFFFFF) - ((int64_t)1 << 23));
    return;
  }
  struct tm tmFirst;
  pSlot->fState = DAY_DIRECT;
  pSlot->lOffset = 0;
  if (LibcLocal(iDay * 86400, &tmFirst) && tmFirst.tm_gmtoff > -((int64_t)1 << 23) &&
      tmFirst.tm_gmtoff < ((int64_t)1 << 23) && DayHasOffset(iDay, (int32_t)tmFirst.tm_gmtoff)) {
    pSlot->lOffset = (int32_t)tmFirst.tm_gmtoff;
    pSlot->fState = DAY_OFFSET;
  }
  shared.store(
      uTag | ((uint64_t)(pSlot->lOffset + ((int64_t)1 << 23)) << 2) | (uint64_t)pSlot->fState,
      std::memory_order_relaxed);
}

static BOOL LocalTime(DAYCACHE* pDays, int64_t t, struct tm* ptm) {
  const int64_t tLimit = (int64_t)1 << 40;  // far beyond any real file time
  if (!pDays || t <= -tLimit || t >= tLimit) return LibcLocal(t, ptm);
  int64_t iDay = FloorDiv(t, 86400);
  DAYSLOT* pSlot = &pDays->aSlots[(uint64_t)iDay % CDAYSLOTS];
  if (pSlot->fState == DAY_EMPTY || pSlot->iDay != iDay) CheckDay(iDay, pSlot);
  if (pSlot->fState == DAY_DIRECT) return LibcLocal(t, ptm);
  BrokenDown(t + pSlot->lOffset, ptm);
  return TRUE;
}

// The stamp of a time: its local date and time, or that of the epoch when the time
// cannot be converted or does not fit the record's fields.
void StampTime(DAYCACHE* pDays, int64_t t, CDATE* pDate, CTIME* pTime) {
  struct tm tm;
  BOOL fOk = LocalTime(pDays, t, &tm);
  if (fOk && (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 65535)) fOk = FALSE;
  if (!fOk && !LibcLocal(0, &tm)) BrokenDown(0, &tm);
  pDate->day = (UCHAR)tm.tm_mday;
  pDate->month = (UCHAR)(tm.tm_mon + 1);
  pDate->year = (USHORT)(tm.tm_year + 1900);
  pTime->hours = (UCHAR)tm.tm_hour;
  pTime->minutes = (UCHAR)tm.tm_min;
  pTime->seconds = (UCHAR)tm.tm_sec;
  pTime->ucReserved = 0;
}
