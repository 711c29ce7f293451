/*
 * Converts a device token and vault key to and from one JSON text, and keeps that text in the
 * account's credential entry. Storing builds the text first and then opens the entry; loading
 * opens, reads and parses, and folds each failure into nullopt. Secret text stays in SecureBuffer
 * or wiping strings along the way.
 */
#include "crypto/secrets.h"

#include "base/secret_json.h"
#include "crypto/credential_store.h"
#include "crypto/encoding.h"

namespace crypto {
namespace {

void put_json_string(SecureBuffer& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace

SecureBuffer secrets_to_json(std::string_view device_token, std::span<const std::uint8_t> vmk) {
  SecureBuffer vmk_text = base64url_encode_secret(vmk);
  SecureBuffer out;
  // Keys, quotes and punctuation take 28 bytes, so 40 leaves 12 for escapes. More escapes merely
  // make the buffer grow, wiping the old block.
  out.reserve(device_token.size() + vmk_text.size() + 40);
  out.append("{\"device_token\":");
  put_json_string(out, device_token);
  out.append(",\"vmk\":");
  put_json_string(out, vmk_text.view());
  out.push_back('}');
  return out;
}

std::optional<Secrets> secrets_from_json(std::string_view text) {
  // The stored entry holds the token and the vault key: read it with the parser that keeps
  // every text in wiping storage.
  auto doc = base::parse_secret_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto token = doc->find("device_token"), vmk_text = doc->find("vmk");
  if (token == doc->end() || vmk_text == doc->end() || !token->is_string() || !vmk_text->is_string())
    return std::nullopt;
  auto vmk = base64url_decode_secret(std::string_view(vmk_text->get_ref<const base::wiping_string&>()));
  // The length is enforced here on reading; secrets_to_json() writes a key of any length.
  if (!vmk || vmk->size() != 32) return std::nullopt;
  SecureBuffer token_bytes;
  token_bytes.append(std::string_view(token->get_ref<const base::wiping_string&>()));
  return Secrets{std::move(token_bytes), std::move(*vmk)};
}

std::optional<Secrets> load_stored_secrets(std::string_view account_id) {
  auto entry = open_credential_entry(account_id);
  if (!entry) return std::nullopt;
  auto text = entry->get_secret();
  // The first test catches a failed read, the second an entry that does not exist.
  if (!text || !*text) return std::nullopt;
  return secrets_from_json((*text)->view());
}

base::Status store_secrets(std::string_view account_id, std::string_view device_token,
                           std::span<const std::uint8_t> vmk) {
  SecureBuffer text = secrets_to_json(device_token, vmk);
  auto entry = TRY(open_credential_entry(account_id));
  return entry.set_secret(text.view());
}

base::Status delete_stored_secrets(std::string_view account_id) {
  auto entry = open_credential_entry(account_id);
  if (!entry) return base::fail(entry.error());
  return entry->delete_entry();
}

}  // namespace crypto
