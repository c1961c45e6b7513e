// Program text (bytes) made safe to show on a screen or a terminal: the one rule of
// the window layer and of korvel-find's output. No Qt here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#define TEXT_MULTILINE 0x1  // \n and the line and paragraph separators stay
#define TEXT_TABLE 0x2      // a tab-separated field: \\, \t and \n as two characters
#define TEXT_UPPERHEX 0x4   // \xAB instead of \xab

// Whether the code point would hide, break or reorder what a name holds: C0 and C1
// controls, DEL, bidirectional marks, overrides and isolates, and (unless multi-line)
// line breaks.
bool TextHidesCodePoint(uint32_t cp, bool fMultiLine);

// Length of the valid UTF-8 sequence at p (0 when it is not one, or is cut by n), its
// code point in *pcp: the one UTF-8 check of the program.
size_t TextUtf8Seq(const unsigned char* p, size_t n, uint32_t* pcp);

// Appends the shown form of the bytes: valid UTF-8 as it is, every byte of an invalid
// sequence or of a hidden code point as \xNN.
void TextAppendShown(std::string& out, std::string_view bytes, unsigned flText);
