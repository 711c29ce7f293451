/*
 * Joins texts in order, some given by the caller and some stored by earlier calls, and then stores
 * the new ones. compose works in three passes under one lock: check and measure, join, keep. The
 * list holds the order of use and the map finds a text by key, so the two must change together.
 */
#include "vault/text_pieces.h"

namespace vault {

base::Result<std::string> TextPieces::compose(std::vector<std::string>& parts, const std::vector<std::string>& keys) {
  if (parts.size() != keys.size()) return base::fail("The parts and their keys do not match.");
  std::lock_guard lock(mutex_);
  std::size_t size = 0;
  // Every needed key is looked up before anything changes, so a failed call leaves the store and
  // `parts` as they were.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (keys[i].empty() || !parts[i].empty()) {
      size += parts[i].size();
      continue;
    }
    auto it = by_key_.find(keys[i]);
    if (it == by_key_.end()) return base::fail("Unknown text piece: " + keys[i]);
    size += it->second->second.size();
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (keys[i].empty() || !parts[i].empty()) {
      out += parts[i];
      continue;
    }
    auto it = by_key_.find(keys[i]);
    out += it->second->second;
    // splice moves the node itself, so the iterator in by_key_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
  }
  // Keeping a piece may evict one this call still has to read, so it waits until the join is done.
  // The texts are moved out of the caller's `parts`.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!keys[i].empty() && !parts[i].empty()) keep_locked(keys[i], std::move(parts[i]));
  return out;
}

void TextPieces::keep_locked(const std::string& key, std::string text) {
  if (auto it = by_key_.find(key); it != by_key_.end()) {
    bytes_ -= it->second->second.size();
    order_.erase(it->second);
    by_key_.erase(it);
  }
  if (text.size() > max_bytes_) return;
  bytes_ += text.size();
  order_.emplace_front(key, std::move(text));
  by_key_[key] = order_.begin();
  // The new entry is at the front and fits alone, so it survives: with a bound of 10, adding 5 to
  // an older 6 and a newer 3 makes 14, and dropping the 6 leaves 8.
  while (bytes_ > max_bytes_) {
    bytes_ -= order_.back().second.size();
    by_key_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::size_t TextPieces::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool TextPieces::holds(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return by_key_.contains(key);
}

TextPieces& text_pieces() {
  // Room for the version lists of a few notes at their size bound.
  static TextPieces store(32u << 20);
  return store;
}

}  // namespace vault
