/*
 * Converts between host strings and narrow or UTF-16 text one character at a time, with no
 * encoding: ToNarrow keeps only codes below 0x80 and the UTF-16 conversion keeps only codes below
 * 0x100, writing '?' for the rest.
 */
#include "host/max_strings.h"

std::string ToNarrow(const MCHAR* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    // In the narrow build a char of 0x80 or above is negative and converts to a huge value, so it
    // too becomes '?'.
    auto c = static_cast<unsigned long>(*text);
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string ToNarrow(const MSTR& text) { return ToNarrow(text.data()); }

MSTR ToHostString(const std::string& text) {
  std::basic_string<MCHAR> out;
  for (unsigned char c : text) out.push_back(static_cast<MCHAR>(c));
  return MSTR(out);
}

MSTR ToHostString(const std::u16string& text) {
  std::basic_string<MCHAR> out;
  for (char16_t c : text) out.push_back(static_cast<MCHAR>(c < 0x100 ? c : u'?'));
  return MSTR(out);
}
