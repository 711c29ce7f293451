// The secret text of a credential entry: compact JSON {"device_token":…,"vmk":…} with the vault
// master key as unpadded base64url. Read and written here by hand so no JSON library ever holds
// the secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "crypto/secure_buffer.h"

namespace crypto {

// The decoded secrets of an entry.
struct Secrets {
  SecureBuffer device_token;  // text
  SecureBuffer vmk;           // 32 bytes
};

// Compact JSON text, keys in the order device_token, vmk.
SecureBuffer secrets_to_json(std::string_view device_token, std::span<const std::uint8_t> vmk);

// Both keys as texts (unknown keys ignored) and a vmk that decodes to exactly 32 bytes;
// nullopt for anything else.
std::optional<Secrets> secrets_from_json(std::string_view text);

// The secrets kept for an account in the credential store: nothing when the entry cannot be
// opened or read, is missing or is damaged (no failure is reported). Every copy is wiped.
std::optional<Secrets> load_stored_secrets(std::string_view account_id);

// Writes the account's entry; the failure text when it could not be written.
base::Status store_secrets(std::string_view account_id, std::string_view device_token,
                           std::span<const std::uint8_t> vmk);

// Deletes the account's entry (no entry is success); the failure text when the store could not
// be reached. Sign-out reports it when the entry held the secrets of the session.
base::Status delete_stored_secrets(std::string_view account_id);

}  // namespace crypto
