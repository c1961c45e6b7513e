// The count line above a result list: the results dialog shows it, korvel-find
// prints it first in its listing for people. Beside the engine, below both.
#pragma once
#include <cstddef>
#include <cstdio>

#define COUNT_DUPLICATES "There are [ %d ] Possible duplicates "
#define COUNT_MATCHING "There are [ %d ]  Matching Files "
#define CCH_COUNT 64  // holds either line with any count

inline void FormatCountLine(char* pszBuf, size_t cbBuf, bool fDuplicates, long cFiles) {
  snprintf(pszBuf, cbBuf, fDuplicates ? COUNT_DUPLICATES : COUNT_MATCHING, (int)cFiles);
}
