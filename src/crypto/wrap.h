// Wrapping of the vault master key (under a password or a Recovery Key) and the Recovery Key's
// text form. Pure, reentrant functions; every key they make is wiped when it is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/error.h"
#include "crypto/kdf.h"
#include "crypto/secure_buffer.h"

namespace crypto {

inline constexpr std::size_t kWrappedKeySize = 73;
inline constexpr std::uint8_t kWrapVersion = 0x01;

// label | u16 len | account id | u16 len | vault id | u32 key version (little-endian);
// Malformed when an identifier is longer than 65535 bytes.
CryptoResult<std::vector<std::uint8_t>> wrap_aad(std::string_view account_id, std::string_view vault_id,
                                                 std::uint32_t key_version);

// 0x01 | nonce(24) | XChaCha20-Poly1305(vault key) | tag(16): 73 bytes; fails only with Random.
CryptoResult<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> kek,
                                             std::span<const std::uint8_t> vault_key,
                                             std::span<const std::uint8_t> aad);

// The 32-byte vault key of a 73-byte wrap: Malformed, UnsupportedVersion or Decrypt otherwise.
CryptoResult<SecureBuffer> unwrap_key(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped,
                                      std::span<const std::uint8_t> aad);

struct PasswordProtection {
  KdfParams params;
  SecureBuffer auth_key;  // unpadded base64url, 43 characters
  std::string pw_wrap;    // unpadded base64url, 98 characters
};

// Rules, fresh parameters, both sub-keys and the password wrap; a refusal sentence or a
// crypto user message on failure.
base::Result<PasswordProtection> new_password_protection(std::string_view email, std::string_view password,
                                                         std::string_view account_id, std::string_view vault_id,
                                                         std::uint32_t key_version,
                                                         std::span<const std::uint8_t> vault_key);

struct RecoveryKeyMaterial {
  std::string rk_wrap;        // unpadded base64url, 98 characters
  SecureBuffer rk_proof;      // unpadded base64url, 43 characters
  SecureBuffer recovery_key;  // the text shown once to the user, 34 characters
};

// A fresh Recovery Key with its wrap of the vault key and its proof; a crypto user message on failure.
base::Result<RecoveryKeyMaterial> make_recovery_key(std::string_view account_id, std::string_view vault_id,
                                                    std::uint32_t key_version,
                                                    std::span<const std::uint8_t> vault_key);

// Key-encryption key and proof (raw 32 bytes) taken from a 16-byte Recovery Key secret.
SecureBuffer recovery_key_kek(std::span<const std::uint8_t> secret);
SecureBuffer recovery_key_proof(std::span<const std::uint8_t> secret);

// The two check bytes of a 16-byte secret.
std::array<std::uint8_t, 2> recovery_key_check(std::span<const std::uint8_t> secret);

// XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXX: base32 of secret and check bytes.
SecureBuffer recovery_key_text(std::span<const std::uint8_t> secret);

// The 16-byte secret of a typed Recovery Key (white space and hyphens dropped, letters of
// either case), or the refusal sentence.
base::Result<SecureBuffer> parse_recovery_key(std::string_view typed);

// n bytes from the system random source in a zeroing buffer (vault keys, secrets).
CryptoResult<SecureBuffer> random_secret(std::size_t n);

}  // namespace crypto
