// CryptoError: the failure of every operation of the crypto subsystem, and its user message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace crypto {

enum class CryptoErrorKind { WeakParams, Random, Decrypt, Malformed, UnsupportedVersion, TooLarge };

struct CryptoError {
  CryptoErrorKind kind;
  std::uint8_t version = 0;  // the unknown version byte, for UnsupportedVersion
  friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

template <typename T>
using CryptoResult = std::expected<T, CryptoError>;

inline std::unexpected<CryptoError> crypto_fail(CryptoErrorKind kind, std::uint8_t version = 0) {
  return std::unexpected(CryptoError{kind, version});
}

// The error's own text ("malformed encrypted data", "unsupported format version 2", ...).
std::string crypto_error_text(const CryptoError& error);

// The one user message for an error: the weak-parameters sentence, or
// "Security check failed: " followed by the error's text.
std::string crypto_error_message(const CryptoError& error);

}  // namespace crypto
