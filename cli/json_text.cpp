#include "cli/json_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The code point of the UTF-8 sequence at s[i] and its length, or 0 when it is not
// one (overlong forms, surrogates and code points above U+10FFFF are not UTF-8).
size_t DecodeOne(std::string_view s, size_t i, uint32_t* pcp) {
  auto b = [&](size_t k) { return (unsigned char)s[i + k]; };
  unsigned char c = b(0);
  size_t n = c < 0x80             ? 1
             : (c & 0xE0) == 0xC0 ? 2
             : (c & 0xF0) == 0xE0 ? 3
             : (c & 0xF8) == 0xF0 ? 4
                                  : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *pcp = cp;
  return n;
}

bool IsUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0, n; i < s.size(); i += n)
    if ((n = DecodeOne(s, i, &cp)) == 0) return false;
  return true;
}

// Written as \uXXXX: what could move a terminal's cursor or reorder the line.
bool Escaped(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x61C || cp == 0x200E || cp == 0x200F ||
         cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

void AppendJsonText(std::string& out, std::string_view bytes) {
  char buf[8];
  if (!IsUtf8(bytes)) {
    out += '[';
    for (size_t i = 0; i < bytes.size(); i++) {
      snprintf(buf, sizeof buf, i ? ",%u" : "%u", (unsigned)(unsigned char)bytes[i]);
      out += buf;
    }
    out += ']';
    return;
  }
  out += '"';
  uint32_t cp = 0;
  for (size_t i = 0, n; i < bytes.size(); i += n) {
    n = DecodeOne(bytes, i, &cp);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += (char)cp;
    } else if (Escaped(cp)) {
      snprintf(buf, sizeof buf, "\\u%04x", (unsigned)cp);
      out += buf;
    } else {
      out.append(bytes.data() + i, n);
    }
  }
  out += '"';
}
