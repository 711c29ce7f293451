/*
 * Encrypts and decrypts caller-owned buffers with libsodium, storing the tag right behind the
 * ciphertext. Both directions initialise the library, check sizes before any pointer reaches it,
 * and turn its zero return code into true.
 */
#include "crypto/aead.h"

#include <sodium.h>

#include "crypto/kdf.h"

namespace crypto::aead {

bool encrypt(std::uint8_t* out, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
             const std::uint8_t* nonce, std::span<const std::uint8_t> key) {
  ensure_sodium();
  if (key.size() != kKeySize) return false;
  return crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, plaintext.data(), plaintext.size(), aad.data(),
                                                    aad.size(), nullptr, nonce, key.data()) == 0;
}

bool decrypt(std::uint8_t* out, std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> aad,
             const std::uint8_t* nonce, std::span<const std::uint8_t> key) {
  ensure_sodium();
  // Exactly 16 bytes is a bare tag, a valid encryption of empty plaintext; anything shorter has no
  // room for one.
  if (ciphertext.size() < kTagSize || key.size() != kKeySize) return false;
  // libsodium checks the tag in constant time before it writes any plaintext.
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, ciphertext.data(), ciphertext.size(),
                                                    aad.data(), aad.size(), nonce, key.data()) == 0;
}

}  // namespace crypto::aead
