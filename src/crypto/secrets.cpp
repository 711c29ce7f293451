#include "crypto/secrets.h"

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

// A strict reader over one JSON text; values it does not need are checked and skipped.
struct Reader {
  std::string_view s;
  std::size_t i = 0;

  void blank() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    blank();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool hex4(std::uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }
  static void put_utf8(SecureBuffer& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
  }
  // A string value into out (decoded); the opening quote is next.
  bool string(SecureBuffer& out) {
    if (!eat('"')) return false;
    while (i < s.size()) {
      auto c = static_cast<unsigned char>(s[i++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i >= s.size()) return false;
      char e = s[i++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
            i += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool digits() {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  }
  bool number() {
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  }
  bool literal(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  bool skip_value(int depth) {
    if (depth > 64) return false;
    blank();
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '"') {
      SecureBuffer ignored;
      return string(ignored);
    }
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i;
      if (eat(close)) return true;
      do {
        if (c == '{') {
          SecureBuffer key;
          if (!string(key) || !eat(':')) return false;
        }
        if (!skip_value(depth + 1)) return false;
      } while (eat(','));
      return eat(close);
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }
};

}  // namespace

SecureBuffer secrets_to_json(std::string_view device_token, std::span<const std::uint8_t> vmk) {
  SecureBuffer vmk_text = base64url_encode_secret(vmk);
  SecureBuffer out;
  out.reserve(device_token.size() + vmk_text.size() + 40);
  out.append("{\"device_token\":");
  put_json_string(out, device_token);
  out.append(",\"vmk\":");
  put_json_string(out, vmk_text.view());
  out.push_back('}');
  return out;
}

std::optional<Secrets> secrets_from_json(std::string_view text) {
  Reader r{text};
  std::optional<SecureBuffer> token, vmk_text;
  if (!r.eat('{')) return std::nullopt;
  if (!r.eat('}')) {
    do {
      SecureBuffer key;
      if (!r.string(key) || !r.eat(':')) return std::nullopt;
      r.blank();
      bool is_token = key.view() == "device_token", is_vmk = key.view() == "vmk";
      if (is_token || is_vmk) {
        SecureBuffer value;
        if (r.i >= text.size() || text[r.i] != '"' || !r.string(value)) return std::nullopt;
        (is_token ? token : vmk_text) = std::move(value);
      } else if (!r.skip_value(0)) {
        return std::nullopt;
      }
    } while (r.eat(','));
    if (!r.eat('}')) return std::nullopt;
  }
  r.blank();
  if (r.i != text.size() || !token || !vmk_text) return std::nullopt;
  auto vmk = base64url_decode_secret(vmk_text->view());
  if (!vmk || vmk->size() != 32) return std::nullopt;
  return Secrets{std::move(*token), std::move(*vmk)};
}

std::optional<Secrets> load_stored_secrets(std::string_view account_id) {
  auto entry = open_credential_entry(account_id);
  if (!entry) return std::nullopt;
  auto text = entry->get_secret();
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
