// Text helpers of the MCP tools beyond the vault's own: splitting into words, counting and
// cutting by characters. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

std::string ascii_lower(std::string_view s);

// Splits on runs of Unicode white space; no empty words.
std::vector<std::string_view> split_whitespace(std::string_view s);

std::size_t char_count(std::string_view s);

// The first n characters (Unicode scalar values); "…" appended when the text was longer.
std::string truncate_chars(std::string_view s, std::size_t n);

}  // namespace mcp
