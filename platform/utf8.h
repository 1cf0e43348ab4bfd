#pragma once

// Text cut by bytes without keeping part of a character.

#include <cstddef>
#include <string_view>

namespace platform::utf8 {

// How many of text's first bytes, at most max, end on a character
// boundary: a cut inside a UTF-8 character drops the character's first
// bytes too. Bytes that form no UTF-8 character are cut where max says.
constexpr std::size_t FitBytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t n = max;
  for (int back = 0; back < 3 && n > 0 && continuation(n); ++back) --n;
  const bool lead = n < max && (static_cast<unsigned char>(text[n]) & 0xC0) == 0xC0;
  return lead ? n : max;
}

}  // namespace platform::utf8
