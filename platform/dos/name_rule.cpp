// The Unicode rule of names, on the tables of utf8proc.
#include "platform/dos/name_rule.h"

#include <utf8proc.h>

#include <cstdlib>
#include <cstring>

bool FoldNameUnicode(const char* pszName, char** ppszFolded) {
  *ppszFolded = nullptr;
  if (!pszName || NameIsAscii(pszName)) return true;
  const utf8proc_option_t options = (utf8proc_option_t)(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                        UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
  // A name of up to 255 bytes fits here after any usual expansion: no allocation but
  // for the names that do change. utf8proc_map would allocate for every name.
  utf8proc_int32_t aCode[1024];
  utf8proc_ssize_t n =
      utf8proc_decompose((const utf8proc_uint8_t*)pszName, 0, aCode,
                         (utf8proc_ssize_t)(sizeof aCode / sizeof *aCode), options);
  if (n < 0) return true;  // not valid UTF-8: the first rule
  // The in-place encoding needs a byte more than the code points: one slot spare.
  if (n >= (utf8proc_ssize_t)(sizeof aCode / sizeof *aCode)) {
    utf8proc_uint8_t* pFolded = nullptr;
    n = utf8proc_map((const utf8proc_uint8_t*)pszName, 0, &pFolded, options);
    if (n == UTF8PROC_ERROR_NOMEM) return false;
    if (n < 0) return true;
    if (strcmp((const char*)pFolded, pszName) == 0)
      free(pFolded);
    else
      *ppszFolded = (char*)pFolded;
    return true;
  }
  n = utf8proc_reencode(aCode, n, options);  // UTF-8 bytes in place, NUL-ended
  if (n < 0) return true;
  const char* pchFolded = (const char*)aCode;
  if (strcmp(pchFolded, pszName) == 0) return true;
  char* psz = (char*)malloc((size_t)n + 1);
  if (!psz) return false;
  memcpy(psz, pchFolded, (size_t)n + 1);
  *ppszFolded = psz;
  return true;
}

int CompareNamesUnder(unsigned ulRule, const char* pszA, const char* pszB) {
  if (ulRule != NAMERULE_UNICODE) return CompareNames(pszA, pszB);
  char* pszFoldA = nullptr;
  char* pszFoldB = nullptr;
  FoldNameUnicode(pszA, &pszFoldA);
  FoldNameUnicode(pszB, &pszFoldB);
  int d = CompareNames(pszFoldA ? pszFoldA : pszA, pszFoldB ? pszFoldB : pszB);
  free(pszFoldA);
  free(pszFoldB);
  return d;
}
