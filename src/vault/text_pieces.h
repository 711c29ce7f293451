// Texts the page sent once and names again by key when it writes a file made partly of them: a
// note's version list stays the same over many saves of its note, and need not cross the
// bridge with each one. The store is bounded in bytes; the least recently used piece goes first,
// and a write naming a piece no longer held fails, so the page sends its text again.
// Thread-safe: every call takes the store's own lock.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vault {

class TextPieces {
 public:
  explicit TextPieces(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // The text of `parts` joined in order, where keys[i] says what parts[i] is: with an empty key
  // the text itself; with a key and a text, that text, kept under the key; with a key and an
  // empty text, the text kept under that key. Fails, keeping nothing, when the lists' lengths
  // differ ("The parts and their keys do not match.") or a key names no kept piece
  // ("Unknown text piece: KEY").
  base::Result<std::string> compose(std::vector<std::string>& parts, const std::vector<std::string>& keys);

  std::size_t bytes() const;
  bool holds(const std::string& key) const;

 private:
  using Entry = std::pair<std::string, std::string>;  // key, text
  void keep_locked(const std::string& key, std::string text);

  mutable std::mutex mutex_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
};

// The process's one store, shared by every page of this core.
TextPieces& text_pieces();

}  // namespace vault
