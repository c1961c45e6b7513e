// The local date and time of a file's last write, through a cache of UTC offsets by
// day: libc's conversion takes a process-wide lock and searches the zone's
// transitions on every call.
#pragma once
#include <cstdint>

#include "platform/dos/types.h"

typedef struct _DAYCACHE DAYCACHE;

// A cache for one thread; null when there is no room (then every stamp asks libc).
// Forgets the days of the process when the zone (TZ) changed since the last one.
DAYCACHE* DayCacheCreate(void);
void DayCacheFree(DAYCACHE* pDays);
// The local date and time of a last-write time (the epoch's when it cannot be
// converted or does not fit the fields). pDays may be null.
void StampTime(DAYCACHE* pDays, int64_t t, CDATE* pDate, CTIME* pTime);
