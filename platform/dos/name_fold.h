// The program's one fold of names: A-Z as a-z, every other byte as it is (unsigned).
// Sorting, matching and the sort's prefix key all use it.
#pragma once
#include <cstdint>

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
