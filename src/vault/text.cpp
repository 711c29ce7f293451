/*
 * Checks, repairs, lower-cases and trims UTF-8 text with hand-written byte scans, leaving only
 * non-ASCII case mapping to ICU. Validation, lossy conversion and trimming ask sequence_length
 * about a non-ASCII sequence before they step over it. next_code_point checks nothing itself, so
 * it may be called only where sequence_length has accepted the position.
 */
#include "vault/text.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vault {
namespace {

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed; `bad` then
// holds how many bytes make up the maximal ill-formed subpart (at least one).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  // The lead byte narrows the range of the second byte, which shuts out overlong forms, surrogates
  // and values above U+10FFFF. ED A0 80 would be U+D800, so after ED the second byte may go no
  // higher than 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else return 0;
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    // The bytes before k have passed, so they are replaced as one: E2 82 41 stops at k = 2 with
    // bad = 2, and the 41 is then read again as a letter.
    bad = k;
    if (i + k >= s.size() || b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// Decodes the code point at `i` of valid UTF-8 and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  char32_t c = b(i);
  if (c < 0x80) { i += 1; return c; }
  // C3 A9 gives (03 << 6) | 29 = E9. The whole sequence must lie inside `s`, since no bounds are
  // checked here.
  if (c < 0xE0) { char32_t r = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F); i += 2; return r; }
  if (c < 0xF0) {
    char32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return r;
  }
  char32_t r = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return r;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, most of a note, eight bytes at a time.
    std::uint64_t w;
    while (i + 8 <= bytes.size() && (std::memcpy(&w, bytes.data() + i, 8), (w & 0x8080808080808080ull) == 0)) i += 8;
    if (i == bytes.size()) break;
    // Fewer than eight bytes are left, or one of the next eight is not ASCII, so step one byte and
    // try the wide test again.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) { ++i; continue; }
    std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language. The byte length may
  // change: U+0130 takes two bytes and becomes i plus U+0307, three bytes.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The result is a view into `text` and must not outlive those bytes. Ill-formed bytes count as
// text and stop the trimming from either side.
std::string_view trim_white_space(std::string_view text) {
  // Leading: walk code points forward.
  std::size_t start = 0, bad = 0;
  while (start < text.size()) {
    std::size_t i = start;
    if (sequence_length(text, i, bad) == 0) break;
    char32_t c = next_code_point(text, i);
    if (!is_white_space(c)) break;
    start = i;
  }
  // Trailing: find the start of each last code point by skipping continuation bytes.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t s = end - 1;
    while (s > start && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    std::size_t i = s;
    // The sequence must fill the span up to `end` exactly: E3 80 80 has span 3 and length 3, while
    // one more continuation byte makes the span 4 and stops the loop.
    if (sequence_length(text, i, bad) != end - s) break;
    char32_t c = next_code_point(text, i);
    if (!is_white_space(c)) break;
    end = s;
  }
  return text.substr(start, end - start);
}

std::string slashes_forward(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool has_markdown_extension(std::string_view name) {
  bool ascii = true;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) {
    if (name.size() < 3) return false;
    std::string_view tail = name.substr(name.size() - 3);
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
  }
  // A file name need not be valid UTF-8, so it is repaired before ICU sees it: the bytes of caf,
  // E9 and .MD become caf, U+FFFD and .md, which still match.
  std::string lowered = lower_case(to_text_lossy(name));
  return lowered.ends_with(".md");
}

}  // namespace vault
