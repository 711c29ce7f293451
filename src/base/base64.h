// Standard base64 with padding (RFC 4648, section 4), strict: no line breaks, no spaces, no
// missing padding, no stray bits after the last byte. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

namespace base64_detail {
inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

inline std::string describe(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 15];
}
}  // namespace base64_detail

// Bytes decoded from `size` characters of base64, or nothing when `size` is not a whole
// number of groups: lets a caller judge a size limit before decoding.
inline std::size_t base64_decoded_size_bound(std::size_t size) { return size / 4 * 3; }

// The padded base64 text of `bytes`.
inline std::string base64_encode(std::string_view bytes) {
  using base64_detail::kAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The bytes of padded base64 `text`; the error names the offset and the fault.
inline Result<std::string> base64_decode(std::string_view text) {
  using base64_detail::describe;
  using base64_detail::value_of;
  if (text.size() % 4 != 0)
    return fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
  std::string out;
  out.reserve(base64_decoded_size_bound(text.size()));
  for (std::size_t g = 0; g < text.size(); g += 4) {
    bool last = g + 4 == text.size();
    int pad = 0;
    if (last) pad = text[g + 3] == '=' ? (text[g + 2] == '=' ? 2 : 1) : 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::size_t at = g + k;
      if (k >= 4 - static_cast<std::size_t>(pad)) continue;  // checked as padding above
      int d = value_of(text[at]);
      if (d < 0) {
        if (text[at] == '=') return fail("padding at offset " + std::to_string(at) + " before the end");
        return fail("invalid character " + describe(text[at]) + " at offset " + std::to_string(at));
      }
      v |= static_cast<std::uint32_t>(d) << (18 - 6 * k);
    }
    // The bits after the last whole byte must be zero, so one text stands for one byte string.
    if ((pad == 1 && (v & 0xff) != 0) || (pad == 2 && (v & 0xffff) != 0))
      return fail("stray bits at offset " + std::to_string(g + 3 - pad));
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace base
