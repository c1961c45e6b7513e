// Shown form of program text; see text.h.
#include "platform/dos/text.h"

// Copies bytes to a string, escaping what would not display plainly. TextAppendShown passes
// printable ASCII, has TextUtf8Seq decode most other bytes and asks TextHidesCodePoint whether the
// result may stay; bytes that stay are gathered into a run, copied when an escape or the end
// comes.
bool TextHidesCodePoint(uint32_t cp, bool fMultiLine) {
  if (cp == '\n' || cp == 0x2028 || cp == 0x2029) return !fMultiLine;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return true;
  if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
  return false;
}

size_t TextUtf8Seq(const unsigned char* p, size_t n, uint32_t* pcp) {
  unsigned c = p[0];
  size_t len;
  uint32_t cp, min;
  if (c < 0x80) {
    *pcp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // A value below min was written in more bytes than it needs: C0 80 decodes to 0, under 0x80, and
  // is refused, as are surrogates and values past 0x10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *pcp = cp;
  return len;
}

void TextAppendShown(std::string& out, std::string_view bytes, unsigned flText) {
  const char* digits = (flText & TEXT_UPPERHEX) ? "0123456789ABCDEF" : "0123456789abcdef";
  bool fTable = (flText & TEXT_TABLE) != 0;
  bool fMultiLine = (flText & TEXT_MULTILINE) != 0;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0, run = 0;  // bytes[run, i) are shown as they are
  while (i < n) {
    unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F && !(fTable && c == '\\')) {
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = 0;
    if (!(fTable && (c == '\\' || c == '\t' || c == '\n'))) {
      len = TextUtf8Seq(p + i, n - i, &cp);
      if (len && !TextHidesCodePoint(cp, fMultiLine)) {
        i += len;
        continue;
      }
    }
    out.append(bytes.data() + run, i - run);
    if (fTable && (c == '\\' || c == '\t' || c == '\n')) {
      out.push_back('\\');
      out.push_back(c == '\\' ? '\\' : c == '\t' ? 't' : 'n');
      ++i;
    } else {
      // An invalid sequence has len 0, so one byte is escaped and decoding resumes at the next; a
      // hidden U+200E has len 3 and becomes \xe2\x80\x8e with lowercase digits.
      for (size_t k = 0, bad = len ? len : 1; k < bad; ++k, ++i) {
        char esc[4] = {'\\', 'x', digits[p[i] >> 4], digits[p[i] & 15]};
        out.append(esc, 4);
      }
    }
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}
