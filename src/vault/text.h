// Text helpers of the vault service: lossy UTF-8, Unicode lower case, white-space trimming.
// All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vault {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// Full Unicode lower case (ICU, root locale) of UTF-8 text.
std::string lower_case(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Every `\` replaced by `/`.
std::string slashes_forward(std::string_view text);

// True when the file name, lower-cased, ends in ".md".
bool has_markdown_extension(std::string_view name_bytes);

}  // namespace vault
