/*
 * Searches, splits, counts and cuts UTF-8 text. FoldedText chooses its path once, at construction:
 * ASCII text is compared in place and other text through a lower-cased copy, so find expects a
 * word that is already lowered. split_whitespace steps with next_code_point, which consumes at
 * least one byte even on invalid input, so the loop ends. char_count and truncate_chars instead
 * count the bytes that are not continuation bytes, which equals the number of characters when the
 * text is valid.
 */
#include "mcp/text.h"

#include <cstdint>
#include <cstring>

#include "vault/text.h"

namespace mcp {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && (b(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // A second byte of 0x90 or more after 0xF4 would pass U+10FFFF; the line above refuses
    // overlong forms.
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Decodes the (valid) code point at s[i] and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = sequence_length(s, i);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte; each further byte adds six. E2 80 A6 goes 0x2, 0x80,
  // 0x2026.
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_space_cp(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // Tests the top bit of eight bytes at once, which works in either byte order; memcpy allows
    // any alignment.
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

FoldedText::FoldedText(std::string_view text) : text_(text), ascii_(is_ascii(text)) {
  if (!ascii_) lowered_ = vault::lower_case(text);
}

std::size_t FoldedText::find(std::string_view w) const {
  if (!ascii_) return lowered_.find(w);
  if (w.empty()) return 0;
  if (w.size() > text_.size()) return std::string_view::npos;
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  const unsigned char lo = static_cast<unsigned char>(w[0]);
  const unsigned char up = lo >= 'a' && lo <= 'z' ? lo - ('a' - 'A') : lo;
  const char* base = text_.data();
  // Cannot wrap around, since a longer word has already returned npos.
  const std::size_t last = text_.size() - w.size();  // the last offset a match can start at
  // Candidates for the first letter in either case, each found by memchr.
  const auto next = [&](unsigned char c, std::size_t from) -> std::size_t {
    if (from > last) return std::string_view::npos;
    const void* p = std::memchr(base + from, c, last + 1 - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - base) : std::string_view::npos;
  };
  // When the first character has no other case, up equals lo and the second search stays switched
  // off.
  std::size_t at_lo = next(lo, 0), at_up = up == lo ? std::string_view::npos : next(up, 0);
  while (at_lo != std::string_view::npos || at_up != std::string_view::npos) {
    // npos is the largest value, so min picks the remaining candidate once one case runs out.
    // Taking the earlier one first makes the first match win: for "to" in "Note to", offset 2
    // fails on the next letter and offset 5 is returned.
    const std::size_t at = std::min(at_lo, at_up);
    std::size_t k = 1;
    while (k < w.size() && fold(static_cast<unsigned char>(base[at + k])) == static_cast<unsigned char>(w[k])) ++k;
    if (k == w.size()) return at;
    if (at == at_lo) at_lo = next(lo, at + 1);
    else at_up = next(up, at + 1);
  }
  return std::string_view::npos;
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  // start is npos between words. The words are views into s, so s must outlive them.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = is_space_cp(next_code_point(s, i));
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts only when character n + 1 begins, so a text of exactly n characters comes back
      // unchanged and no character is split.
      if (chars == n) return std::string(s.substr(0, i)) + "…";
      ++chars;
    }
  }
  return std::string(s);
}

}  // namespace mcp
