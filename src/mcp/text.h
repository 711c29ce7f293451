// UTF-8 text helpers shared by the MCP server: validation, Unicode lower case, white space,
// and cutting by characters. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);

// Full Unicode lower case (root locale), as used for every case-insensitive comparison.
std::string to_lower(std::string_view s);

std::string ascii_lower(std::string_view s);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

// Splits on runs of Unicode white space; no empty words.
std::vector<std::string_view> split_whitespace(std::string_view s);

std::size_t char_count(std::string_view s);

// The first n characters; "…" appended when the text was longer.
std::string truncate_chars(std::string_view s, std::size_t n);

}  // namespace mcp
