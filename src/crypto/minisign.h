// minisign signatures (Ed25519 through libsodium): the public-key file, and a signature
// file checked against it, in both the prehashed "ED" form and the legacy "Ed" form. A
// signature counts only with its key id, its signature and its global signature (over the
// signature and the trusted comment) all correct. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace crypto::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file ("untrusted comment: …" line, then the key line), or its
// key line alone.
std::optional<PublicKey> parse_public_key_file(std::string_view text);

// Standard base64 text holding a whole public-key file (how a build carries its key).
std::optional<PublicKey> parse_public_key_base64(std::string_view base64_text);

// Standard base64 (with padding) to bytes; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

// Checks a signature file's text over `message`; the value is its trusted comment (the text
// after "trusted comment: "). The error says which part failed (for logs and tests).
base::Result<std::string> verify(const PublicKey& key, std::string_view signature_file,
                                 std::span<const std::uint8_t> message);

}  // namespace crypto::minisign
