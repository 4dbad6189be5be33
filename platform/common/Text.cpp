/*
 * Checks and builds UTF-8: one function decodes a string to find where it first stops being valid,
 * the other encodes a single code point. The encoder tests no range, so surrogates and values
 * above 0x10FFFF are the caller's to keep out.
 */
#include "platform/Text.h"

#include <cstdint>

namespace platform {

size_t Utf8ErrorAt(std::string_view text) {
  static constexpr uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // Indexed by sequence length, to catch overlong forms: C0 AF decodes to 0x2F, below the 0x80
  // that two bytes must reach.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<uint8_t>(text[at]);
    const size_t n = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 0;
    // Also stops a sequence cut off by the end of the text before the loop reads past it.
    if (n == 0 || text.size() - at < n) return at;
    uint32_t c = b & kLeadBits[n];
    for (size_t i = 1; i < n; ++i) {
      const auto next = static_cast<uint8_t>(text[at + i]);
      if ((next & 0xC0) != 0x80) return at;
      c = c << 6 | (next & 0x3F);
    }
    if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return at;
    at += n;
  }
  return std::string_view::npos;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // 0xE9 becomes C3 A9: its top bits 3, then its low six bits 0x29.
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace platform
