// The embedded asset table: every file of the page folder plus the vendor files it loads,
// brotli-compressed, in a perfect-hash table generated at build time.
//
// Lookups allocate nothing and are safe from any thread; the table never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace app {

struct AssetEntry {
  std::string_view key;                     // "/index.html", "/vendor/katex/katex.min.js", ...
  std::span<const std::uint8_t> compressed; // brotli stream
  std::size_t size;                         // decompressed size
  std::string_view content_type;
};

// The entry for an exact key, or nullptr.
const AssetEntry* find_asset(std::string_view key);

// Every entry, in no particular order.
std::span<const AssetEntry> all_assets();

struct ServedAsset {
  std::string bytes;
  std::string_view content_type;
};

// Serves a request path: the query is ignored and "/" means "/index.html".
// nullopt for a miss (the caller answers not-found).
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// The content type for a file name by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace app
