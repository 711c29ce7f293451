// Text helpers of the MCP tools beyond the vault's own: splitting into words, counting and
// cutting by characters. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

std::string ascii_lower(std::string_view s);

bool is_ascii(std::string_view s);

// A text searched ignoring letter case, with the results of searching its Unicode lower-cased
// copy: ASCII text (most notes) is searched in place, folding as it goes; any other text through
// its lower-cased copy, made once. Holds a view: the text must outlive it.
class FoldedText {
 public:
  explicit FoldedText(std::string_view text);
  // The first offset of `lower_word` (already lower-cased) in the lower-cased text, or npos.
  std::size_t find(std::string_view lower_word) const;
  // The text the offsets of find() count in: the text itself when lower-casing kept its length.
  std::string_view offsets_text() const { return ascii_ || lowered_.size() == text_.size() ? text_ : std::string_view(lowered_); }

 private:
  std::string_view text_;
  bool ascii_;
  std::string lowered_;  // only for non-ASCII text
};

// Splits on runs of Unicode white space; no empty words.
std::vector<std::string_view> split_whitespace(std::string_view s);

std::size_t char_count(std::string_view s);

// The first n characters (Unicode scalar values); "…" appended when the text was longer.
std::string truncate_chars(std::string_view s, std::size_t n);

}  // namespace mcp
