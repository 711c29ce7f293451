/*
 * Packs a note payload into one self-describing buffer and unpacks it again, tying the ciphertext
 * to its kind, blob id and base revision. Those three go into the associated data, which sealing
 * and opening both build through sealed_blob_aad; a difference in any of them makes the tag fail.
 * The id and revision are not stored in the blob, so the opener must supply them. The keys come
 * from derive_note_keys, one for payloads and one for naming blobs.
 */
#include "crypto/blob.h"

#include <sodium.h>

#include <cstring>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/random.h"

namespace crypto {
namespace {
constexpr std::uint8_t kMagic[4] = {'T', 'V', 'S', '1'};
constexpr std::uint8_t kBlobVersion = 0x01;
}  // namespace

NoteKeys derive_note_keys(std::span<const std::uint8_t> vault_key) {
  return NoteKeys{derive_subkey(vault_key, kLabelContentKey), derive_subkey(vault_key, kLabelIdKey)};
}

CryptoResult<std::vector<std::uint8_t>> sealed_blob_aad(std::uint8_t kind, std::string_view blob_id,
                                                        std::uint64_t base_rev) {
  // The id length is written as two bytes, so 65535 is the largest that fits.
  if (blob_id.size() > 0xFFFF) return crypto_fail(CryptoErrorKind::Malformed);
  std::vector<std::uint8_t> aad(kMagic, kMagic + 4);
  // 16 is the fixed part: magic 4, version 1, kind 1, length 2 and revision 8. A 22-character id
  // gives 38 bytes.
  aad.reserve(16 + blob_id.size());
  aad.push_back(kBlobVersion);
  aad.push_back(kind);
  aad.push_back(static_cast<std::uint8_t>(blob_id.size() & 0xFF));
  aad.push_back(static_cast<std::uint8_t>(blob_id.size() >> 8));
  aad.insert(aad.end(), blob_id.begin(), blob_id.end());
  for (int shift = 0; shift < 64; shift += 8) aad.push_back(static_cast<std::uint8_t>((base_rev >> shift) & 0xFF));
  return aad;
}

CryptoResult<std::vector<std::uint8_t>> seal_note_blob(std::span<const std::uint8_t> content_key,
                                                       std::string_view blob_id, std::uint64_t base_rev,
                                                       std::uint8_t kind, std::span<const std::uint8_t> payload) {
  std::uint8_t nonce[aead::kNonceSize];
  // A fresh nonce for each call, so sealing the same payload twice under one key gives different
  // blobs.
  if (!random_bytes(nonce)) return crypto_fail(CryptoErrorKind::Random);
  if (payload.size() > kMaxBlobPayload) return crypto_fail(CryptoErrorKind::TooLarge);
  auto aad = sealed_blob_aad(kind, blob_id, base_rev);
  if (!aad) return std::unexpected(aad.error());
  std::vector<std::uint8_t> blob(kBlobOverhead + payload.size());
  std::memcpy(blob.data(), kMagic, 4);
  blob[4] = kBlobVersion;
  blob[5] = kind;
  // The nonce travels in the clear at offset 6, where open_note_blob reads it back; the ciphertext
  // starts at 6 + 24 = 30.
  std::memcpy(blob.data() + 6, nonce, sizeof nonce);
  if (!aead::encrypt(blob.data() + kBlobHeaderSize, payload, *aad, nonce, content_key))
    return crypto_fail(CryptoErrorKind::Malformed);
  return blob;
}

CryptoResult<OpenedBlob> open_note_blob(std::span<const std::uint8_t> content_key, std::string_view blob_id,
                                        std::uint64_t reported_rev, std::span<const std::uint8_t> blob) {
  // The size test must come first: it makes the reads of magic, version, kind and nonce below stay
  // inside the buffer.
  if (blob.size() < kBlobOverhead || blob.size() > kBlobOverhead + kMaxBlobPayload ||
      std::memcmp(blob.data(), kMagic, 4) != 0)
    return crypto_fail(CryptoErrorKind::Malformed);
  if (blob[4] != kBlobVersion) return crypto_fail(CryptoErrorKind::UnsupportedVersion, blob[4]);
  std::uint8_t kind = blob[5];
  if (kind < 1 || kind > 3) return crypto_fail(CryptoErrorKind::Malformed);
  // Revision 0 is never stored, so nothing can have been sealed for it.
  if (reported_rev == 0) return crypto_fail(CryptoErrorKind::Decrypt);
  // A blob sealed over base 4 opens only when reported as revision 5. The zero check above keeps
  // this subtraction from wrapping.
  auto aad = sealed_blob_aad(kind, blob_id, reported_rev - 1);
  if (!aad) return std::unexpected(aad.error());
  auto ciphertext = blob.subspan(kBlobHeaderSize);
  // The minimum of 46 bytes less the 30-byte header leaves at least the 16-byte tag, so this size
  // cannot underflow; a 46-byte blob yields an empty payload.
  OpenedBlob opened{kind, std::vector<std::uint8_t>(ciphertext.size() - aead::kTagSize)};
  if (!aead::decrypt(opened.payload.data(), ciphertext, *aad, blob.data() + 6, content_key))
    return crypto_fail(CryptoErrorKind::Decrypt);
  return opened;
}

// The result depends only on the key and the note id, so the same note maps to the same blob id
// each time.
std::string blob_id_for_note(std::span<const std::uint8_t> id_key, std::string_view note_id) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  std::uint8_t mac[32];
  crypto_auth_hmacsha256_init(&state, id_key.data(), id_key.size());
  crypto_auth_hmacsha256_update(&state, as_bytes(kBlobIdPrefix).data(), kBlobIdPrefix.size());
  crypto_auth_hmacsha256_update(&state, as_bytes(note_id).data(), note_id.size());
  crypto_auth_hmacsha256_final(&state, mac);
  sodium_memzero(&state, sizeof state);
  return base64url_encode(std::span<const std::uint8_t>(mac, 16));
}

std::string content_hash(std::string_view text) {
  ensure_sodium();
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, as_bytes(text).data(), text.size());
  return hex_lower(digest);
}

}  // namespace crypto
