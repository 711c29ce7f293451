// Password rules, key-derivation parameters, the password key (Argon2id) and sub-keys
// (HKDF-SHA256). Pure functions; reentrant, no locks. A default derivation takes 128 MiB
// and noticeable time: never call it on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "crypto/error.h"
#include "crypto/secure_buffer.h"

namespace crypto {

struct KdfParams {
  std::uint32_t version = 1;
  std::string alg = "argon2id";
  std::array<std::uint8_t, 16> salt{};
  std::uint32_t m_kib = 131072;
  std::uint32_t t = 3;
  std::uint32_t p = 1;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// Derivation labels, fixed forever (every device of an account and the service depend on them).
inline constexpr std::string_view kLabelPasswordKek = "tv-pw-kek-v1";    // 12 bytes
inline constexpr std::string_view kLabelAuth = "tv-auth-v1";             // 10 bytes
inline constexpr std::string_view kLabelWrapAad = "tv-wrap-v1";          // 10 bytes
inline constexpr std::string_view kLabelRecoveryKek = "tv-rk-wrap-v1";   // 13 bytes
inline constexpr std::string_view kLabelRecoveryProof = "tv-rk-proof-v1";  // 14 bytes
inline constexpr std::string_view kLabelRecoveryCheck = "tv-rk-check-v1";  // 14 bytes
inline constexpr std::string_view kLabelContentKey = "tv-content-v1";    // 13 bytes
inline constexpr std::string_view kLabelIdKey = "tv-id-v1";              // 8 bytes
inline constexpr std::string_view kBlobIdPrefix{"note\0", 5};           // 5 bytes

// The twelve well-known passwords refused after lower-casing.
inline constexpr std::array<std::string_view, 12> kWeakPasswords = {
    "password123", "1234567890", "qwertyuiop", "qwerty1234", "1q2w3e4r5t", "iloveyou123",
    "letmein123", "welcome123", "monkey1234", "dragon1234", "football12", "abc1234567"};

// Nothing, or the refusal sentence for a new password. The e-mail is already normalised.
base::Status check_password_strength(std::string_view email, std::string_view password);

// A fresh parameter set with a random salt; fails only with Random.
CryptoResult<KdfParams> default_kdf_params();

// Whether the parameters are within the accepted bounds.
bool kdf_params_acceptable(const KdfParams& params);

// The six-key JSON object (version, alg, salt, m_kib, t, p).
base::ordered_json kdf_params_to_json(const KdfParams& params);
// Reads the JSON object; the failure text describes what is wrong ("salt must be 16 bytes", ...).
base::Result<KdfParams> kdf_params_from_json(const base::json& value);

// Argon2id (version 0x13) over the NFKC form of the password: 32 bytes, or WeakParams (also for
// a password that is not valid UTF-8).
CryptoResult<SecureBuffer> derive_password_key(std::string_view password, const KdfParams& params);

// The authentication key of a password under an account's parameters (the prelogin reply's):
// the password key's authentication sub-key as unpadded base64url, 43 characters.
CryptoResult<SecureBuffer> auth_key_for_password(std::string_view password, const KdfParams& params);

// HKDF-SHA256 without salt, info = label, 32 bytes.
SecureBuffer derive_subkey(std::span<const std::uint8_t> key, std::string_view label);

// RFC 5869 HKDF-SHA256 with any salt (empty = absent) and output length (at most 255 * 32).
SecureBuffer hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                         std::span<const std::uint8_t> info, std::size_t length);

// HMAC-SHA256 (RFC 2104).
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message);

// BLAKE2b-256 of `bytes` as 64 lower-case hex digits: whether two texts are the same without
// either crossing to the other side.
std::string content_digest(std::string_view bytes);

// Byte view of ASCII text.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// libsodium's one-time set-up; every entry point calls it.
void ensure_sodium();

}  // namespace crypto
