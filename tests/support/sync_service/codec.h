// Byte-string encodings the loopback sync service and its test helpers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace test_sync {

// Unpadded base64url (RFC 4648 section 5), as every byte string on the wire.
std::string b64url_encode(std::string_view bytes);

// Strict: no padding, only the url-safe alphabet, no impossible length, zero trailing bits.
std::optional<std::string> b64url_decode(std::string_view text);

// Padded standard base64 (RFC 4648 section 4), for raw bodies in the request log.
std::string b64_encode(std::string_view bytes);
std::optional<std::string> b64_decode(std::string_view text);

// 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
bool valid_identifier(std::string_view id);

}  // namespace test_sync
