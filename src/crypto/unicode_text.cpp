#include "crypto/unicode_text.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>
#include <cstring>

namespace crypto::unicode {
namespace {

UChar* units(SecureBuffer& b) { return reinterpret_cast<UChar*>(b.data()); }

// UTF-8 to UTF-16; invalid bytes become U+FFFD, or fail when strict. The result holds len units.
std::optional<SecureBuffer> to_utf16(std::string_view utf8, int32_t& len, bool strict = false) {
  if (utf8.size() > INT32_MAX / 2 - 1) return std::nullopt;
  SecureBuffer out((utf8.size() + 1) * sizeof(UChar));
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units(out), static_cast<int32_t>(utf8.size() + 1), &len, utf8.data(),
                       static_cast<int32_t>(utf8.size()), strict ? U_SENTINEL : 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<SecureBuffer> to_utf8(const UChar* src, int32_t len) {
  // Each UTF-16 unit becomes at most 3 UTF-8 bytes.
  SecureBuffer out(static_cast<std::size_t>(len) * 3 + 1);
  int32_t out_len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()), &out_len,
                     src, len, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

SecureBuffer code_points(std::string_view utf8) {
  int32_t len = 0;
  auto u16 = to_utf16(utf8, len);
  SecureBuffer out;
  if (!u16) return out;
  out.reserve(static_cast<std::size_t>(len) * 4);
  const UChar* s = units(*u16);
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(s, i, len, c);
    std::uint32_t v = static_cast<std::uint32_t>(c);
    out.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&v), 4));
    v = 0;
  }
  return out;
}

std::optional<SecureBuffer> lower_case(std::string_view utf8) {
  int32_t len = 0;
  auto u16 = to_utf16(utf8, len);
  if (!u16) return std::nullopt;
  // Full lower-casing at most doubles a unit (U+0130); retry once with the size ICU asks for.
  int32_t capacity = len * 2 + 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SecureBuffer lower(static_cast<std::size_t>(capacity) * sizeof(UChar));
    UErrorCode status = U_ZERO_ERROR;
    int32_t out_len = u_strToLower(units(lower), capacity, units(*u16), len, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = out_len + 1;
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    return to_utf8(units(lower), out_len);
  }
  return std::nullopt;
}

std::optional<SecureBuffer> nfkc(std::string_view utf8) {
  int32_t len = 0;
  // Invalid UTF-8 is refused: substituting it would give unrelated passwords the same key.
  auto u16 = to_utf16(utf8, len, true);
  if (!u16) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  if (len == 0) return SecureBuffer();
  // NFKC expands one unit to at most 18 (U+FDFA); with room for that ICU never grows the buffer
  // itself, so no copy lands in memory it owns.
  if (len > (INT32_MAX - 256) / 18) return std::nullopt;
  int32_t capacity = len * 18 + 256;
  SecureBuffer normal(static_cast<std::size_t>(capacity) * sizeof(UChar));
  int32_t out_len = unorm2_normalize(norm, units(*u16), len, units(normal), capacity, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return to_utf8(units(normal), out_len);
}

}  // namespace crypto::unicode
