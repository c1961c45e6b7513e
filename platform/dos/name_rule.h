// The program's one rule of names: A-Z fold to a-z, every other byte stays as it is
// (compared unsigned). The order, the sameness, the sort's 8-byte key and the match of
// a file specification all follow from it; another rule is written here only. In the
// services, because the directory searches match with it and the services include
// nothing above them; the engine builds its order and groups on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct NAMEFOLD {
  unsigned char auc[256];
  constexpr NAMEFOLD() : auc() {
    for (int i = 0; i < 256; i++) auc[i] = (unsigned char)(i >= 'A' && i <= 'Z' ? i + 32 : i);
  }
};
inline constexpr NAMEFOLD nameFold;

inline unsigned char FoldNameByte(unsigned char c) {
  return nameFold.auc[c];
}

// Negative, zero or positive as name a sorts before, with or after name b: the folded
// bytes, the first difference decides, a terminator counts as 0 (a prefix sorts
// first). A null name is the empty one.
inline int CompareNames(const char* pszA, const char* pszB) {
  const unsigned char* pa = (const unsigned char*)(pszA ? pszA : "");
  const unsigned char* pb = (const unsigned char*)(pszB ? pszB : "");
  for (;; pa++, pb++) {
    int d = (int)nameFold.auc[*pa] - (int)nameFold.auc[*pb];
    if (d != 0 || *pa == 0) return d;
  }
}

// The sort key of a name: its first eight folded bytes as one number, the first in the
// top byte, zeros after its end. Keys order as the names' first eight bytes do; the
// low byte is 0 exactly when the name ends within the key.
inline uint64_t NameKey(const char* pszName) {
  const unsigned char* pb = (const unsigned char*)(pszName ? pszName : "");
  uint64_t ull = 0;
  int i = 0;
  for (; i < 8 && pb[i]; i++) ull = (ull << 8) | nameFold.auc[pb[i]];
  return i == 0 ? 0 : ull << (8 * (8 - i));
}

// CompareNames(a, b) == 0 for names whose keys are known: different keys mean different
// names, so most names are never read; equal keys of names that end within them mean
// the same name, longer ones are compared from their ninth byte on.
inline bool SameNameKeyed(const char* pszA, uint64_t ullKeyA, const char* pszB, uint64_t ullKeyB) {
  if (ullKeyA != ullKeyB) return false;
  if ((ullKeyA & 0xFF) == 0) return true;
  const unsigned char* pa = (const unsigned char*)pszA + 8;
  const unsigned char* pb = (const unsigned char*)pszB + 8;
  for (;; pa++, pb++) {
    if (nameFold.auc[*pa] != nameFold.auc[*pb]) return false;
    if (*pa == 0) return true;
  }
}

// Whether the first ns bytes of a name match the first np bytes of a pattern: '*' any
// run of bytes, '?' one byte, other bytes folded.
inline bool NameMatchesBytes(const unsigned char* p, size_t np, const unsigned char* s, size_t ns) {
  size_t pi = 0, si = 0, piStar = SIZE_MAX, siStar = 0;
  while (si < ns) {
    if (pi < np && p[pi] == '*') {
      piStar = pi++;
      siStar = si;
    } else if (pi < np && (p[pi] == '?' || nameFold.auc[p[pi]] == nameFold.auc[s[si]])) {
      pi++;
      si++;
    } else if (piStar != SIZE_MAX) {
      pi = piStar + 1;
      si = ++siStar;
    } else {
      return false;
    }
  }
  while (pi < np && p[pi] == '*') pi++;
  return pi == np;
}

// Whether a name matches a file specification; "README.*" also names "README", and
// "*.*" every name.
inline bool NameMatches(const char* pszPattern, const char* pszName) {
  if (!pszPattern || !pszName) return false;
  auto p = (const unsigned char*)pszPattern;
  auto s = (const unsigned char*)pszName;
  size_t np = strlen(pszPattern), ns = strlen(pszName);
  if (NameMatchesBytes(p, np, s, ns)) return true;
  if (np >= 2 && p[np - 2] == '.' && p[np - 1] == '*' && !memchr(s, '.', ns))
    return NameMatchesBytes(p, np - 2, s, ns);
  return false;
}

// A specification that every name matches, so that the walk need not match at all.
inline bool NameSpecMatchesAll(const char* pszPattern) {
  return strcmp(pszPattern, "*.*") == 0 || strcmp(pszPattern, "*") == 0;
}

// The second rule, chosen per run: names compared after Unicode normalization (NFC) and
// full case folding. A name that is pure ASCII or not valid UTF-8 keeps the first rule,
// which for ASCII is the same fold.
enum { NAMERULE_ASCII = 0, NAMERULE_UNICODE = 1 };

inline bool NameIsAscii(const char* pszName) {
  for (const unsigned char* p = (const unsigned char*)pszName; *p; p++)
    if (*p >= 0x80) return false;
  return true;
}

// The folded form of a name under the Unicode rule in *ppszFolded (to be freed with
// free), or null there when the name stays as it is: pure ASCII, not valid UTF-8, or
// folding to itself. FALSE when there is no memory for it.
bool FoldNameUnicode(const char* pszName, char** ppszFolded);

// CompareNames under a rule; the Unicode rule folds names on the way (no memory: the
// first rule).
int CompareNamesUnder(unsigned ulRule, const char* pszA, const char* pszB);
