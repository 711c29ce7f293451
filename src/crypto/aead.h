// XChaCha20-Poly1305 (IETF) over spans, shared by key wrapping and blob sealing. Internal.
#pragma once

#include <cstdint>
#include <span>

namespace crypto::aead {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;

// Writes plaintext.size() + 16 bytes to out; false for a key that is not 32 bytes.
bool encrypt(std::uint8_t* out, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
             const std::uint8_t* nonce, std::span<const std::uint8_t> key);

// Writes ciphertext.size() - 16 bytes to out; false when the tag does not verify (out untouched).
bool decrypt(std::uint8_t* out, std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> aad,
             const std::uint8_t* nonce, std::span<const std::uint8_t> key);

}  // namespace crypto::aead
