#pragma once

// Text cut by bytes without keeping part of a character.

#include <cstddef>
#include <string_view>

namespace platform::utf8 {

constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Where the character that holds byte i begins: back over at most three
// continuation bytes.
constexpr std::size_t CharStartAt(std::string_view text, std::size_t i) {
  for (int back = 0; back < 3 && i > 0 && IsContinuation(static_cast<unsigned char>(text[i])); ++back) --i;
  return i;
}

// How many of text's first bytes, at most max, end on a character
// boundary: a cut inside a UTF-8 character drops the character's first
// bytes too. Bytes that form no UTF-8 character are cut where max says.
constexpr std::size_t FitBytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  const std::size_t n = CharStartAt(text, max);
  const bool lead = n < max && (static_cast<unsigned char>(text[n]) & 0xC0) == 0xC0;
  return lead ? n : max;
}

// The bytes of the character a lead byte begins (1 for ASCII and for a
// byte that begins none).
constexpr std::size_t CharBytes(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  return 1;
}

// Where the last character of text begins: a character's bytes go together,
// a byte that belongs to none goes alone.
constexpr std::size_t LastCharStart(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t n = CharStartAt(text, text.size() - 1);
  return n + CharBytes(static_cast<unsigned char>(text[n])) >= text.size() ? n : text.size() - 1;
}

// How many bytes the character at text's end still lacks.
constexpr std::size_t Missing(std::string_view text) {
  std::size_t start = LastCharStart(text);
  std::size_t need = text.empty() ? 0 : CharBytes(static_cast<unsigned char>(text[start]));
  return start + need > text.size() ? start + need - text.size() : 0;
}

}  // namespace platform::utf8
