// Lookup and serving over the generated asset table (see asset_table_data.h).
#include "app/assets.h"

#include <brotli/decode.h>

#include "app/asset_table_data.h"

namespace app {

const AssetEntry* find_asset(std::string_view key) {
  using namespace asset_table;
  const std::uint64_t h = asset_hash::hash(key, kSeed);
  const auto d = kDisplacements[asset_hash::bucket_of(h, kBucketCount)];
  const std::uint16_t index = kSlots[asset_hash::slot_of(h, d, kSlotCount)];
  if (index == kEmptySlot) return nullptr;
  const AssetEntry& entry = kEntries[index];
  return entry.key == key ? &entry : nullptr;
}

std::span<const AssetEntry> all_assets() {
  return {asset_table::kEntries, asset_table::kEntryCount};
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  if (auto query = request_path.find('?'); query != std::string_view::npos) {
    request_path = request_path.substr(0, query);
  }
  if (request_path == "/") request_path = "/index.html";
  const AssetEntry* entry = find_asset(request_path);
  if (!entry) return std::nullopt;

  ServedAsset served{{}, entry->content_type};
  bool ok = false;
  served.bytes.resize_and_overwrite(entry->size, [&](char* out, std::size_t n) {
    std::size_t decoded = n;
    ok = BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(), &decoded,
                                 reinterpret_cast<std::uint8_t*>(out)) == BROTLI_DECODER_RESULT_SUCCESS &&
         decoded == n;
    return ok ? n : 0;
  });
  // The table was checked when it was built; a value that does not decode to its recorded
  // size is treated as missing rather than served truncated.
  if (!ok) return std::nullopt;
  return served;
}

}  // namespace app
