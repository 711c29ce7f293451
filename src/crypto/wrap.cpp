/*
 * Encrypts a vault key under a key derived from a password or from a random 16-byte secret, and
 * turns that secret into typed text and back. Both creation paths derive a key-encryption key,
 * build associated data with wrap_aad and pass both to seal; unwrap_key reverses seal and needs
 * the same associated data byte for byte. Each path runs its steps in a lambda returning
 * CryptoResult, then converts an error into a user message in one place. recovery_key_text and
 * parse_recovery_key share recovery_key_check, so a text whose check bytes disagree is refused
 * without any decryption.
 */
#include "crypto/wrap.h"

#include <sodium.h>

#include <cstring>

#include "crypto/aead.h"
#include "crypto/encoding.h"
#include "crypto/random.h"

namespace crypto {
namespace {

constexpr char kNotARecoveryKey[] =
    "That doesn't look like a Recovery Key. Check for typos: it has letters and numbers in groups, ending with a "
    "check group.";

// Low byte first, so 0x0102 is stored as 02 01. Bits above the low 16 are dropped, which is why
// wrap_aad checks the lengths beforehand.
void put_u16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// Decodes one UTF-8 sequence at text[i]; an invalid sequence reads as one U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The lead byte's top bits give the number of continuation bytes: 0xC3 >> 5 is 6, so one; 0xE2
  // >> 4 is 14, so two; 0xF0 >> 3 is 30, so three. A stray continuation byte matches none and
  // gives 0.
  std::size_t extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 0;
  // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
  // is caught before it is read. Only the lead byte is consumed, and decoding resumes at the next
  // one.
  if (extra == 0 || i + extra >= text.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes.
  char32_t c = b & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += extra + 1;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

CryptoResult<std::vector<std::uint8_t>> wrap_aad(std::string_view account_id, std::string_view vault_id,
                                                 std::uint32_t key_version) {
  if (account_id.size() > 0xFFFF || vault_id.size() > 0xFFFF) return crypto_fail(CryptoErrorKind::Malformed);
  std::vector<std::uint8_t> aad;
  // The 8 covers two 2-byte lengths and the 4-byte key version.
  aad.reserve(kLabelWrapAad.size() + 8 + account_id.size() + vault_id.size());
  aad.insert(aad.end(), kLabelWrapAad.begin(), kLabelWrapAad.end());
  // The length prefixes keep the boundary between the identifiers unambiguous: without them "ab"
  // with "c" and "a" with "bc" would give the same bytes.
  put_u16(aad, account_id.size());
  aad.insert(aad.end(), account_id.begin(), account_id.end());
  put_u16(aad, vault_id.size());
  aad.insert(aad.end(), vault_id.begin(), vault_id.end());
  for (int shift = 0; shift < 32; shift += 8) aad.push_back(static_cast<std::uint8_t>((key_version >> shift) & 0xFF));
  return aad;
}

CryptoResult<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> kek,
                                             std::span<const std::uint8_t> vault_key,
                                             std::span<const std::uint8_t> aad) {
  std::vector<std::uint8_t> out(1 + aead::kNonceSize + vault_key.size() + aead::kTagSize);
  out[0] = kWrapVersion;
  // Each call draws a new nonce, because repeating one under the same key would break the cipher's
  // secrecy and its tag. The nonce is stored in the output for unwrap_key to read.
  if (!random_bytes(std::span(out).subspan(1, aead::kNonceSize))) return crypto_fail(CryptoErrorKind::Random);
  if (!aead::encrypt(out.data() + 1 + aead::kNonceSize, vault_key, aad, out.data() + 1, kek))
    return crypto_fail(CryptoErrorKind::Malformed);
  return out;
}

CryptoResult<SecureBuffer> unwrap_key(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped,
                                      std::span<const std::uint8_t> aad) {
  // Must come first: the version byte, the nonce and the size subtraction below all rely on the
  // full length being there.
  if (wrapped.size() != kWrappedKeySize) return crypto_fail(CryptoErrorKind::Malformed);
  if (wrapped[0] != kWrapVersion) return crypto_fail(CryptoErrorKind::UnsupportedVersion, wrapped[0]);
  auto ciphertext = wrapped.subspan(1 + aead::kNonceSize);
  // 73 bytes less the version, nonce and tag leave 73 - 1 - 24 - 16 = 32 for the key.
  SecureBuffer key(ciphertext.size() - aead::kTagSize);
  if (!aead::decrypt(key.data(), ciphertext, aad, wrapped.data() + 1, kek))
    return crypto_fail(CryptoErrorKind::Decrypt);
  if (key.size() != 32) return crypto_fail(CryptoErrorKind::Malformed);
  return key;
}

base::Result<PasswordProtection> new_password_protection(std::string_view email, std::string_view password,
                                                         std::string_view account_id, std::string_view vault_id,
                                                         std::uint32_t key_version,
                                                         std::span<const std::uint8_t> vault_key) {
  // Checked before key derivation, so a refused password costs no KDF work and returns its own
  // sentence.
  TRY_VOID(check_password_strength(email, password));
  auto steps = [&]() -> CryptoResult<PasswordProtection> {
    KdfParams params = TRY(default_kdf_params());
    SecureBuffer password_key = TRY(derive_password_key(password, params));
    // Two labels give two separate sub-keys from one password key, so the auth key handed out in
    // the result is not the key that seals the vault key.
    SecureBuffer kek = derive_subkey(password_key.bytes(), kLabelPasswordKek);
    SecureBuffer auth = derive_subkey(password_key.bytes(), kLabelAuth);
    auto aad = TRY(wrap_aad(account_id, vault_id, key_version));
    auto wrapped = TRY(seal(kek.bytes(), vault_key, aad));
    // The parameters travel with the wrap because the same password key can only be derived again
    // with the same values.
    return PasswordProtection{params, base64url_encode_secret(auth.bytes()), base64url_encode(wrapped)};
  };
  auto result = steps();
  if (!result) return base::fail(crypto_error_message(result.error()));
  return std::move(*result);
}

SecureBuffer recovery_key_kek(std::span<const std::uint8_t> secret) {
  return derive_subkey(secret, kLabelRecoveryKek);
}

SecureBuffer recovery_key_proof(std::span<const std::uint8_t> secret) {
  return derive_subkey(secret, kLabelRecoveryProof);
}

// Takes the first two bytes of SHA-256 over the label followed by the secret. They catch typing
// errors; they do not replace the authentication done by unwrap_key.
std::array<std::uint8_t, 2> recovery_key_check(std::span<const std::uint8_t> secret) {
  ensure_sodium();
  crypto_hash_sha256_state state;
  std::uint8_t digest[32];
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const std::uint8_t*>(kLabelRecoveryCheck.data()),
                            kLabelRecoveryCheck.size());
  crypto_hash_sha256_update(&state, secret.data(), secret.size());
  crypto_hash_sha256_final(&state, digest);
  std::array<std::uint8_t, 2> check{digest[0], digest[1]};
  sodium_memzero(&state, sizeof state);
  sodium_memzero(digest, sizeof digest);
  return check;
}

SecureBuffer recovery_key_text(std::span<const std::uint8_t> secret) {
  SecureBuffer raw = SecureBuffer::from(secret);
  auto check = recovery_key_check(secret);
  raw.append(check);
  // base32 of 18 bytes is 29 characters; the secret form never passes through a std::string.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  SecureBuffer text;
  // 29 characters in groups of five need 5 hyphens, which makes 34.
  text.reserve(34);
  std::uint32_t acc = 0;
  int have = 0;
  std::size_t chars = 0;
  auto emit = [&](std::uint32_t v) {
    if (chars > 0 && chars % 5 == 0) text.push_back('-');
    text.push_back(static_cast<std::uint8_t>(kAlphabet[v & 31]));
    ++chars;
  };
  for (std::uint8_t b : raw.bytes()) {
    // At most 4 bits are left over from the previous byte, so 12 bits are in use and the 16-bit
    // mask only discards bits already emitted.
    acc = ((acc << 8) | b) & 0xFFFF;
    have += 8;
    while (have >= 5) {
      have -= 5;
      emit(acc >> have);
    }
  }
  // 18 bytes are 144 bits: 28 full characters and 4 bits over, which are shifted left by one to
  // form the 29th.
  if (have > 0) emit(acc << (5 - have));
  acc = 0;
  return text;
}

base::Result<SecureBuffer> parse_recovery_key(std::string_view typed) {
  SecureBuffer compact;
  // Each code point adds at most one byte, so the typed length is an upper bound.
  compact.reserve(typed.size());
  for (std::size_t i = 0; i < typed.size();) {
    char32_t c = next_code_point(typed, i);
    if (c == '-' || is_white_space(c)) continue;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    // Anything non-ASCII left over is outside the alphabet; keep a marker the decoder refuses.
    compact.push_back(c < 0x80 ? static_cast<std::uint8_t>(c) : '?');
  }
  auto raw = base32_decode_secret(compact.view());
  // 16 secret bytes plus 2 check bytes. A bad character, a wrong length and a wrong check all give
  // the same sentence.
  if (!raw || raw->size() != 18) return base::fail(kNotARecoveryKey);
  auto check = recovery_key_check(raw->bytes().first(16));
  if (!secure_equal(check, raw->bytes().subspan(16))) return base::fail(kNotARecoveryKey);
  raw->resize(16);
  return std::move(*raw);
}

CryptoResult<SecureBuffer> random_secret(std::size_t n) {
  SecureBuffer out(n);
  if (!random_bytes(out.bytes())) return crypto_fail(CryptoErrorKind::Random);
  return out;
}

base::Result<RecoveryKeyMaterial> make_recovery_key(std::string_view account_id, std::string_view vault_id,
                                                    std::uint32_t key_version,
                                                    std::span<const std::uint8_t> vault_key) {
  auto steps = [&]() -> CryptoResult<RecoveryKeyMaterial> {
    SecureBuffer secret = TRY(random_secret(16));
    auto aad = TRY(wrap_aad(account_id, vault_id, key_version));
    SecureBuffer kek = recovery_key_kek(secret.bytes());
    auto wrapped = TRY(seal(kek.bytes(), vault_key, aad));
    SecureBuffer proof = recovery_key_proof(secret.bytes());
    // The secret leaves only as the recovery key text; the wrap and the proof are derived from it
    // and do not contain it.
    return RecoveryKeyMaterial{base64url_encode(wrapped), base64url_encode_secret(proof.bytes()),
                               recovery_key_text(secret.bytes())};
  };
  auto result = steps();
  if (!result) return base::fail(crypto_error_message(result.error()));
  return std::move(*result);
}

}  // namespace crypto
