/*
 * Converts bytes to text and back by streaming bits through a small accumulator. One encoder and
 * one decoder serve both base64url and base32, told apart by the bits per character and by an
 * alphabet or a value function. The public functions reserve the output, pick those arguments and
 * turn a refused decode into nullopt, which also discards partial output.
 */
#include "crypto/encoding.h"

namespace crypto {
namespace {

constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kB32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int b64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Upper case only: a caller that accepts lower-case base32 must convert it first.
int b32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Bit-stream encoder shared by both alphabets (bits = 6 or 5 per character).
template <typename Out>
void encode_bits(std::span<const std::uint8_t> bytes, const char* alphabet, int bits, Out& out) {
  // Only the low `have` bits of acc are still pending; older bits drift upwards and are masked off
  // or shifted out.
  std::uint32_t acc = 0;
  int have = 0;
  const std::uint32_t mask = (1u << bits) - 1;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    have += 8;
    while (have >= bits) {
      have -= bits;
      out.push_back(static_cast<std::uint8_t>(alphabet[(acc >> have) & mask]));
    }
  }
  // Pads the last bits with zeros on the right. In base64url the byte 0xFF gives 111111, then 11
  // becomes 110000, so the text is "_w".
  if (have > 0) out.push_back(static_cast<std::uint8_t>(alphabet[(acc << (bits - have)) & mask]));
  acc = 0;
}

// Decodes with a per-character value function; refuses what no byte string encodes to.
template <typename Out>
bool decode_bits(std::string_view text, int (*value)(char), int bits, Out& out) {
  // Characters left over after whole bytes: base64 n%4 != 1; base32 n%8 not in {1,3,6}.
  std::size_t rest = text.size() % (bits == 6 ? 4 : 8);
  // One base64 character carries 6 bits, too few for a byte.
  if (bits == 6 && rest == 1) return false;
  // In base32, 1 character holds 5 bits, 3 hold 15 and 6 hold 30; the last character would add no
  // whole byte, so the encoder never produces these lengths.
  if (bits == 5 && (rest == 1 || rest == 3 || rest == 6)) return false;
  std::uint32_t acc = 0;
  int have = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return false;
    // At most 7 bits are pending before a character adds up to 6, so 16 bits are enough.
    acc = ((acc << bits) | static_cast<std::uint32_t>(v)) & 0xFFFF;
    have += bits;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> have) & 0xFF));
    }
  }
  // Fewer than 8 bits remain and must be the encoder's zero padding, so that each byte string has
  // a single text form. "_w" leaves 0000 and passes; "_x" leaves 0001 and is refused.
  bool clean = (acc & ((1u << have) - 1)) == 0;
  acc = 0;
  return clean;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds n * 4 / 3 up: 1 byte needs 2 characters, 16 need 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  encode_bits(bytes, kB64Url, 6, out);
  return out;
}

SecureBuffer base64url_encode_secret(std::span<const std::uint8_t> bytes) {
  SecureBuffer out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  encode_bits(bytes, kB64Url, 6, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  if (!decode_bits(text, b64url_value, 6, out)) return std::nullopt;
  return out;
}

std::optional<SecureBuffer> base64url_decode_secret(std::string_view text) {
  SecureBuffer out;
  out.reserve(text.size() * 3 / 4);
  if (!decode_bits(text, b64url_value, 6, out)) return std::nullopt;
  return out;
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  encode_bits(bytes, kB32, 5, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Rounds down, since spare bits make no byte: 26 characters give 16 bytes.
  out.reserve(text.size() * 5 / 8);
  if (!decode_bits(text, b32_value, 5, out)) return std::nullopt;
  return out;
}

std::optional<SecureBuffer> base32_decode_secret(std::string_view text) {
  SecureBuffer out;
  out.reserve(text.size() * 5 / 8);
  if (!decode_bits(text, b32_value, 5, out)) return std::nullopt;
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace crypto
