// ICU helpers that work only in caller-owned SecureBuffers, so no copy of a secret text is left
// in memory ICU frees. Internal to the crypto subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "crypto/secure_buffer.h"

namespace crypto::unicode {

// The code points of UTF-8 text (invalid sequences become U+FFFD), as uint32 values.
SecureBuffer code_points(std::string_view utf8);

// Full Unicode lower-casing in the root locale, as UTF-8.
std::optional<SecureBuffer> lower_case(std::string_view utf8);

// NFKC normal form, as UTF-8; nullopt for invalid UTF-8.
std::optional<SecureBuffer> nfkc(std::string_view utf8);

}  // namespace crypto::unicode
