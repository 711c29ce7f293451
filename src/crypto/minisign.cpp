/*
 * Reads Ed25519 public keys and checks minisign signature files against them. Both key parsers end
 * in a PublicKey, which verify() takes with the signature text and the signed bytes. verify()
 * settles layout, sizes, algorithm and key id before it does any signature arithmetic, then checks
 * the message signature and last the global one, so the comment it returns has been authenticated.
 */
#include "crypto/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include <vector>

#include "base/base64.h"

namespace crypto::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final newline adds no empty last line
// ("a\nb\n" gives two), but blank lines in between are kept and shift the positions the callers
// index.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<PublicKey> parse_public_key_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.empty()) return std::nullopt;
  std::string_view key_line = lines[0];
  if (key_line.starts_with(kUntrusted)) {
    if (lines.size() < 2) return std::nullopt;
    key_line = lines[1];
  }
  auto bytes = decode_base64(key_line);
  // 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte key, hence the offsets
  // 2 and 10.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// Two layers of base64: the outer one gives the file's text, whose key line is base64 again.
std::optional<PublicKey> parse_public_key_base64(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) return std::nullopt;
  return parse_public_key_file(*file);
}

base::Result<std::string> verify(const PublicKey& key, std::string_view signature_file,
                                 std::span<const std::uint8_t> message) {
  if (sodium_init() < 0) return base::fail("libsodium could not start");
  auto lines = split_lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return base::fail("not a signature file");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are the tag (2), key id (8) and signature (64); the global signature has no header.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return base::fail("not a signature file");
  const auto* s = reinterpret_cast<const unsigned char*>(sig->data());
  bool prehashed = s[0] == 'E' && s[1] == 'D';
  bool legacy = s[0] == 'E' && s[1] == 'd';
  if (!prehashed && !legacy) return base::fail("unknown signature algorithm");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), s + 2)) return base::fail("signed with another key");

  const unsigned char* signature = s + 10;
  int bad;
  // The prehashed form signs the 64-byte BLAKE2b hash, so the hash length must stay at the
  // maximum.
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, message.data(), message.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data());
  }
  if (bad) return base::fail("the signature does not match the file");

  std::string_view trusted = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, which ties the comment to this signature.
  std::vector<unsigned char> signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()), signed_comment.data(),
                                  signed_comment.size(), key.key.data()))
    return base::fail("the trusted comment is not signed");
  return std::string(trusted);
}

}  // namespace crypto::minisign
