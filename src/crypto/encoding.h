// Byte-string text forms: unpadded base64url (RFC 4648 section 5), unpadded base32
// (section 6 alphabet) and lower-case hexadecimal. Decoders are strict: padding, blanks,
// characters outside the alphabet, impossible lengths and non-zero unused trailing bits are
// refused (nullopt). The *_secret forms keep their result in a SecureBuffer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secure_buffer.h"

namespace crypto {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
SecureBuffer base64url_encode_secret(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
std::optional<SecureBuffer> base64url_decode_secret(std::string_view text);

std::string base32_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);
std::optional<SecureBuffer> base32_decode_secret(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace crypto
