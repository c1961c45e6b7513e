// The Unicode rule of names, on the tables of utf8proc.
#include "platform/dos/name_rule.h"

#include <utf8proc.h>

#include <cstdlib>

bool FoldNameUnicode(const char* pszName, char** ppszFolded) {
  *ppszFolded = nullptr;
  if (!pszName || NameIsAscii(pszName)) return true;
  utf8proc_uint8_t* pFolded = nullptr;
  utf8proc_ssize_t n = utf8proc_map((const utf8proc_uint8_t*)pszName, 0, &pFolded,
                                    (utf8proc_option_t)(UTF8PROC_NULLTERM | UTF8PROC_STABLE |
                                                        UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n == UTF8PROC_ERROR_NOMEM) return false;
  if (n < 0) return true;  // not valid UTF-8: the first rule
  if (strcmp((const char*)pFolded, pszName) == 0) {
    free(pFolded);
    return true;
  }
  *ppszFolded = (char*)pFolded;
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
