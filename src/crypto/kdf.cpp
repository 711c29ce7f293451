/*
 * Turns passwords and keys into further keys, and checks the inputs to that work. A password
 * passes from NFKC normalisation through Argon2id to a 32-byte key, from which HKDF draws
 * purpose-specific subkeys by label. KDF parameters travel as JSON: parsing checks their shape,
 * while their strength is judged when a key is derived. Password rules, error texts and a content
 * digest sit alongside. The HMAC and HKDF functions initialise libsodium themselves.
 */
#include "crypto/kdf.h"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/unicode_text.h"

namespace crypto {
namespace {

constexpr char kTooShort[] = "Use at least 10 characters. A passphrase of four or more random words works well.";
constexpr char kTooEasy[] = "That password is too easy to guess. Try a longer passphrase of unrelated words.";
constexpr char kContainsEmail[] = "Your password shouldn't contain your email name.";

// The labels given to derive_subkey are hashed byte for byte, so any edit changes the resulting
// keys. These checks stop the build when a length changes, but an edit of equal length gets past
// them.
static_assert(kLabelPasswordKek.size() == 12 && kLabelAuth.size() == 10);
static_assert(kLabelWrapAad.size() == 10 && kLabelRecoveryKek.size() == 13);
static_assert(kLabelRecoveryProof.size() == 14 && kLabelRecoveryCheck.size() == 14);
static_assert(kLabelContentKey.size() == 13 && kLabelIdKey.size() == 8 && kBlobIdPrefix.size() == 5);

}  // namespace

void ensure_sodium() {
  // A function-local static is initialised once even when several threads arrive together.
  // sodium_init returns 1 if the library was already set up, hence the >= 0.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::string crypto_error_text(const CryptoError& error) {
  switch (error.kind) {
    case CryptoErrorKind::WeakParams: return "invalid or too-weak key derivation parameters";
    case CryptoErrorKind::Random: return "could not get secure random bytes";
    case CryptoErrorKind::Decrypt: return "decryption failed (wrong key or data was altered)";
    case CryptoErrorKind::Malformed: return "malformed encrypted data";
    case CryptoErrorKind::UnsupportedVersion:
      return "unsupported format version " + std::to_string(error.version);
    case CryptoErrorKind::TooLarge: return "data is too large";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new kind is left out of the switch.
  return "malformed encrypted data";
}

std::string crypto_error_message(const CryptoError& error) {
  if (error.kind == CryptoErrorKind::WeakParams)
    return "The sync server asked for weaker password protection than this app allows, so sign-in was stopped.";
  return "Security check failed: " + crypto_error_text(error);
}

// Runs the cheap tests first and reports the first rule broken: length, variety, known weak
// passwords, then the email name.
base::Status check_password_strength(std::string_view email, std::string_view password) {
  SecureBuffer points = unicode::code_points(password);
  // The buffer holds four bytes per code point, so the limit of 10 counts code points and not
  // UTF-8 bytes.
  std::size_t count = points.size() / 4;
  if (count < 10) return base::fail(kTooShort);

  auto* cps = reinterpret_cast<std::uint32_t*>(points.data());
  // std::unique drops only neighbouring duplicates, so the sort must come first. "abababababab"
  // has 12 code points but 2 distinct ones, and is refused. Sorting in place avoids a second copy
  // of the password, but loses the original order.
  std::sort(cps, cps + count);
  std::size_t distinct = static_cast<std::size_t>(std::unique(cps, cps + count) - cps);
  if (distinct <= 4) return base::fail(kTooEasy);

  auto lower = unicode::lower_case(password);
  if (!lower) return base::fail(kTooEasy);
  // Compares the whole password, so a listed word inside a longer one is accepted here. List
  // entries must be lower case to match.
  for (std::string_view weak : kWeakPasswords)
    if (lower->view() == weak) return base::fail(kTooEasy);

  // Without an '@', find returns npos and the whole string counts as the name.
  std::string_view local = email.substr(0, email.find('@'));
  auto local_lower = unicode::lower_case(local);
  if (local_lower && local_lower->size() >= 4 && lower->view().find(local_lower->view()) != std::string_view::npos)
    return base::fail(kContainsEmail);
  return {};
}

CryptoResult<KdfParams> default_kdf_params() {
  // Only the salt is filled in here; the algorithm and costs are the defaults of KdfParams.
  KdfParams params;
  if (!random_bytes(params.salt)) return crypto_fail(CryptoErrorKind::Random);
  return params;
}

// The lower bounds stop a sender of parameters from weakening the derivation; the upper ones cap
// the memory and time it can demand. m_kib runs from 32 MiB to 1 GiB.
bool kdf_params_acceptable(const KdfParams& params) {
  return params.alg == "argon2id" && params.version == 1 && params.m_kib >= 32768 &&
         params.m_kib <= 1048576 && params.t >= 2 && params.t <= 10 && params.p >= 1 && params.p <= 8;
}

base::ordered_json kdf_params_to_json(const KdfParams& params) {
  base::ordered_json out;
  out["version"] = params.version;
  out["alg"] = params.alg;
  out["salt"] = base64url_encode(params.salt);
  out["m_kib"] = params.m_kib;
  out["t"] = params.t;
  out["p"] = params.p;
  return out;
}

// Accepts any costs that fit in 32 bits: an m_kib of 1 parses here and is refused later by
// kdf_params_acceptable.
base::Result<KdfParams> kdf_params_from_json(const base::json& value) {
  if (!value.is_object()) return base::fail("kdf_params must be an object");
  auto field = [&](const char* name) -> const base::json* {
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
  };
  // The JSON library keeps signed and unsigned integers as separate types, so both are handled.
  // 4294967296, negative numbers and fractions such as 3.0 are refused.
  auto u32 = [&](const char* name) -> base::Result<std::uint32_t> {
    const base::json* v = field(name);
    if (!v) return base::fail(std::string("kdf_params has no ") + name);
    if (v->is_number_unsigned()) {
      auto n = v->get<std::uint64_t>();
      if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
               v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(v->get<std::int64_t>());
    }
    return base::fail(std::string("kdf_params ") + name + " must be an unsigned 32-bit integer");
  };
  KdfParams params;
  params.version = TRY(u32("version"));
  const base::json* alg = field("alg");
  if (!alg) return base::fail("kdf_params has no alg");
  if (!alg->is_string()) return base::fail("kdf_params alg must be a string");
  params.alg = alg->get<std::string>();
  const base::json* salt = field("salt");
  if (!salt) return base::fail("kdf_params has no salt");
  if (!salt->is_string()) return base::fail("kdf_params salt must be a string");
  auto salt_bytes = base64url_decode(salt->get_ref<const std::string&>());
  if (!salt_bytes) return base::fail("kdf_params salt is not unpadded base64url");
  // std::copy does no bounds check of its own, so the length must be settled before copying into
  // the fixed-size salt.
  if (salt_bytes->size() != 16) return base::fail("salt must be 16 bytes");
  std::copy(salt_bytes->begin(), salt_bytes->end(), params.salt.begin());
  params.m_kib = TRY(u32("m_kib"));
  params.t = TRY(u32("t"));
  params.p = TRY(u32("p"));
  return params;
}

CryptoResult<SecureBuffer> derive_password_key(std::string_view password, const KdfParams& params) {
  // Comes before any costly work, so refused parameters never reach Argon2.
  if (!kdf_params_acceptable(params)) return crypto_fail(CryptoErrorKind::WeakParams);
  // Normalising lets one password typed in different Unicode forms give one key, such as "é" as a
  // single character or as "e" plus a combining accent.
  auto normal = unicode::nfkc(password);
  if (!normal) return crypto_fail(CryptoErrorKind::WeakParams);
  SecureBuffer key(32);
  // Zero-initialising leaves the optional secret, associated data and allocator callbacks unset,
  // which Argon2 takes as absent or default.
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = 32;
  ctx.pwd = normal->data();
  ctx.pwdlen = static_cast<std::uint32_t>(normal->size());
  ctx.salt = const_cast<std::uint8_t*>(params.salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(params.salt.size());
  ctx.t_cost = params.t;
  ctx.m_cost = params.m_kib;
  // The lane count is part of the Argon2 computation and changes the key; the thread count only
  // affects speed.
  ctx.lanes = params.p;
  ctx.threads = params.p;
  // The version also enters the hash, so changing it would change the key for every password.
  ctx.version = ARGON2_VERSION_13;
  // Lets Argon2 wipe the password buffer during the run, so `normal` must not be read afterwards.
  ctx.flags = ARGON2_FLAG_CLEAR_PASSWORD;
  int rc = argon2_ctx(&ctx, Argon2_id);
  normal->clear();
  if (rc != ARGON2_OK) return crypto_fail(CryptoErrorKind::WeakParams);
  return key;
}

// Returns the authentication subkey rather than the password key; HKDF is one-way, so the former
// does not reveal the latter. The 32 bytes become 43 characters.
CryptoResult<SecureBuffer> auth_key_for_password(std::string_view password, const KdfParams& params) {
  SecureBuffer password_key = TRY(derive_password_key(password, params));
  SecureBuffer auth = derive_subkey(password_key.bytes(), kLabelAuth);
  return base64url_encode_secret(auth.bytes());
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  std::array<std::uint8_t, 32> mac{};
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, message.data(), message.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state is derived from the key, so it is wiped before the stack space is reused.
  sodium_memzero(&state, sizeof state);
  return mac;
}

SecureBuffer hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                         std::span<const std::uint8_t> info, std::size_t length) {
  ensure_sodium();
  // The block counter is one byte, which limits HKDF to 255 blocks, or 8160 bytes. Longer requests
  // get an empty buffer, so a caller with a variable length must check the size.
  if (length > 255 * 32) return SecureBuffer();
  // Extract: an absent salt is 32 zero bytes.
  std::uint8_t zeros[32] = {};
  std::span<const std::uint8_t> extract_key = salt.empty() ? std::span<const std::uint8_t>(zeros) : salt;
  SecureBuffer prk(32);
  {
    // The extracted key moves into the SecureBuffer and the plain stack copy is wiped at once.
    auto mac = hmac_sha256(extract_key, ikm);
    std::memcpy(prk.data(), mac.data(), 32);
    sodium_memzero(mac.data(), mac.size());
  }
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  SecureBuffer out;
  out.reserve(length);
  std::uint8_t block[32] = {};
  // Zero for the first round, because T(0) is the empty string; later rounds feed in the full
  // previous block.
  std::size_t block_len = 0;
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&state, block, block_len);
    crypto_auth_hmacsha256_update(&state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&state, &i, 1);
    crypto_auth_hmacsha256_final(&state, block);
    sodium_memzero(&state, sizeof state);
    block_len = 32;
    // The last block is cut to fit: a length of 40 takes 32 bytes, then 8.
    out.append(std::span<const std::uint8_t>(block, std::min<std::size_t>(32, length - out.size())));
  }
  sodium_memzero(block, sizeof block);
  return out;
}

// Different labels give independent keys from one input key, so each purpose needs its own. The 32
// bytes take a single expand round.
SecureBuffer derive_subkey(std::span<const std::uint8_t> key, std::string_view label) {
  return hkdf_sha256({}, key, as_bytes(label), 32);
}

// Unkeyed BLAKE2b, so its 64 hexadecimal characters look like those of content_hash but never
// stand in for that SHA-256 value.
std::string content_digest(std::string_view bytes) {
  std::array<std::uint8_t, 32> hash;
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  return hex_lower(hash);
}

}  // namespace crypto
