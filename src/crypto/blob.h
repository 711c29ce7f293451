// Sealed note blobs ("TVS1"), blob identifiers and content hashes. Pure, reentrant functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.h"
#include "crypto/secure_buffer.h"

namespace crypto {

inline constexpr std::uint8_t kBlobKindNote = 0x01;
inline constexpr std::size_t kBlobHeaderSize = 30;
inline constexpr std::size_t kBlobOverhead = 46;
inline constexpr std::size_t kMaxBlobPayload = 33554432;  // 32 MiB

// The two keys a sync run derives from the vault master key (wiped when dropped).
struct NoteKeys {
  SecureBuffer content_key;
  SecureBuffer id_key;
};
NoteKeys derive_note_keys(std::span<const std::uint8_t> vault_key);

// "TVS1" | 0x01 | kind | u16 len | blob id | u64 base revision (little-endian).
CryptoResult<std::vector<std::uint8_t>> sealed_blob_aad(std::uint8_t kind, std::string_view blob_id,
                                                        std::uint64_t base_rev);

// magic | version | kind | nonce(24) | ciphertext | tag(16); TooLarge, Random or Malformed on failure.
CryptoResult<std::vector<std::uint8_t>> seal_note_blob(std::span<const std::uint8_t> content_key,
                                                       std::string_view blob_id, std::uint64_t base_rev,
                                                       std::uint8_t kind, std::span<const std::uint8_t> payload);

struct OpenedBlob {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> payload;
};

// Opens a blob downloaded as revision reported_rev (sealed with base reported_rev - 1).
CryptoResult<OpenedBlob> open_note_blob(std::span<const std::uint8_t> content_key, std::string_view blob_id,
                                        std::uint64_t reported_rev, std::span<const std::uint8_t> blob);

// First 16 bytes of HMAC-SHA256(id key, prefix | note id), unpadded base64url: 22 characters.
std::string blob_id_for_note(std::span<const std::uint8_t> id_key, std::string_view note_id);

// SHA-256 of the text's bytes, 64 lower-case hexadecimal characters.
std::string content_hash(std::string_view text);

}  // namespace crypto
